// SPDX-License-Identifier: GPL-2.0-or-later
// The default document directory served by the real daemon in simulation
// mode and loaded by a real browser (headless Chromium): the pages render
// without a report of the browser, every text is translated for the
// browser's language, and the status page shows the job that the sessions
// log holds.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "daemon_fixture.h"
#include "headless_browser.h"

namespace daemon_test {
namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class WebPagesTest : public DaemonFixture {
 protected:
  std::string extraConfig() override {
    statusPort_ = statusReservation_.port();
    // A disc put in by a test stays in the tray at the reservation.
    return "statusPortNo=" + std::to_string(statusPort_) + "\nejectOnReservation=off\n";
  }

  void SetUp() override {
    DaemonFixture::SetUp();
    std::filesystem::copy(QVL_HTTP_DIR, path("http"),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
    // A job of an earlier run: the history is read back from the log.
    writeFile(path("log/sessions"),
              "20240305 10:20:30 alice                00:01:00 00:05:00 734003200 data OK\n");
  }

  // Loads target in the browser for the languages; returns the markup it
  // built and puts what the browser reported about the page into
  // *problems.
  std::string browse(const std::string& target, const std::string& languages,
                     std::string* problems) {
    std::unique_ptr<HeadlessBrowser>& browser = browsers_[languages];
    if (browser == nullptr) {
      browser = std::make_unique<HeadlessBrowser>(
          path("chromium-" + std::to_string(browsers_.size())), languages);
    }
    EXPECT_TRUE(browser->ok());
    EXPECT_TRUE(browser->load("http://127.0.0.1:" + std::to_string(port_) + target)) << target;
    *problems = browser->takeProblems();
    return browser->html();
  }

  // The checks every page passes.
  void checkPage(const std::string& target, const std::string& languages,
                 const std::vector<std::string>& texts) {
    std::string problems;
    std::string dom = browse(target, languages, &problems);
    EXPECT_EQ(problems, "") << target << " " << languages;
    EXPECT_FALSE(contains(dom, "i18n")) << target << " " << languages << dom;
    EXPECT_FALSE(contains(dom, "colorTable")) << target << dom;
    EXPECT_FALSE(contains(dom, "@")) << target << dom;  // every variable filled in
    for (const std::string& text : texts) {
      EXPECT_TRUE(contains(dom, text)) << target << " " << languages << ": " << text << dom;
    }
  }

  // The status port, kept for the daemon from tests running beside this one.
  ReservedPort statusReservation_;
  int statusPort_ = 0;
  // One browser for each list of languages, started at its first use.
  std::map<std::string, std::unique_ptr<HeadlessBrowser>> browsers_;
};

TEST_F(WebPagesTest, ABrowserLoadsThePagesInItsLanguage) {
  if (HeadlessBrowser::program().empty()) GTEST_SKIP() << "no chromium installed";
  start();
  checkPage("/index.html", "en-US,en",
            {"<html lang=\"en\">", "CDs and DVDs written for you",
             "Connect it to this server: <strong>127.0.0.1</strong>"});
  checkPage("/status.html", "en-US,en",
            {"What the server is doing", "Last discs written", ">alice<", ">700 MB<", ">OK<",
             "QVL VCD-RW", ">free<"});
  checkPage("/status.html", "de-DE,de",
            {"<html lang=\"de\">", "Was der Server gerade tut", "Zuletzt gebrannt", ">alice<",
             ">frei<", "Größe"});
  checkPage("/about.html", "en-US,en", {"QVLserver Pro 2.6.8", "This QVLserver uses"});
  checkPage("/about.html", "de", {"Dieser QVLserver nutzt", "Übersetzung"});
  checkPage("/status.html?interval=30", "en",
            {"<meta http-equiv=\"Refresh\" content=\"30; url=http://127.0.0.1:" +
             std::to_string(port_) + "/status.html?interval=30\">"});

  // Every file the pages use was there: no request ended unanswered.
  ASSERT_TRUE(waitForLog("\"GET /default.css HTTP/1.1\" 200"));
  std::string log = readFile(path("log/log"));
  EXPECT_TRUE(contains(log, "\"GET /penguin.png HTTP/1.1\" 200")) << log;
  // (A connection the browser opened ahead and closed unused ends with
  // "method expected"; that is no missing file.)
  EXPECT_EQ(failedRequests(log), std::vector<std::string>{}) << log;
}

// The texts of a message file: key and text of each "key = text" line
// (lines that end in a backslash go on on the next one).
std::map<std::string, std::string> catalogue(const std::string& file) {
  std::map<std::string, std::string> texts;
  std::istringstream lines(readFile(file));
  std::string key, text;
  bool continued = false;
  for (std::string line; std::getline(lines, line);) {
    bool more = !line.empty() && line.back() == '\\';
    if (more) line.pop_back();
    if (continued) {
      text += line;
    } else if (!line.empty() && line[0] != '#' && line.find(" = ") != std::string::npos) {
      size_t eq = line.find(" = ");
      key = line.substr(0, eq);
      text = line.substr(eq + 3);
    } else {
      key.clear();
    }
    continued = more;
    if (!more && !key.empty()) texts[key] = text;
  }
  return texts;
}

// Every page in German: no key shows instead of its text, no English
// sentence shows where a German one exists, and the editor's menu names
// each of its entries once.
TEST_F(WebPagesTest, NoGermanPageShowsAnUntranslatedText) {
  if (HeadlessBrowser::program().empty()) GTEST_SKIP() << "no chromium installed";
  start();
  std::map<std::string, std::string> english = catalogue(path("http/messages"));
  std::map<std::string, std::string> german = catalogue(path("http/messages_de"));
  ASSERT_GT(english.size(), 100u);
  for (const char* target :
       {"/index.html", "/status.html", "/about.html", "/config.html", "/config/general.html",
        "/config/directories.html", "/config/tools.html", "/config/writers.html",
        "/config/support.html", "/config/error/help.html", "/config/error/cdrecord.html",
        "/config/error/sox.html"}) {
    std::string problems;
    browse(target, "de", &problems);
    EXPECT_EQ(problems, "") << target;
    std::string shown = browsers_["de"]->evaluate("document.body.innerText");
    for (const auto& [key, text] : english) {
      if (key.find('.') != std::string::npos && key.find(' ') == std::string::npos) {
        EXPECT_FALSE(contains(shown, key)) << target << " shows the key " << key;
      }
      auto it = german.find(key);
      bool differs = it != german.end() && it->second != text;
      if (differs && text.size() >= 12 && text.find('<') == std::string::npos) {
        EXPECT_FALSE(contains(shown, text)) << target << " shows in English: " << text;
      }
    }
  }
  // The menu names each entry once.
  std::string problems;
  browse("/config/general.html", "de", &problems);
  EXPECT_EQ(browsers_["de"]->evaluate(
                "(() => { const names = [...document.querySelectorAll('nav.config-menu a')]"
                ".map(a => a.innerText); return names.length === new Set(names).size; })()"),
            "true");
  // The headings of all settings are German too.
  browse("/config.html", "de", &problems);
  EXPECT_TRUE(contains(browsers_["de"]->evaluate("document.body.innerText"), "# 1. Funktionen"));
}

// A set-up problem with a path inside: the German box shows it in German
// with the path as the text it is, the English box in English, and the log
// keeps English.
class MissingToolPagesTest : public WebPagesTest {
 protected:
  std::string extraConfig() override {
    return WebPagesTest::extraConfig() + "audioCDSupport=on\nsoxPath=" + missingSox() + "\n";
  }
  std::string missingSox() const { return dir_ + "/no <b>sox</b> & co"; }
};

TEST_F(MissingToolPagesTest, TheProblemBoxNamesThePathInThePagesLanguage) {
  if (HeadlessBrowser::program().empty()) GTEST_SKIP() << "no chromium installed";
  start();
  const std::string english = "The tool sox (" + missingSox() + ") does not exist";
  const std::string german = "Das Programm sox (" + missingSox() + ") gibt es nicht";
  EXPECT_TRUE(waitForLog(" L1 reload(): " + english + "\n"));
  for (const char* target : {"/status.html", "/config/general.html", "/config/tools.html"}) {
    std::string problems;
    browse(target, "de", &problems);
    EXPECT_EQ(problems, "") << target;
    std::string shown = browsers_["de"]->evaluate("document.body.innerText");
    EXPECT_TRUE(contains(shown, german)) << target << ": " << shown;
    EXPECT_FALSE(contains(shown, english)) << target;
    EXPECT_TRUE(contains(shown, "Fehler in der Einrichtung des Servers")) << target;
    browse(target, "en", &problems);
    shown = browsers_["en"]->evaluate("document.body.innerText");
    EXPECT_TRUE(contains(shown, english)) << target << ": " << shown;
  }
}

// The editor's writers page: a table with a header for every column, the
// writer's name as the row's header and every speed selector labelled
// with the medium its column names.
TEST_F(WebPagesTest, TheWritersPageIsATableWithHeaders) {
  if (HeadlessBrowser::program().empty()) GTEST_SKIP() << "no chromium installed";
  start();
  std::string problems;
  browse("/config/writers.html", "en", &problems);
  EXPECT_EQ(problems, "");
  HeadlessBrowser& b = *browsers_["en"];
  const std::string table = "document.querySelector('table.writers')";
  EXPECT_EQ(b.evaluate(table + ".tHead.rows[0].cells.length"), "12");
  EXPECT_EQ(b.evaluate(table + ".tBodies[0].rows[0].cells.length"), "12");
  EXPECT_EQ(b.evaluate(table + ".tBodies[0].rows[0].cells[1].tagName + ' ' + " + table +
                       ".tBodies[0].rows[0].cells[1].innerText"),
            "TH QVL VCD-RW 1.00");
  // Each selector: its column's header names its medium, its label too.
  EXPECT_EQ(b.evaluate("[..." + table +
                       ".querySelectorAll('select')].filter(s => {"
                       " const head = " +
                       table +
                       ".tHead.rows[0].cells[s.closest('td').cellIndex];"
                       " const medium = s.name.split('.').pop();"
                       " return head.innerText.split(' ')[0] === medium &&"
                       " s.getAttribute('aria-label') === 'Speed for ' + medium + ', Writer 1'; })"
                       ".length + ' of ' + " +
                       table + ".querySelectorAll('select').length"),
            "3 of 3");
  browse("/config/writers.html", "de", &problems);
  EXPECT_EQ(problems, "");
  EXPECT_EQ(browsers_["de"]->evaluate(table + ".tHead.rows[0].cells[2].innerText"), "CD (lesen)");
}

// A client logged in as bob (the fixture's account).
void logIn(Client& c) {
  ASSERT_EQ(c.greet("setProtocol 4"), "OK connected");
  EXPECT_EQ(c.finalLine(), "OK ");
  c.send("login bob secret\n");
  ASSERT_EQ(c.finalLine(), "OK LOGIN completed");
}

// The status page while a job writes and another waits for the writer:
// the writing job with its owner, volume and a drawn bar, the waiting one
// in the queue, and the page reloading by itself; in English and German.
TEST_F(WebPagesTest, TheStatusPageFollowsAWritingAndAWaitingJob) {
  if (HeadlessBrowser::program().empty()) GTEST_SKIP() << "no chromium installed";
  // The write stops at half of the data and waits until it is killed.
  ASSERT_EQ(system((kBin + "/qvl-vdrive insert 1 CD-R >/dev/null").c_str()), 0);
  ASSERT_EQ(system((kBin + "/qvl-vdrive fault 1 hang 50 >/dev/null").c_str()), 0);
  start();
  Client writing(port_);
  logIn(writing);
  writing.send("newSession tree\n");
  ASSERT_EQ(writing.finalLine().rfind("OK", 0), 0u);
  writing.send("setVolumeID Holiday\n");
  EXPECT_EQ(writing.finalLine(), "OK ");
  std::string data(4 << 20, 'd');
  writing.send("putFile big.bin " + std::to_string(data.size()) + " 644 0\n" + data);
  ASSERT_EQ(writing.finalLine(), "OK file stored");
  writing.send("burnSession\n");

  // Until the bar has moved; bounded by the number of loads, not a time.
  auto bar = [&] { return browsers_["en"]->evaluate("document.querySelector('progress')?.value"); };
  std::string dom, problems;
  for (int i = 0; i < 100; i++) {
    dom = browse("/status.html", "en", &problems);
    if (contains(dom, "writing (cdrecord)") && bar() != "0") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(contains(dom, "writing (cdrecord)")) << dom;
  // A second job waits for the one writer, behind the job that holds it.
  Client waiting(port_);
  logIn(waiting);
  waiting.send("setMedium CD-RW\nblank fast\n");
  for (int i = 0; i < 100 && !contains(dom, "bob@127.0.0.1</td><td"); i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    dom = browse("/status.html", "en", &problems);
  }
  EXPECT_EQ(problems, "");
  EXPECT_FALSE(contains(dom, "i18n")) << dom;
  std::string percent = bar();
  EXPECT_GT(atoi(percent.c_str()), 0) << dom;
  EXPECT_LT(atoi(percent.c_str()), 100) << dom;
  for (const std::string& text :
       {"<progress max=\"100\" value=\"" + percent + "\" aria-label=\"Progress\">",
        std::string("bob@127.0.0.1 · «Holiday» · CD-R · 4 MB · "),
        std::string("Waiting for a writer"),
        std::string("<td bgcolor=\"#FFFFFF\">2</td><td bgcolor=\"#FFFFFF\">bob@127.0.0.1</td>"
                    "<td bgcolor=\"#FFFFFF\">CD-RW</td>"),
        "<meta http-equiv=\"Refresh\" content=\"10; url=http://127.0.0.1:" + std::to_string(port_) +
            "/status.html\">"}) {
    EXPECT_TRUE(contains(dom, text)) << text << dom;
  }
  EXPECT_EQ(browsers_["en"]->evaluate(
                "document.querySelector('progress').closest('tr').cells[3].innerText"),
            "writing (cdrecord)");
  dom = browse("/status.html", "de", &problems);
  EXPECT_EQ(problems, "");
  for (const char* text : {"Warten auf einen Brenner", "Auftrag", "brennt (cdrecord)"}) {
    EXPECT_TRUE(contains(dom, text)) << text << dom;
  }

  // Both jobs cancelled: the hanging tool is ended, nothing waits, and
  // the page stops reloading.
  waiting.send("cancel\n");
  writing.send("cancel\n");
  for (int i = 0; i < 100; i++) {
    dom = browse("/status.html", "en", &problems);
    if (contains(dom, "No job is waiting.") && contains(dom, ">free<")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(contains(dom, "No job is waiting.")) << dom;
  EXPECT_TRUE(contains(dom, ">free<")) << dom;
  EXPECT_FALSE(contains(dom, "Refresh")) << dom;
}

TEST_F(WebPagesTest, TheStatusPortRedirectsToTheMainPort) {
  start();
  std::string answer;
  // The status server starts with the daemon; give it a moment to listen.
  for (int i = 0; i < 500 && answer.empty(); i++) {
    int fd = connectTo(statusPort_);
    if (fd < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    const char request[] = "GET /status.html HTTP/1.0\r\n\r\n";
    (void)!::send(fd, request, sizeof request - 1, MSG_NOSIGNAL);
    std::string pending;
    for (std::string line; (line = readLineFrom(fd, &pending, 10000))[0] != '<';) {
      answer += line + "\n";
    }
    close(fd);
  }
  EXPECT_EQ(answer.rfind("HTTP/1.0 301 Moved Permanently\r\n", 0), 0u) << answer;
  EXPECT_TRUE(contains(answer, "Location: http://127.0.0.1:" + std::to_string(port_) + "\r\n"))
      << answer;
}

}  // namespace
}  // namespace daemon_test
