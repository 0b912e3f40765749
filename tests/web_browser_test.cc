// SPDX-License-Identifier: GPL-2.0-or-later
// The configuration editor used the way an administrator uses it: a real
// browser (headless Chromium, driven over its developer pipe) against the
// real daemon in simulation mode. The browser fills in and submits the
// forms; the tests look at the configuration file, the pages that follow
// and what the browser reported about each page. A crawl from the start
// page loads every page of the document directory and follows every link.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "daemon_fixture.h"
#include "headless_browser.h"

namespace daemon_test {
namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

const char kPassword[] = "adminpw";

// The problem box of the open page, in the colour of an error or of a
// warning, or null.
const char kBox[] =
    "document.querySelector('table[bgcolor=\"#FF8080\"], table[bgcolor=\"#FFFF80\"]')";

// The settings file the administrator edits: comments and an example line
// that the editor has to keep or fill in.
const char kSettings[] =
    "# The most copies of one disc per job.\n"
    "maxCopies=10\n"
    "# Whether the status page names the users of the writers:\n"
    "#showUsers=on\n"
    "# Where jobs are announced.\n"
    "organization=Lab\n";

class WebBrowserTest : public DaemonFixture {
 protected:
  std::string extraConfig() override { return kSettings; }

  void SetUp() override {
    if (HeadlessBrowser::program().empty()) GTEST_SKIP() << "no chromium installed";
    DaemonFixture::SetUp();
    std::filesystem::copy(QVL_HTTP_DIR, path("http"),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
    writeFile(path("conf/password"), std::string(kPassword) + "\n");
    chmod(path("conf/password").c_str(), 0600);
  }

  // The browser, started at the first use.
  HeadlessBrowser& browser() {
    if (browser_ == nullptr) {
      browser_ = std::make_unique<HeadlessBrowser>(path("chromium"), languages_);
    }
    EXPECT_TRUE(browser_->ok()) << readFile(path("chromium/browser.log"));
    return *browser_;
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Loads the page and expects it to load without a report of the browser.
  void open(const std::string& target) {
    ASSERT_TRUE(browser().load(origin() + target)) << target;
    EXPECT_EQ(browser().takeProblems(), "") << target;
  }

  // On the open page: types the password into the field with the id and
  // clicks the submit button of its form; true once the answer page is
  // there (checked like any page).
  bool submitWith(const std::string& passwordField, const std::string& password) {
    HeadlessBrowser& b = browser();
    std::string field = "document.getElementById(" + jsonQuoted(passwordField) + ")";
    EXPECT_EQ(b.evaluate(field + ".focus(); document.activeElement.id"), passwordField);
    b.type(password);
    bool loaded = b.navigateBy(field + ".form.querySelector('button[type=submit]').click()");
    EXPECT_EQ(b.takeProblems(), "");
    return loaded;
  }

  // Sets the value of the form field with the id.
  void fill(const std::string& id, const std::string& value) {
    EXPECT_EQ(browser().evaluate("document.getElementById(" + jsonQuoted(id) +
                                 ").value = " + jsonQuoted(value)),
              value);
  }

  // The text of the problem box on the open page, "" when there is none.
  std::string problemBox() {
    return browser().evaluate(std::string("(") + kBox + " || {innerText: ''}).innerText");
  }
  // The addresses the box links to (its Solve link), "" when none.
  std::string solveLink() {
    return browser().evaluate(std::string("[...(") + kBox +
                              " || document.createElement('table')).querySelectorAll('a')]"
                              ".map(a => a.getAttribute('href')).join(' ')");
  }

  // Loads the page again and again until its text shows text, for a few
  // seconds at most; whether it did.
  bool waitForText(const std::string& target, const std::string& text) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      if (browser().load(origin() + target, 5000) &&
          contains(browser().evaluate("document.body.innerText"), text)) {
        EXPECT_EQ(browser().takeProblems(), "") << target;
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  std::string languages_ = "en";
  std::unique_ptr<HeadlessBrowser> browser_;
};

TEST_F(WebBrowserTest, TheAdministratorSavesTheGeneralSettings) {
  start();
  std::string before = readFile(path("conf/config"));
  HeadlessBrowser& b = browser();
  open("/config/general.html");
  EXPECT_EQ(b.evaluate("document.getElementById('maxCopies').value"), "10");
  const std::string showUsers = "document.querySelector('input[type=checkbox][name=showUsers]')";
  EXPECT_EQ(b.evaluate(showUsers + ".checked"), "true");

  // A new password unlike its repetition changes nothing.
  fill("newPassword", "one");
  fill("newPassword2", "two");
  ASSERT_TRUE(submitWith("currentPassword", kPassword));
  EXPECT_TRUE(contains(b.html(), "<font color=\"#FF0000\">Do not match</font>")) << b.html();
  EXPECT_EQ(readFile(path("conf/config")), before);
  EXPECT_EQ(readFile(path("conf/password")), std::string(kPassword) + "\n");

  // A page of another site cannot have the browser post the form, even
  // with the right password.
  ASSERT_TRUE(b.load("data:text/html,<form method=post action='" + origin() +
                     "/config/general.html'><input name=password value=" + kPassword +
                     "><input name=maxCopies value=9></form>"));
  ASSERT_TRUE(b.navigateBy("document.forms[0].submit()"));
  b.takeProblems();  // the refusal's answer is no page
  EXPECT_EQ(readFile(path("conf/config")), before);
  EXPECT_TRUE(waitForLog("form from another site refused"));

  // While a command client is connected the saved settings wait for the
  // reload, and every page says so.
  auto client = std::make_unique<Client>(port_);
  ASSERT_TRUE(client->connected());
  ASSERT_EQ(client->greet().rfind("OK", 0), 0u);
  open("/config/general.html");
  fill("maxCopies", "3");
  EXPECT_EQ(b.evaluate(showUsers + ".click(); " + showUsers + ".checked"), "false");
  ASSERT_TRUE(submitWith("password", kPassword));
  std::string answer = b.html();
  EXPECT_TRUE(contains(answer, "<font color=\"#008000\">OK</font>")) << answer;
  EXPECT_FALSE(contains(answer, kPassword));
  // Comments, the other lines and their order stay; the commented example
  // gives its place to the setting; the settings the file did not name
  // follow at its end.
  std::string saved = readFile(path("conf/config"));
  std::string expected = before;
  expected.replace(expected.find("maxCopies=10"), 12, "maxCopies=3");
  expected.replace(expected.find("#showUsers=on"), 13, "showUsers=off");
  EXPECT_EQ(saved.substr(0, expected.size()), expected);
  for (const char* target : {"/index.html", "/config.html", "/config/tools.html"}) {
    open(target);
    EXPECT_TRUE(contains(problemBox(), "Reload config pending")) << target << problemBox();
    EXPECT_EQ(solveLink(), "/config/error/help.html") << target;
  }
  // The server still runs with the settings it had.
  open("/config.html");
  EXPECT_TRUE(contains(b.evaluate("document.body.innerText"), "showUsers = on"));

  // Once the client has gone the reload runs: the pages show the new
  // values and no note.
  client.reset();
  ASSERT_TRUE(waitForText("/config.html", "showUsers = off"));
  std::string page = b.evaluate("document.body.innerText");
  EXPECT_TRUE(contains(page, "showUsers = off")) << page;
  EXPECT_TRUE(contains(page, "maxCopies = 3")) << page;
  EXPECT_EQ(problemBox(), "");
  open("/config/general.html");
  EXPECT_EQ(b.evaluate("document.getElementById('maxCopies').value"), "3");
  EXPECT_EQ(b.evaluate(showUsers + ".checked"), "false");

  // The password changes in its own form.
  fill("newPassword", "n3w pass");
  fill("newPassword2", "n3w pass");
  ASSERT_TRUE(submitWith("currentPassword", kPassword));
  EXPECT_TRUE(contains(b.html(), "<font color=\"#008000\">OK</font>")) << b.html();
  EXPECT_EQ(readFile(path("conf/password")), "n3w pass");

  // The old password is wrong now: the red note, and nothing changes.
  before = readFile(path("conf/config"));
  open("/config/general.html");
  fill("maxCopies", "7");
  ASSERT_TRUE(submitWith("password", kPassword));
  EXPECT_TRUE(contains(b.html(), "<font color=\"#FF0000\">Invalid password</font>")) << b.html();
  EXPECT_EQ(readFile(path("conf/config")), before);
  open("/config/general.html");
  EXPECT_EQ(b.evaluate("document.getElementById('maxCopies').value"), "3");
}

TEST_F(WebBrowserTest, ABrokenToolPathIsShownOnEveryPageUntilTheFormMendsIt) {
  std::string missing = path("nothing/sox");
  writeFile(path("conf/config"), readFile(path("conf/config")) + "soxPath=" + missing + "\n");
  start();
  HeadlessBrowser& b = browser();
  const std::string problem = "The tool sox (" + missing + ") does not exist";
  for (const char* target :
       {"/index.html", "/status.html", "/about.html", "/config.html", "/Quorvelin/index.html",
        "/config/general.html", "/config/directories.html", "/config/tools.html",
        "/config/writers.html", "/config/support.html"}) {
    open(target);
    std::string box = problemBox();
    EXPECT_TRUE(contains(box, "Server Configuration Error")) << target << box;
    EXPECT_TRUE(contains(box, problem)) << target << box;
    EXPECT_EQ(solveLink(), "/config/tools.html#sox") << target;
  }
  // The help pages name the problem without sending the administrator on.
  for (const char* target : {"/config/error/help.html", "/config/error/sox.html"}) {
    open(target);
    EXPECT_TRUE(contains(problemBox(), problem)) << target;
    EXPECT_EQ(solveLink(), "") << target;
  }

  // Acknowledging on the support page shows the end of the log but leaves
  // an unusable configuration reported.
  open("/config/support.html");
  ASSERT_TRUE(submitWith("password", kPassword));
  EXPECT_TRUE(contains(problemBox(), problem));
  EXPECT_TRUE(contains(b.evaluate("document.querySelector('pre.log').innerText"), "sox"));

  // The Solve link leads to the tool's entry on the programs page.
  open("/index.html");
  ASSERT_TRUE(b.navigateBy(std::string(kBox) + ".querySelector('a').click()"));
  EXPECT_EQ(b.takeProblems(), "");
  EXPECT_EQ(b.evaluate("location.pathname + location.hash"), "/config/tools.html#sox");
  EXPECT_EQ(b.evaluate("document.querySelector(':target input').name"), "soxPath");
  EXPECT_EQ(b.evaluate("document.getElementById('soxPath').value"), missing);

  // The right path saved with the password: no command client is
  // connected, so the reload runs at once and the answer page is clean.
  fill("soxPath", "/usr/bin/sox");
  ASSERT_TRUE(submitWith("password", kPassword));
  EXPECT_TRUE(contains(b.html(), "<font color=\"#008000\">OK</font>")) << b.html();
  EXPECT_EQ(problemBox(), "") << b.html();
  EXPECT_TRUE(contains(readFile(path("conf/config")), "\nsoxPath=/usr/bin/sox\n"));
  for (const char* target : {"/index.html", "/config/general.html", "/config/error/help.html"}) {
    open(target);
    EXPECT_EQ(problemBox(), "") << target;
  }
}

// Walks the pages from the start page, loading each in the browser and
// asking the server for the target of each link it holds.
class SiteCrawl {
 public:
  SiteCrawl(HeadlessBrowser* browser, const std::string& origin)
      : browser_(browser), origin_(origin) {}

  // Crawls from target; a failure of the test for each page the browser
  // reported about and for each link that does not answer 200 or whose
  // anchor is missing.
  void run(const std::string& target) {
    queue_.push_back(origin_ + target);
    visited_.insert(origin_ + target);
    while (!queue_.empty()) {
      std::string page = queue_.front();
      queue_.pop_front();
      visit(page);
    }
    // Anchors are looked up on their pages at the end, when every link
    // to them is known.
    for (const auto& [page, anchors] : anchors_) {
      ASSERT_TRUE(browser_->load(page)) << page;
      for (const auto& [anchor, from] : anchors) {
        EXPECT_EQ(browser_->evaluate("!!(document.getElementById(" + jsonQuoted(anchor) +
                                     ") || document.getElementsByName(" + jsonQuoted(anchor) +
                                     ").length)"),
                  "true")
            << page << "#" << anchor << " linked from " << from;
      }
    }
  }

  // The pages loaded: their paths, a directory as its index page.
  std::set<std::string> pagesSeen() const {
    std::set<std::string> paths;
    for (const std::string& url : visited_) {
      std::string path = url.substr(origin_.size());
      path = path.substr(0, path.find('?'));
      if (path.back() == '/') path += "index.html";
      paths.insert(path);
    }
    return paths;
  }

  int externalLinks() const { return external_; }

 private:
  void visit(const std::string& page) {
    ASSERT_TRUE(browser_->load(page)) << page;
    EXPECT_EQ(browser_->takeProblems(), "") << page;
    // Every text is translated.
    EXPECT_FALSE(contains(browser_->html(), "i18n>")) << page;
    JsonValue links = JsonValue::parse(browser_->evaluate(
        "JSON.stringify([...document.querySelectorAll('[href], [src], form[action]')].map(e => "
        "e.href || e.src || e.action))"));
    ASSERT_EQ(links.type(), JsonValue::Type::kArray) << page;
    for (const JsonValue& link : links.elements()) {
      std::string url = link.str();
      if (url.rfind(origin_ + "/", 0) != 0) {
        // Another site's page cannot be fetched here.
        EXPECT_EQ(url.rfind("http", 0), 0u) << url << " on " << page;
        external_++;
        continue;
      }
      size_t hash = url.find('#');
      std::string target = url.substr(0, hash);
      if (hash != std::string::npos && hash + 1 < url.size()) {
        anchors_[target][url.substr(hash + 1)] = page;
      }
      check(target, page);
    }
    // A target that failed was reported above; the browser's own note of it
    // is not the page's fault.
    browser_->takeProblems(100);
  }

  // Asks the server for target once; a page is queued for a visit.
  void check(const std::string& target, const std::string& from) {
    if (!checked_.insert(target).second) return;
    std::string answer =
        browser_->evaluate("fetch(" + jsonQuoted(target) +
                           ").then(r => r.status + ' ' + (r.headers.get('Content-Type') || ''))");
    EXPECT_EQ(answer.rfind("200 ", 0), 0u) << target << " linked from " << from << ": " << answer;
    if (answer.find("text/html") != std::string::npos && visited_.insert(target).second) {
      queue_.push_back(target);
    }
  }

  HeadlessBrowser* browser_;
  std::string origin_;
  std::deque<std::string> queue_;
  std::set<std::string> visited_;
  std::set<std::string> checked_;
  // Page → anchor → a page that links to it.
  std::map<std::string, std::map<std::string, std::string>> anchors_;
  int external_ = 0;
};

// The crawl in each language the document directory speaks.
class SiteCrawlTest : public WebBrowserTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    languages_ = GetParam();
    WebBrowserTest::SetUp();
  }
};

TEST_P(SiteCrawlTest, EveryPageLoadsCleanAndEveryLinkAnswers) {
  start();
  SiteCrawl crawl(&browser(), origin());
  crawl.run("/index.html");
  // Every page of the document directory is reached from the start page.
  std::set<std::string> seen = crawl.pagesSeen();
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path("http"))) {
    std::string file = entry.path().string().substr(path("http").size());
    if (entry.path().extension() == ".html") {
      EXPECT_TRUE(seen.count(file)) << file << " is linked from no page";
    }
  }
  EXPECT_GT(crawl.externalLinks(), 0);
  open("/index.html");
  EXPECT_EQ(browser().evaluate("document.documentElement.lang"), GetParam());
  std::string log = readFile(path("log/log"));
  EXPECT_EQ(failedRequests(log), std::vector<std::string>{}) << log;
}

