// SPDX-License-Identifier: GPL-2.0-or-later
// The client in the browser used as a person uses it: headless Chromium
// (driven over its developer pipe) loads /Quorvelin/ from the real daemon
// in simulation mode, logs in, has a folder chosen in its file dialog,
// writes it on the virtual CD writer and follows the job. The disc that
// comes out is read back; a refused login, a cancel while the writer
// waits for a disc, a tree too big for the medium, a page of another site
// that tries to connect, saved discs, disc copies, several copies on
// several writers, moves from the keyboard and an account asked for are
// each a case.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "audio_disc.h"
#include "daemon_fixture.h"
#include "headless_browser.h"

namespace daemon_test {
namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class WebClientTest : public DaemonFixture {
 protected:
  // The disc a test inserts stays in the tray at the reservation.
  std::string extraConfig() override { return "ejectOnReservation=off\n"; }

  void SetUp() override {
    if (HeadlessBrowser::program().empty()) GTEST_SKIP() << "no chromium installed";
    DaemonFixture::SetUp();
    std::filesystem::copy(QVL_HTTP_DIR, path("http"),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
  }

  HeadlessBrowser& browser() {
    if (browser_ == nullptr) {
      browser_ = std::make_unique<HeadlessBrowser>(path("chromium-" + languages_), languages_);
    }
    EXPECT_TRUE(browser_->ok()) << readFile(path("chromium-" + languages_ + "/browser.log"));
    return *browser_;
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // The value of the expression once it is truthy (as text), waiting for
  // the page's own events; "<timeout>" when it never became so.
  std::string waitFor(const std::string& expression) {
    return browser().evaluate(
        "new Promise(done => { const look = () => { const v = (" + expression +
            "); if (v) done(String(v)); else setTimeout(look, 20); }; look(); })",
        60000);
  }

  // The stage of the page's job once it has ended ("done"), "<timeout>".
  std::string waitForJobEnd() {
    return waitFor(
        "discClient.state.phase === 'compose' && discClient.state.job && "
        "discClient.state.job.model.stage");
  }

  std::string text(const std::string& id) {
    return browser().evaluate("document.getElementById(" + jsonQuoted(id) + ").textContent");
  }

  bool visible(const std::string& id) {
    return browser().evaluate("!document.getElementById(" + jsonQuoted(id) +
                              ").closest('[hidden]')") == "true";
  }

  void click(const std::string& id) {
    EXPECT_EQ(
        browser().evaluate("document.getElementById(" + jsonQuoted(id) + ").click(), 'clicked'"),
        "clicked")
        << id;
  }

  // Loads the client and waits for its login form.
  void openClient() {
    ASSERT_TRUE(browser().load(origin() + "/Quorvelin/"));
    ASSERT_EQ(waitFor("window.discClient && discClient.state.phase === 'login'"), "true")
        << text("connection-text");
  }

  // Logs in with the password; the phase that follows.
  std::string logIn(const std::string& password) {
    HeadlessBrowser& b = browser();
    EXPECT_EQ(b.evaluate("document.getElementById('login-user').value = 'bob'"), "bob");
    EXPECT_EQ(b.evaluate("document.getElementById('login-password').focus(),"
                         "document.getElementById('login-password').value = ''"),
              "");
    b.type(password);
    click("login-button");
    return waitFor(
        "!discClient.state.busy && (discClient.state.phase !== 'login' || "
        "discClient.state.loginError) && discClient.state.phase");
  }

  // Writes files into a folder of the scratch directory: name, contents.
  std::string makeFolder(const std::string& name,
                         const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [file, contents] : files) {
      std::string p = path(name + "/" + file);
      std::filesystem::create_directories(std::filesystem::path(p).parent_path());
      writeFile(p, contents);
    }
    return path(name);
  }

  std::string languages_ = "en";
  std::unique_ptr<HeadlessBrowser> browser_;
};

TEST_F(WebClientTest, ThePageLoadsInEachLanguageWithoutAProblem) {
  start();
  const struct {
    const char* languages;
    const char* title;
    const char* login;
  } cases[] = {
      {"en", "Write a disc", "Log in"},
      {"de-DE,de", "Eine Disc schreiben", "Anmelden"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.languages);
    browser_.reset();
    languages_ = c.languages;
    openClient();
    EXPECT_EQ(text("login-heading"), c.login);
    EXPECT_EQ(browser().evaluate("document.querySelector('h1').textContent"), c.title);
    // The status panel shows the writer from the status answer.
    EXPECT_TRUE(contains(waitFor("document.getElementById('status-writers').textContent"),
                         "QVL VCD-RW 1.00"));
    EXPECT_EQ(browser().takeProblems(), "");
  }
  // The start page offers the client first.
  ASSERT_TRUE(browser().load(origin() + "/index.html"));
  EXPECT_EQ(browser().evaluate("document.querySelector('#main a').getAttribute('href')"),
            "/Quorvelin/");
  EXPECT_EQ(browser().takeProblems(), "");
}

TEST_F(WebClientTest, AWrongPasswordIsRefusedAndTheRightOneLogsIn) {
  start();
  openClient();
  EXPECT_EQ(logIn("wrong"), "login");
  EXPECT_TRUE(contains(text("login-error"), "Invalid password.")) << text("login-error");
  EXPECT_TRUE(visible("login-view"));
  EXPECT_FALSE(visible("compose-view"));
  EXPECT_EQ(logIn("secret"), "compose");
  EXPECT_EQ(text("logged-in"), "Logged in as bob.");
  EXPECT_FALSE(visible("login-view"));
  EXPECT_TRUE(visible("compose-view"));
  EXPECT_EQ(browser().takeProblems(), "");
}

TEST_F(WebClientTest, AChosenFolderIsWrittenAndReadsBackByteForByte) {
  ASSERT_EQ(system((kBin + "/qvl-vdrive insert 1 CD-R >/dev/null").c_str()), 0);
  start();
  std::string big(700000, '\0');
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i * 31 + i / 7);
  // Larger than the client's upload chunk: sent in pieces, read ahead.
  std::string huge((16 << 20) + 12345, '\0');
  for (size_t i = 0; i < huge.size(); i++) huge[i] = static_cast<char>(i * 7 + i / 4099);
  std::string folder = makeFolder("pick/photos", {{"a.txt", "alpha\n"},
                                                  {"sub/big.bin", big},
                                                  {"sub/huge.bin", huge},
                                                  {"sub/with blank \xc3\xa4.txt", "umlaut\n"},
                                                  {"empty.txt", ""}});
  openClient();
  ASSERT_EQ(logIn("secret"), "compose");
  ASSERT_TRUE(browser().chooseFiles("document.getElementById('add-folder')", {folder}));
  EXPECT_EQ(waitFor("discClient.state.tree.files === 5 && discClient.state.tree.files"), "5");
  std::string tree = browser().evaluate("document.getElementById('tree').innerText");
  for (const char* name : {"photos", "sub", "big.bin", "a.txt", "with blank \xc3\xa4.txt"}) {
    EXPECT_TRUE(contains(tree, name)) << name << "\n" << tree;
  }
  EXPECT_TRUE(contains(text("capacity-text"), "in 5 files of 737 MB on a CD-R"))
      << text("capacity-text");
  EXPECT_EQ(
      browser().evaluate("document.getElementById('option-volume').value = 'HOLIDAY',"
                         "document.getElementById('options-form')"
                         ".dispatchEvent(new Event('input')), discClient.state.options.volume"),
      "HOLIDAY");
  click("burn-button");
  EXPECT_EQ(waitForJobEnd(), "done");
  EXPECT_EQ(text("job-result"), "The disc is written (cdrecord success).")
      << readFile(path("log/log"));
  EXPECT_EQ(browser().evaluate("document.getElementById('job-stage').textContent"), "Done");
  std::string disc = path("vdrives/1/discs/0001.iso");
  EXPECT_EQ(commandOutput("/usr/bin/isoinfo -R -i '" + disc + "' -x /photos/a.txt"), "alpha\n");
  EXPECT_TRUE(commandOutput("/usr/bin/isoinfo -R -i '" + disc + "' -x /photos/sub/big.bin") == big);
  EXPECT_TRUE(commandOutput("/usr/bin/isoinfo -R -i '" + disc + "' -x /photos/sub/huge.bin") ==
              huge);
  EXPECT_EQ(commandOutput("/usr/bin/isoinfo -R -i '" + disc +
                          "' -x '/photos/sub/with blank \xc3\xa4.txt'"),
            "umlaut\n");
  EXPECT_TRUE(
      contains(commandOutput("/usr/bin/isoinfo -d -i '" + disc + "'"), "Volume id: HOLIDAY"));
  EXPECT_NE(readFile(path("log/sessions")).find(" bob "), std::string::npos);
  EXPECT_EQ(browser().takeProblems(), "");
}

TEST_F(WebClientTest, CancelWhileTheWriterWaitsForADisc) {
  ASSERT_EQ(system((kBin + "/qvl-vdrive remove 1 >/dev/null").c_str()), 0);
  start();
  std::string folder = makeFolder("pick/docs", {{"a.txt", "alpha\n"}});
  openClient();
  ASSERT_EQ(logIn("secret"), "compose");
  ASSERT_TRUE(browser().chooseFiles("document.getElementById('add-folder')", {folder}));
  ASSERT_EQ(waitFor("discClient.state.tree.files"), "1");
  click("burn-button");
  ASSERT_EQ(waitFor("!document.getElementById('disc-prompt').hidden"), "true");
  // The request names the writer, and is announced at once.
  EXPECT_EQ(waitFor("document.getElementById('disc-prompt-writer').textContent.includes('(') &&"
                    "document.getElementById('disc-prompt-writer').textContent"),
            "Insert a disc into writer 1 (QVL VCD-RW 1.00)");
  EXPECT_TRUE(contains(text("live-urgent"), "Insert a disc"));
  // The status panel shows the writer reserved, and no job waiting for it.
  EXPECT_EQ(browser().evaluate("[...document.querySelectorAll('#status-writers td')]"
                               ".map(c => c.textContent).slice(3).join('|')"),
            "reserved by bob@127.0.0.1|0");
  // The page as it looks now: a picture the browser drew.
  std::string png = browser().screenshot();
  EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_TRUE(visible("cancel-button"));
  click("cancel-button");
  EXPECT_EQ(waitFor("discClient.state.phase === 'compose' && discClient.state.phase"), "compose");
  EXPECT_EQ(text("job-result"), "The disc was not written: reservation cancelled");
  EXPECT_FALSE(visible("cancel-button"));
  EXPECT_FALSE(visible("disc-prompt"));
  EXPECT_TRUE(waitForLog("reservation cancelled"));
  EXPECT_EQ(browser().takeProblems(), "");
}

// A DVD writer beside the CD writer: the medium offered in the greeting
// sends the job there.
TEST_F(WebClientTest, ADvdIsWrittenOnTheWriterThatTakesIt) {
  ASSERT_EQ(system((kBin + "/qvl-vdrive create --dvd >/dev/null").c_str()), 0);
  ASSERT_EQ(system((kBin + "/qvl-vdrive insert 2 DVD+R >/dev/null").c_str()), 0);
  start();
  std::string folder = makeFolder("pick/dvd", {{"a.txt", "on a dvd\n"}});
  openClient();
  ASSERT_EQ(logIn("secret"), "compose");
  // The media come from the status answer, which the page reads as it starts.
  EXPECT_EQ(waitFor("[...document.getElementById('option-medium').options]"
                    ".some(o => o.value === 'DVD+R') && 'offered'"),
            "offered");
  EXPECT_EQ(
      browser().evaluate("document.getElementById('option-medium').value = 'DVD+R',"
                         "document.getElementById('options-form')"
                         ".dispatchEvent(new Event('input')), discClient.state.options.medium"),
      "DVD+R");
  ASSERT_TRUE(browser().chooseFiles("document.getElementById('add-folder')", {folder}));
  ASSERT_EQ(waitFor("discClient.state.tree.files"), "1");
  EXPECT_TRUE(contains(text("capacity-text"), "of 4.7 GB on a DVD+R")) << text("capacity-text");
  click("burn-button");
  EXPECT_EQ(waitForJobEnd(), "done");
  EXPECT_TRUE(contains(text("job-result"), "The disc is written"))
      << text("job-result") << readFile(path("log/log"));
  EXPECT_EQ(commandOutput("/usr/bin/isoinfo -R -i '" + path("vdrives/2/discs/0001.iso") +
                          "' -x /dvd/a.txt"),
            "on a dvd\n");
  EXPECT_EQ(browser().takeProblems(), "");
}

// The session comes back as an ISO image file; a browser without
// streaming file writes keeps it in memory and hands it to its downloads.
TEST_F(WebClientTest, TheSessionDownloadsAsAnIsoImage) {
  ASSERT_EQ(system((kBin + "/qvl-vdrive insert 1 CD-R >/dev/null").c_str()), 0);
  start();
  std::string big(300000, '\0');
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i * 13 + i / 5);
  std::string folder = makeFolder("pick/pics", {{"a.txt", "alpha\n"}, {"big.bin", big}});
  std::filesystem::create_directories(path("downloads"));
  openClient();
  ASSERT_TRUE(browser().allowDownloads(path("downloads")));
  ASSERT_EQ(logIn("secret"), "compose");
  ASSERT_TRUE(browser().chooseFiles("document.getElementById('add-folder')", {folder}));
  ASSERT_EQ(waitFor("discClient.state.tree.files"), "2");
  EXPECT_EQ(browser().evaluate("document.getElementById('option-volume').value = 'PICS',"
                               "document.getElementById('options-form')"
                               ".dispatchEvent(new Event('input')), window.showSaveFilePicker = "
                               "undefined, discClient.state.options.volume"),
            "PICS");
  click("image-button");
  EXPECT_EQ(waitForJobEnd(), "done");
  EXPECT_EQ(text("job-result"), "The image is downloaded (cdrecord success).")
      << readFile(path("log/log"));
  // The browser renames the file once it is complete.
  std::string image = path("downloads/PICS.iso");
  for (int i = 0; i < 1000 && !std::filesystem::exists(image); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(std::filesystem::exists(image));
  EXPECT_EQ(commandOutput("/usr/bin/isoinfo -R -i '" + image + "' -x /pics/a.txt"), "alpha\n");
  EXPECT_TRUE(commandOutput("/usr/bin/isoinfo -R -i '" + image + "' -x /pics/big.bin") == big);
  EXPECT_EQ(browser().takeProblems(), "");
}

TEST_F(WebClientTest, ATreeTooBigForTheMediumIsFlaggedBeforeTheUpload) {
  start();
  std::string folder = makeFolder("pick/huge", {{"small.txt", "x"}, {"big.img", ""}});
  // 800 MB that take no room: the client refuses before it reads a byte.
  ASSERT_EQ(truncate((folder + "/big.img").c_str(), 800LL * 1000 * 1000), 0);
  openClient();
  ASSERT_EQ(logIn("secret"), "compose");
  ASSERT_TRUE(browser().chooseFiles("document.getElementById('add-folder')", {folder}));
  ASSERT_EQ(waitFor("discClient.state.tree.files"), "2");
  EXPECT_EQ(browser().evaluate("document.getElementById('capacity-bar').className"), "full");
  EXPECT_TRUE(contains(text("capacity-text"), "more than a CD-R holds")) << text("capacity-text");
  EXPECT_EQ(browser().evaluate("document.getElementById('burn-button').disabled"), "true");
  EXPECT_EQ(text("burn-why"), "The files do not fit on the medium.");
  // Removing the big file makes the disc fit again.
  EXPECT_EQ(browser().evaluate("[...document.querySelectorAll('#tree .row')].find(r => "
                               "r.querySelector('.name').textContent === 'big.img')"
                               ".querySelector('.remove').click(), 'removed'"),
            "removed");
  EXPECT_EQ(waitFor("!document.getElementById('burn-button').disabled"), "true");
  EXPECT_EQ(browser().evaluate("document.getElementById('capacity-bar').className"), "");
  EXPECT_EQ(readFile(path("log/log")).find("putFile"), std::string::npos);
  EXPECT_EQ(browser().takeProblems(), "");
}

TEST_F(WebClientTest, APageOfAnotherSiteCannotOpenTheConnection) {
  start();
  const std::string connect =
      "new Promise(done => { const s = new WebSocket('ws://127.0.0.1:" + std::to_string(port_) +
      "/Quorvelin/connect'); s.onopen = () => { s.close(); done('open'); };"
      " s.onclose = () => done('closed'); })";
  ASSERT_TRUE(browser().load("data:text/html,<title>elsewhere</title>"));
  EXPECT_EQ(browser().evaluate(connect), "closed");
  // No command connection was made for it.
  EXPECT_EQ(readFile(path("log/log")).find("Server::Server started"), std::string::npos);
  browser().takeProblems();  // the browser reports the refused connection
  // The client's own page may.
  openClient();
  EXPECT_EQ(browser().evaluate(connect), "open");
  EXPECT_EQ(browser().takeProblems(), "");
}

TEST_F(WebClientTest, ThePasswordIsChangedAndTheNewOneLogsIn) {
  start();
  openClient();
  ASSERT_EQ(logIn("secret"), "compose");
  ASSERT_TRUE(visible("change-password"));
  HeadlessBrowser& b = browser();
  EXPECT_EQ(b.evaluate("document.getElementById('change-password').open = true"), "true");
  EXPECT_EQ(b.evaluate("document.getElementById('new-password').value = 'one'"), "one");
  EXPECT_EQ(b.evaluate("document.getElementById('new-password-again').value = 'two'"), "two");
  click("password-button");
  EXPECT_EQ(waitFor("document.getElementById('password-message').textContent"),
            "The two passwords differ.");
  EXPECT_EQ(b.evaluate("document.getElementById('new-password').value = 'n3w pass'"), "n3w pass");
  EXPECT_EQ(b.evaluate("document.getElementById('new-password-again').value = 'n3w pass'"),
            "n3w pass");
  click("password-button");
  EXPECT_EQ(waitFor("document.getElementById('password-message').textContent !== "
                    "'The two passwords differ.' && "
                    "document.getElementById('password-message').textContent"),
            "The password was changed.");
  // A new page logs in with the new password only.
  openClient();
  EXPECT_EQ(logIn("secret"), "login");
  EXPECT_EQ(logIn("n3w pass"), "compose");
  EXPECT_EQ(b.takeProblems(), "");
}

TEST_F(WebClientTest, ARewritableDiscIsBlanked) {
  ASSERT_EQ(system((kBin + "/qvl-vdrive insert 1 CD-RW >/dev/null").c_str()), 0);
  start();
  openClient();
  ASSERT_EQ(logIn("secret"), "compose");
  EXPECT_EQ(browser().evaluate("document.getElementById('blank-box').open = true"), "true");
  click("blank-button");
  EXPECT_EQ(waitForJobEnd(), "done");
  EXPECT_EQ(text("job-result"), "The disc is blank (cdrecord success).")
      << readFile(path("log/log"));
  EXPECT_TRUE(contains(readFile(path("log/log")), "blank")) << readFile(path("log/log"));
  EXPECT_EQ(browser().takeProblems(), "");
}

// The value an input gets as a person would give it: set and announced to
// the form.
static std::string setField(const std::string& id, const std::string& value) {
  return "(() => { const e = document.getElementById(" + jsonQuoted(id) +
         "); if (e.type === 'checkbox') e.checked = " + value + "; else e.value = " + value +
         "; e.dispatchEvent(new Event('input', {bubbles: true})); return 'set'; })()";
}

// A disc saved on the server under a name is listed, reopened from a new
// page with its tree as the server keeps it, written with what was added
// (the files kept on the server are not sent again), left open and
// continued with a second session, and deleted.
TEST_F(WebClientTest, ADiscIsSavedReopenedContinuedAndDeleted) {
  ASSERT_EQ(system((kBin + "/qvl-vdrive insert 1 CD-R >/dev/null").c_str()), 0);
  start();
  std::string docs = makeFolder("pick/docs", {{"a.txt", "alpha\n"}, {"sub/b.txt", "beta\n"}});
  std::string more = makeFolder("pick/more", {{"c.txt", "gamma\n"}});
  std::string third = makeFolder("pick/third", {{"d.txt", "delta\n"}});
  HeadlessBrowser& b = browser();
  openClient();
  ASSERT_EQ(logIn("secret"), "compose");
  EXPECT_EQ(waitFor("discClient.state.projects.loaded && "
                    "!document.getElementById('projects-empty').hidden && "
                    "document.getElementById('projects-empty').textContent"),
            "No discs saved yet.");
  ASSERT_TRUE(b.chooseFiles("document.getElementById('add-folder')", {docs}));
  ASSERT_EQ(waitFor("discClient.state.tree.files"), "2");
  EXPECT_EQ(b.evaluate(setField("project-name", "'holiday'")), "set");
  click("project-save");
  EXPECT_EQ(waitFor("discClient.state.phase === 'compose' && discClient.state.job && "
                    "discClient.state.job.model.stage === 'done' && "
                    "document.getElementById('job-result').textContent"),
            "The disc is saved on the server as holiday.")
      << readFile(path("log/log"));
  EXPECT_TRUE(contains(waitFor("document.querySelector('#projects [data-name=\"holiday\"] .size')"
                               "?.textContent"),
                       "in 2 files, saved "));
  // The project file records the tree in the project words.
  std::string recorded = readFile(path("projects/bob/holiday"));
  for (const char* line : {"type data\n", "medium CD-R\n", "mkdir docs 755 ", "mkdir docs/sub 755 ",
                           "add docs/a.txt 6 ", "add docs/sub/b.txt 5 "}) {
    EXPECT_TRUE(contains(recorded, line)) << line << "\n" << recorded;
  }

  // A new page: the saved disc opens with its tree.
  openClient();
  ASSERT_EQ(logIn("secret"), "compose");
  ASSERT_EQ(
      waitFor("document.querySelector('#projects [data-name=\"holiday\"] .open') && 'listed'"),
      "listed");
  EXPECT_EQ(b.evaluate("document.querySelector('#projects [data-name=\"holiday\"] .open').click(),"
                       "'opened'"),
            "opened");
  ASSERT_EQ(waitFor("discClient.state.tree.files"), "2");
  EXPECT_EQ(text("projects-message"), "holiday is open.");
  const std::string aRow =
      "[...document.querySelectorAll('#tree .row')].find(r => "
      "r.querySelector('.name').textContent === 'a.txt')";
  EXPECT_EQ(b.evaluate(aRow + ".querySelector('.where').hidden"), "false");
  EXPECT_EQ(b.evaluate(aRow + ".querySelector('.rename').disabled"), "true");
  EXPECT_TRUE(contains(text("tree"), "sub")) << text("tree");
  ASSERT_TRUE(b.chooseFiles("document.getElementById('add-folder')", {more}));
  ASSERT_EQ(waitFor("discClient.state.tree.files === 3 && 'three'"), "three");
  EXPECT_EQ(b.evaluate(setField("option-multi", "true")), "set");
  size_t logged = readFile(path("log/log")).size();
  click("burn-button");
  EXPECT_EQ(waitForJobEnd(), "done");
  EXPECT_EQ(text("job-result"), "The disc is written (cdrecord success).")
      << readFile(path("log/log"));
  EXPECT_TRUE(visible("disc-open"));
  std::string written = readFile(path("log/log")).substr(logged);
  EXPECT_TRUE(contains(written, "putFile more/c.txt")) << written;
  EXPECT_FALSE(contains(written, "putFile docs/a.txt")) << written;
  std::string disc = path("vdrives/1/discs/0001.iso");
  for (const auto& [name, data] : {std::pair<std::string, std::string>{"/docs/a.txt", "alpha\n"},
                                   {"/docs/sub/b.txt", "beta\n"},
                                   {"/more/c.txt", "gamma\n"}}) {
    EXPECT_EQ(commandOutput("/usr/bin/isoinfo -R -i '" + disc + "' -x " + name), data)
        << name << written;
  }

  // The open disc takes the next session, put back into the writer.
  ASSERT_EQ(system((kBin + "/qvl-vdrive load 1 >/dev/null").c_str()), 0);
  ASSERT_TRUE(b.chooseFiles("document.getElementById('add-folder')", {third}));
  ASSERT_EQ(waitFor("discClient.state.tree.files === 4 && 'four'"), "four");
  click("burn-button");
  EXPECT_EQ(waitForJobEnd(), "done");
  EXPECT_EQ(text("job-result"), "The disc is written (cdrecord success).")
      << readFile(path("log/log"));
  EXPECT_TRUE(contains(commandOutput(kBin + "/qvl-vdrive status 1"), "2 sessions"))
      << commandOutput(kBin + "/qvl-vdrive status 1");
  std::string toc = commandOutput(kBin + "/cdrecord-dummy dev=0,0,0 -toc");
  size_t at = toc.find("track:   2 lba: ");
  ASSERT_NE(at, std::string::npos) << toc;
  std::string from = std::to_string(atol(toc.c_str() + at + 16));
  for (const auto& [name, data] : {std::pair<std::string, std::string>{"/docs/a.txt", "alpha\n"},
                                   {"/third/d.txt", "delta\n"}}) {
    EXPECT_EQ(commandOutput("/usr/bin/isoinfo -R -T " + from + " -i '" + disc + "' -x " + name),
              data)
        << name;
  }

  // Deleted: the project file and the kept session go.
  EXPECT_EQ(b.evaluate("document.querySelector('#projects [data-name=\"holiday\"] .remove')"
                       ".click(), 'deleted'"),
            "deleted");
  EXPECT_EQ(waitFor("!document.getElementById('projects-empty').hidden && "
                    "document.getElementById('projects-message').textContent"),
            "holiday was deleted.");
  EXPECT_FALSE(std::filesystem::exists(path("projects/bob/holiday")));
  for (const auto& entry : std::filesystem::directory_iterator(path("spool"))) {
    EXPECT_FALSE(contains(entry.path().filename().string(), "holiday")) << entry.path();
  }
  EXPECT_EQ(b.evaluate("discClient.state.tree.empty"), "true");
  EXPECT_EQ(b.takeProblems(), "");
}

// Two virtual CD drives: the disc in one is copied onto blanks in the
// other, which takes a fresh blank after each copy.
class WebClientCopyTest : public WebClientTest {
 protected:
  std::string extraConfig() override { return "ejectOnReservation=off\ncdrdao=on\n"; }
};

TEST_F(WebClientCopyTest, ADiscIsCopiedTwiceWithTheDrivesNamed) {
  ASSERT_EQ(system((kBin + "/qvl-vdrive create --cd >/dev/null").c_str()), 0);
  std::string master = makeFolder("master", {{"song.txt", "la la la\n"}});
  ASSERT_EQ(system(("/usr/bin/genisoimage -quiet -R -V MASTER -o '" + path("master.iso") + "' '" +
                    master + "'")
                       .c_str()),
            0);
  ASSERT_EQ(system((kBin + "/qvl-vdrive insert 1 CD-R --from '" + path("master.iso") +
                    "' >/dev/null && " + kBin + "/qvl-vdrive insert 2 CD-R >/dev/null && " + kBin +
                    "/qvl-vdrive autoload 2 CD-R >/dev/null")
                       .c_str()),
            0);
  start();
  openClient();
  ASSERT_EQ(logIn("secret"), "compose");
  ASSERT_TRUE(visible("copy-box"));
  HeadlessBrowser& b = browser();
  EXPECT_EQ(b.evaluate("document.getElementById('copy-box').open = true"), "true");
  EXPECT_EQ(b.evaluate(setField("copy-copies", "2")), "set");
  click("copy-button");
  EXPECT_EQ(waitForJobEnd(), "done");
  EXPECT_EQ(text("job-result"), "The copies are written (cdrecord success).")
      << readFile(path("log/log"));
  EXPECT_EQ(text("job-drives"), "Reading from drive 1 (QVL VCD-RW 1.00) \u00b7 copy 2 of 2");
  for (const char* copy : {"0001", "0002"}) {
    EXPECT_EQ(commandOutput("/usr/bin/isoinfo -R -i '" + path("vdrives/2/discs/") + copy +
                            ".iso' -x /song.txt"),
              "la la la\n")
        << copy;
  }
  EXPECT_EQ(b.takeProblems(), "");
}

// Two copies on two writers: each writer shows the copy it writes and how
// far it is, and how its copy ended. Both writers stop halfway (the
// virtual drives hang) until the job is cancelled.
TEST_F(WebClientTest, EachWriterOfSeveralCopiesShowsItsCopy) {
  ASSERT_EQ(system((kBin + "/qvl-vdrive create --cd >/dev/null").c_str()), 0);
  for (const char* drive : {"1", "2"}) {
    ASSERT_EQ(system((kBin + "/qvl-vdrive insert " + drive + " CD-R >/dev/null && " + kBin +
                      "/qvl-vdrive fault " + drive + " hang 50 >/dev/null")
                         .c_str()),
              0);
  }
  start();
  std::string big(4 << 20, 'x');
  std::string folder = makeFolder("pick/two", {{"big.bin", big}});
  openClient();
  ASSERT_EQ(logIn("secret"), "compose");
  ASSERT_TRUE(browser().chooseFiles("document.getElementById('add-folder')", {folder}));
  ASSERT_EQ(waitFor("discClient.state.tree.files"), "1");
  EXPECT_EQ(browser().evaluate(setField("option-copies", "2")), "set");
  click("burn-button");
  const std::string rows =
      "[...document.querySelectorAll('#job-writers li')].map(l => l.textContent).join('|')";
  std::string writing =
      waitFor("(" + rows + ").match(/copy [12], writing/g)?.length === 2 && (" + rows + ")");
  EXPECT_TRUE(contains(writing, "Writer 1 (QVL VCD-RW 1.00): copy ")) << writing;
  EXPECT_TRUE(contains(writing, "Writer 2 (QVL VCD-RW 1.00): copy ")) << writing;
  EXPECT_TRUE(contains(writing, "copy 1, writing ") && contains(writing, "copy 2, writing "))
      << writing;
  click("cancel-button");
  EXPECT_EQ(waitForJobEnd(), "done");
  std::string ended = browser().evaluate(rows);
  EXPECT_TRUE(contains(ended, "copy 1 stopped: job cancelled")) << ended;
  EXPECT_TRUE(contains(ended, "copy 2 stopped: job cancelled")) << ended;
  EXPECT_TRUE(contains(text("job-result"), "job cancelled")) << text("job-result");
  EXPECT_EQ(browser().takeProblems(), "");
}

// Moving and removing from the keyboard alone: Enter on "Move to" opens
// the folder chooser with the focus in it, the arrows choose, Tab reaches
// the move, Enter moves; the result is announced and the focus stays on
// the moved item. Escape closes the chooser; a removal hands the focus on.
TEST_F(WebClientTest, TreeItemsAreMovedAndRemovedFromTheKeyboard) {
  start();
  std::string folder = makeFolder("pick/kb", {{"a.txt", "alpha\n"}, {"sub/b.txt", "beta\n"}});
  openClient();
  ASSERT_EQ(logIn("secret"), "compose");
  HeadlessBrowser& b = browser();
  ASSERT_TRUE(b.chooseFiles("document.getElementById('add-folder')", {folder}));
  ASSERT_EQ(waitFor("discClient.state.tree.files"), "2");
  auto row = [](const std::string& name) {
    return "[...document.querySelectorAll('#tree .row')].find(r => "
           "r.querySelector('.name').textContent === '" +
           name + "')";
  };
  const std::string focused =
      "(() => { const e = document.activeElement; const r = e.closest('.row'); return "
      "(r ? r.querySelector('.name').textContent + ' ' : '') + (e.id || e.className); })()";
  EXPECT_EQ(b.evaluate(row("a.txt") + ".querySelector('.move').focus(), 'focused'"), "focused");
  b.press("Enter");
  EXPECT_EQ(waitFor("document.activeElement.id.startsWith('move-target-') && "
                    "[...document.activeElement.options].map(o => o.textContent).join('|')"),
            "the top of the disc|/kb/sub");
  b.press("ArrowDown");
  EXPECT_EQ(b.evaluate("document.activeElement.selectedOptions[0].textContent"), "/kb/sub");
  b.press("Tab");
  EXPECT_EQ(b.evaluate(focused), "a.txt move-confirm small");
  b.press("Enter");
  EXPECT_EQ(waitFor("discClient.state.tree.find(" + b.evaluate(row("a.txt") + ".dataset.id") +
                    ")?.path === 'kb/sub/a.txt' && document.getElementById('live').textContent"),
            "a.txt moved to /kb/sub.");
  EXPECT_EQ(waitFor("document.activeElement.classList.contains('move') && " + focused),
            "a.txt move small");
  // Escape gives up the move, the focus back where it was.
  b.press("Enter");
  ASSERT_EQ(waitFor("document.activeElement.id.startsWith('move-target-') && 'open'"), "open");
  b.press("Escape");
  EXPECT_EQ(waitFor("!document.querySelector('.move-chooser') && " + focused), "a.txt move small");
  EXPECT_EQ(b.evaluate("discClient.state.tree.files"), "2");
  // Tab goes on to the item's remove button; Enter removes, and the focus
  // goes to the next item.
  b.press("Tab");
  EXPECT_EQ(b.evaluate(focused), "a.txt remove small");
  b.press("Enter");
  EXPECT_EQ(
      waitFor("discClient.state.tree.files === 1 && document.getElementById('live').textContent"),
      "a.txt removed.");
  EXPECT_EQ(waitFor("document.activeElement.classList.contains('remove') && " + focused),
            "b.txt remove small");
  EXPECT_EQ(b.takeProblems(), "");
}

// The new texts in German, and both catalogues hold the same keys.
TEST_F(WebClientTest, TheClientsTextsAreInGermanToo) {
  start();
  languages_ = "de-DE,de";
  std::string folder = makeFolder("pick/de", {{"a.txt", "alpha\n"}, {"sub/b.txt", "beta\n"}});
  openClient();
  ASSERT_EQ(logIn("secret"), "compose");
  HeadlessBrowser& b = browser();
  EXPECT_EQ(text("projects-heading"), "Gespeicherte Discs");
  EXPECT_EQ(b.evaluate("document.querySelector('#copy-box summary').textContent"),
            "Eine Disc kopieren");
  ASSERT_TRUE(b.chooseFiles("document.getElementById('add-folder')", {folder}));
  ASSERT_EQ(waitFor("discClient.state.tree.files"), "2");
  EXPECT_EQ(b.evaluate("document.querySelector('#tree .row .move').textContent"),
            "Verschieben nach\u2026");
  EXPECT_EQ(b.evaluate("[...document.querySelectorAll('#tree .row')].find(r => "
                       "r.querySelector('.name').textContent === 'a.txt')"
                       ".querySelector('.move').click(), 'open'"),
            "open");
  EXPECT_EQ(waitFor("document.querySelector('.move-chooser label')?.textContent"),
            "a.txt verschieben nach");
  EXPECT_EQ(b.evaluate("document.querySelector('.move-chooser .move-confirm').click(), 'moved'"),
            "moved");
  EXPECT_EQ(waitFor("document.getElementById('live').textContent.includes('verschoben') && "
                    "document.getElementById('live').textContent"),
            "a.txt ist nach ganz oben auf der Disc verschoben.");
  EXPECT_EQ(b.evaluate(R"((async () => {
    const { parseProperties } = await import('/Quorvelin/js/i18n.js');
    const keys = async (lang) => [...parseProperties(await (await fetch(
        `/Quorvelin/i18n/Messages_${lang}.properties`)).text()).keys()].sort();
    const en = await keys('en');
    const de = await keys('de');
    return en.filter(k => !de.includes(k)).concat(de.filter(k => !en.includes(k))).join(' ');
  })())"),
            "");
  EXPECT_EQ(b.takeProblems(), "");
}