// The help an administrator without a drive follows, in each language:
// the daemon's user filled in also in the translated texts, the Debian
// package's commands before the manual ones, the simulation item leading to
// its package, and an about page that names the writing tool as it names
// itself and links no placeholder page.
TEST_P(SiteCrawlTest, TheHelpPagesFitThePackageAndNameTheDaemonsUser) {
  start();
  HeadlessBrowser& b = browser();
  const std::string user = getpwuid(getuid())->pw_name;
  const std::string text = "document.body.innerText";
  for (const char* target : {"/config/directories.html", "/config/error/cdrecord.html",
                             "/config/error/simulation.html"}) {
    open(target);
    std::string shown = b.evaluate(text);
    EXPECT_FALSE(contains(shown, "@USER@") || contains(shown, "@GROUP@")) << target << shown;
    EXPECT_FALSE(contains(shown, "i18n")) << target << shown;
  }
  open("/config/directories.html");
  std::string dirs = b.evaluate(text);
  EXPECT_TRUE(contains(dirs, "/var/spool/QVLserver")) << dirs;
  // The translated introduction names the user.
  const std::string runsAs = std::string(GetParam()) == "de" ? "als Benutzer " : "runs as user ";
  EXPECT_TRUE(contains(dirs, runsAs + user + " ")) << dirs;
  EXPECT_LT(dirs.find("dpkg-reconfigure qvlserver"), dirs.find("install -d -o " + user));
  open("/config/error/cdrecord.html");
  std::string cdrecord = b.evaluate(text);
  EXPECT_LT(cdrecord.find("/usr/libexec/qvlserver/tool-copies update"),
            cdrecord.find("cp /usr/bin/wodim /var/QVLserver/bin/cdrecord"))
      << cdrecord;

  // The simulation item of the general settings leads to its package.
  open("/config/general.html");
  ASSERT_TRUE(
      b.navigateBy("document.querySelector('a[href=\"/config/error/simulation.html\"]').click()"));
  EXPECT_EQ(b.takeProblems(), "");
  EXPECT_EQ(b.evaluate("location.pathname"), "/config/error/simulation.html");
  std::string simulation = b.evaluate(text);
  EXPECT_LT(simulation.find("apt-get install qvlserver-simulation"),
            simulation.find("runuser -u " + user + " -- qvl-vdrive create --cd"))
      << simulation;

  open("/about.html");
  std::string about = b.html();
  EXPECT_FALSE(contains(about, "example.org")) << about;
  EXPECT_FALSE(contains(about, "yelling")) << about;
  EXPECT_TRUE(contains(b.evaluate(text), "cdrecord-dummy 2.6.8 (QVLserver virtual disc writer)"))
      << about;
}

INSTANTIATE_TEST_SUITE_P(Languages, SiteCrawlTest, ::testing::Values("en", "de"));

}  // namespace
}  // namespace daemon_test