// The daemon's mail program is a stand-in (a script in the scratch folder)
// that keeps what it is given: its arguments one a line and the mail
// text. It refuses addresses that begin with "fail", as a mail program
// that cannot deliver does.
class WebClientMailTest : public WebClientTest {
 protected:
  std::string extraConfig() override {
    return "ejectOnReservation=off\nmailPath=" + path("mail-program") + "\n";
  }
  void SetUp() override {
    WebClientTest::SetUp();
    if (IsSkipped()) return;
    writeFile(path("mail-program"),
              "#!/bin/sh\n"
              "case \"$4\" in fail*) exit 1;; esac\n"
              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                  path("mail.args") + "'\ncat > '" + path("mail.text") + "'\n");
    chmod(path("mail-program").c_str(), 0755);
  }
};

// Asked for from the login page, the account is made and its password
// mailed to the address given, through the mail program with the subject
// and the address as its own arguments; the person sees the answer, and
// the mailed password logs in. A mail that cannot be sent makes no
// account, and says so.
TEST_F(WebClientMailTest, AnAccountAskedForInThePageIsMailedAndLogsIn) {
  start();
  openClient();
  HeadlessBrowser& b = browser();
  ASSERT_TRUE(visible("new-account"));
  EXPECT_EQ(b.evaluate("document.getElementById('new-account').open = true"), "true");
  const struct {
    const char* user;
    const char* mail;
    const char* answer;
  } cases[] = {
      {"dora", "fail@example.org", "No account: Sending an eMail to fail@example.org failed."},
      {"carol", "carol@example.org",
       "The account carol was made; its password was sent to carol@example.org."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    EXPECT_EQ(b.evaluate(setField("new-account-user", jsonQuoted(c.user))), "set");
    EXPECT_EQ(b.evaluate(setField("new-account-mail", jsonQuoted(c.mail))), "set");
    click("new-account-button");
    EXPECT_EQ(waitFor("document.getElementById('new-account-message').textContent === " +
                      jsonQuoted(c.answer) + " && 'answered'"),
              "answered")
        << text("new-account-message");
  }
  EXPECT_EQ(readFile(path("mail.args")), "-s\nQuorvel Account\n--\ncarol@example.org\n");
  std::string mail = readFile(path("mail.text"));
  const std::string head = "User: carol, Password: ";
  ASSERT_EQ(mail.substr(0, head.size()), head) << mail;
  std::string password = mail.substr(head.size(), 8);
  EXPECT_EQ(password.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << mail;
  std::string accounts = readFile(path("conf/accounts"));
  EXPECT_TRUE(contains(accounts, "carol:")) << accounts;
  EXPECT_FALSE(contains(accounts, "dora:")) << accounts;
  EXPECT_EQ(b.evaluate("document.getElementById('login-user').value = 'carol'"), "carol");
  EXPECT_EQ(b.evaluate("document.getElementById('login-password').value = " + jsonQuoted(password) +
                       ", 'typed'"),
            "typed");
  click("login-button");
  EXPECT_EQ(waitFor("discClient.state.phase === 'compose' && 'in'"), "in");
  EXPECT_EQ(text("logged-in"), "Logged in as carol.");
  EXPECT_EQ(b.takeProblems(), "");
}

class WebClientAudioTest : public WebClientTest {
 protected:
  std::string extraConfig() override {
    return "ejectOnReservation=off\nMP3decoding=on\noggDecoding=on\n";
  }
};

// A WAV, an MP3 and an Ogg file chosen in audio CD mode become the disc's
// tracks in that order, each measured before the upload.
TEST_F(WebClientAudioTest, AudioFilesBecomeTheTracksOfAnAudioCd) {
  mkdir(path("audio").c_str(), 0755);
  std::vector<AudioFile> files = makeAudioFiles(path("audio"));
  ASSERT_EQ(system((kBin + "/qvl-vdrive insert 1 CD-R >/dev/null").c_str()), 0);
  start();
  openClient();
  ASSERT_EQ(logIn("secret"), "compose");
  ASSERT_TRUE(visible("mode"));
  click("mode-audio");
  EXPECT_FALSE(visible("tree"));
  std::vector<std::string> paths;
  for (const AudioFile& f : files) paths.push_back(f.path);
  paths.push_back(makeFolder("other", {{"notes.txt", "x"}}) + "/notes.txt");
  ASSERT_TRUE(browser().chooseFiles("document.getElementById('add-files')", paths));
  ASSERT_EQ(waitFor("discClient.state.tracks.seconds !== null && discClient.state.tracks.tracks"
                    ".map(t => t.name + ' ' + Math.round(t.seconds)).join(', ')"),
            "track.wav 5, track.mp3 5, track.ogg 5");
  EXPECT_TRUE(contains(text("tree-error"), "notes.txt")) << text("tree-error");
  EXPECT_EQ(waitFor("document.getElementById('capacity-text').textContent.includes('tracks') && "
                    "document.getElementById('capacity-text').textContent"),
            "3 tracks, 0:19 of 1:20:00");
  click("burn-button");
  EXPECT_EQ(waitForJobEnd(), "done");
  EXPECT_EQ(text("job-result"), "The disc is written (cdrecord success).")
      << readFile(path("log/log"));
  expectDiscHolds(firstDisc(path("vdrives")), files);
  EXPECT_EQ(browser().takeProblems(), "");
}

// The page reads the lines of a job as qvl does: the same table of cases.
TEST_F(WebClientTest, TheJobLinesAreReadAsTheCommandLineClientReadsThem) {
  writeFile(path("http/job_lines.tsv"),
            readFile(std::string(QVL_CLIENT_TESTDATA) + "/job_lines.tsv"));
  start();
  openClient();
  EXPECT_EQ(browser().evaluate(R"((async () => {
    const { jobEventOf } = await import('/Quorvelin/js/progress.js');
    const { parseReplyLine } = await import('/Quorvelin/js/protocol.js');
    const answer = await fetch('/job_lines.tsv');
    const text = new TextDecoder().decode(await answer.arrayBuffer());
    const defaults = { number: 0, text: '', state: '', total: 0, used: 0, free: 0, done: 0,
                       percent: 0, writer: -1 };
    const wrong = [];
    let cases = 0;
    for (const row of text.split('\n')) {
      if (row === '' || row[0] === '#') continue;
      const [line, kind, ...fields] = row.split('\t');
      const e = jobEventOf(parseReplyLine(line, 5));
      cases++;
      if (e.kind !== kind) wrong.push(`${line}: ${e.kind}`);
      for (const f of fields) {
        const name = f.slice(0, f.indexOf('='));
        const got = String(e[name] ?? defaults[name]);
        if (got !== f.slice(name.length + 1)) wrong.push(`${line}: ${name} is ${got}`);
      }
    }
    return cases > 20 ? wrong.join('\n') : `only ${cases} cases`;
  })())"),
            "");
  EXPECT_EQ(browser().takeProblems(), "");
}

}  // namespace
}  // namespace daemon_test
