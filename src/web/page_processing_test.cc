// SPDX-License-Identifier: GPL-2.0-or-later
// The page processing, step by step: each step with a small page of its
// own, then the translation and the order of the steps.
#include "web/page_processing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "config/config.h"
#include "log/log.h"
#include "log/log_test_support.h"
#include "protocol/protocol_test_support.h"
#include "records/status_history.h"
#include "web/jnlp_arguments.h"
#include "web/web_test_support.h"

namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

int g_reloads = 0;
bool countReload() {
  g_reloads++;
  return true;
}

// One page and what it should become. Pages are served as uri; expected
// is the whole result, or, with partial, a part of it.
struct Case {
  const char* what;
  std::string uri;
  std::string page;
  std::string expected = "";
  bool partial = false;
  bool configMode = false;
  bool afterPost = false;
  int interval = 0;
  bool jnlp = false;
};

class PageProcessingTest : public ::testing::Test {
 protected:
  PageProcessingTest() : clock_(utc(2024, 3, 5, 10, 20, 30)) {
    useScratchConfig(dir_);
    http_ = dir_.file("http");
    setItems({{"httpDir", (http_ + "/").c_str()}, {"portNo", "12411"}});
    write("head", "<head>H");
    write("header", "<body>B");
    write("footer", "F</body>");
    write("config/menu", "MENU");
    write("config/writeBox", "BOX <!-- passwordError -->");
    write("messages",
          "Solve=Solve it\nName=Name\nDate=Date\nSize=Size\nruns=runs as @USER@ of @GROUP@\n");
    Status::get().clear();
    g_reloads = 0;
  }
  ~PageProcessingTest() override {
    Config::get()->clearProblem();
    Config::get()->resetEditorValuesAndNotes();
    clearJnlpArguments();
  }

  void write(const std::string& name, const std::string& text) {
    writeFile(dir_, "http/" + name, text);
  }

  std::string process(const Case& c, const char* acceptLanguage = "") {
    AcceptLanguage languages;
    for (const std::string& range : splitRanges(acceptLanguage)) languages.add(range.c_str());
    PageContext context;
    context.languages = &languages;
    context.uri = c.uri;
    context.filePath = http_ + c.uri;
    context.documentRoot = http_;
    context.peer = "10.0.0.1";
    context.serverName = "myhost";
    context.refreshInterval = c.interval;
    context.afterPost = c.afterPost;
    context.configMode = c.configMode;
    context.jnlp = c.jnlp;
    context.reload = &countReload;
    StringBuffer page(c.page.c_str());
    processPage(context, &page);
    return page.cstr();
  }

  void check(const Case& c, const char* acceptLanguage = "") {
    std::string result = process(c, acceptLanguage);
    if (c.partial) {
      EXPECT_TRUE(contains(result, c.expected)) << c.what << ":\n" << result;
    } else {
      EXPECT_EQ(result, c.expected) << c.what;
    }
  }

  static std::vector<std::string> splitRanges(const std::string& text) {
    std::vector<std::string> ranges;
    std::string range;
    for (char c : text + ",") {
      if (c == ',') {
        if (!range.empty()) ranges.push_back(range);
        range.clear();
      } else if (c != ' ') {
        range += c;
      }
    }
    return ranges;
  }

  ScratchDir dir_;
  ManualClock clock_;
  std::string http_;
};

TEST_F(PageProcessingTest, WholePagesAndConfigurationSteps) {
  Config* config = Config::get();
  config->setEditorValue("cdrecordArgs", "<b>&@x");
  config->setStatusText(config->getIndex("password"), "<font>bad</font>");
  config->setEditorValue("showUsers", "on");
  config->setEditorValue("anonymousUse", "off");
  config->setEditorValue("notifyURL", "http://ci:tok@hooks.example.org/h?token=s3cret");
  std::string far(30, 'x');
  const Case cases[] = {
      // 1 to 3: generated pages and parts.
      {.what = "about",
       .uri = "/about.html",
       .page = "anything",
       .expected = "<title>QVLserver - About</title>",
       .partial = true},
      {.what = "about gets the fragments",
       .uri = "/about.html",
       .page = "",
       .expected = "<head>H\n<title>",
       .partial = true},
      {.what = "config view",
       .uri = "/config.html",
       .page = "<!-- config -->",
       .expected = "<h1># Configuration of QVLserver</h1>",  // the key where none translates it
       .partial = true},
      // 4: the help text with its commands boxed, on configuration pages.
      {.what = "help",
       .uri = "/config/a.html",
       .page = "<!-- firstErrorHelp -->",
       .expected = "Try \n<table bgcolor=#E0E0E0 cellpadding=10 width=\"100%\"><tr><td>\nchown "
                   "x\n</tr></td></table>\n now"},
      {.what = "help outside /config/",
       .uri = "/a.html",
       .page = "<!-- firstErrorHelp -->",
       .expected = "<!-- firstErrorHelp -->"},
      {.what = "help in configuration mode",
       .uri = "/support.html",
       .page = "<!-- firstErrorHelp -->",
       .expected = "Try ",
       .partial = true,
       .configMode = true},
      // 5 to 8: the editor's fragments, the log and the writers table.
      {.what = "menu", .uri = "/config/a.html", .page = "<!-- menu -->", .expected = "MENU"},
      {.what = "write box and its note",
       .uri = "/config/a.html",
       .page = "<!-- writeBox -->",
       .expected = "BOX <font>bad</font>"},
      {.what = "log only after a post",
       .uri = "/config/a.html",
       .page = "<!-- log -->",
       .expected = "<!-- log -->"},
      {.what = "log, escaped",
       .uri = "/config/a.html",
       .page = "<!-- log -->",
       .expected = "GET /&lt;script&gt;",
       .partial = true,
       .afterPost = true},
      {.what = "no writers",
       .uri = "/config/a.html",
       .page = "[<!-- writers -->]",
       .expected = "[<tr class=\"none\"><td colspan=\"12\">status.noWriter</td></tr>]"},
      // 9 and 10: names and item variables.
      {.what = "user and group",
       .uri = "/config/a.html",
       .page = "@USER@:@GROUP@",
       .expected = std::string(config->getUserName().cstr()) + ":" + config->getGroupName().cstr()},
      {.what = "user and group in a translated text",
       .uri = "/config/a.html",
       .page = "<i18n>runs</i18n>",
       .expected = std::string("runs as ") + config->getUserName().cstr() + " of " +
                   config->getGroupName().cstr()},
      {.what = "item variable",
       .uri = "/config/a.html",
       .page = "port @portNo@, @PORTNO@.",
       .expected = "port 12411, 12411."},
      {.what = "item variable outside /config/",
       .uri = "/a.html",
       .page = "[@portNo@]",
       .expected = "[@portNo@]"},
      {.what = "typed value, escaped",
       .uri = "/config/a.html",
       .page = "@cdrecordArgs@",
       .expected = "&lt;b&gt;&amp;&#64;x"},
      {.what = "the notification address without its token",
       .uri = "/config/a.html",
       .page = "@notifyURL@",
       .expected = "http://hooks.example.org/h"},
      {.what = "no such item",
       .uri = "/config/a.html",
       .page = "@nosuch@ @portNo@",
       .expected = "@nosuch@ 12411"},
      {.what = "too far apart",
       .uri = "/config/a.html",
       .page = "@" + far + "@portNo@",
       .expected = "@" + far + "@portNo@"},
      // 11: item markers.
      {.what = "check box",
       .uri = "/config/a.html",
       .page = "<!-- showUsers -->",
       .expected = "<input type=\"hidden\" name=\"showUsers\" value=\"off\"><input "
                   "type=\"checkbox\" name=\"showUsers\" value=\"on\" checked=\"checked\"> "
                   "showUsers"},
      {.what = "check box off",
       .uri = "/config/a.html",
       .page = "<!-- anonymousUse -->",
       .expected = "value=\"on\"> anonymousUse",
       .partial = true},
      {.what = "note",
       .uri = "/config/a.html",
       .page = "<!-- passwordError -->|",
       .expected = "<font>bad</font>|"},
      {.what = "other markers stay",
       .uri = "/config/a.html",
       .page = "<!-- portNo --><!-- nosuchError --><!-- a comment that runs long -->",
       .expected = "<!-- portNo --><!-- nosuchError --><!-- a comment that runs long -->"},
      {.what = "markers outside /config/",
       .uri = "/a.html",
       .page = "<!-- showUsers -->",
       .expected = "<!-- showUsers -->"},
  };
  config->setProblem(100, "broken", "Try [chown x] now");
  Log& log = Log::get();
  log.setFilter(9, "", true);
  log.write(1, EMPTY.append("GET /<script>"));
  for (const Case& c : cases) check(c);
  log.setFilter(9, "", false);
}

TEST_F(PageProcessingTest, StatusPage) {
  const char* info[4] = {"", "", "", ""};
  Status::get().addSession("20240305", "10:20:30", "bob", 2048, "OK", info);
  std::string page =
      "#@STATUSNO@|<!-- connects -->|<!-- sessions -->|<!-- statistics -->|<!-- store -->|"
      "<!-- writers -->|";
  Case c{.what = "status", .uri = "/status.html", .page = page};
  std::string first = process(c);
  EXPECT_EQ(first.rfind("#", 0), 0u);
  int number = atoi(first.c_str() + 1);
  EXPECT_EQ(number, static_cast<int>(statusPageCount()));
  EXPECT_TRUE(contains(first, ">Connections<"));  // untranslated: no message for it
  EXPECT_TRUE(contains(first, ">bob<"));
  EXPECT_TRUE(contains(first, ">? projects<"));  // no store
  EXPECT_FALSE(contains(first, "<!--"));
  EXPECT_EQ(g_reloads, 0);
  // An unusable configuration is retried by every status page.
  Config::get()->setProblem(100, "broken", "");
  EXPECT_EQ(atoi(process(c).c_str() + 1), number + 1);
  EXPECT_EQ(g_reloads, 1);
  // Another page has no status sections.
  Case other{.what = "other", .uri = "/a.html", .page = page};
  EXPECT_EQ(process(other), page);

  // The sections go in after the variables: outside text in them stays
  // text, and they hold nothing that a step before the translation looks
  // for.
  Status::get().addSession("20240305", "10:20:31", "<!-- showUsers --> @PORT@ <head><body>", 1,
                           "</body> <!-- logo --> href=\"/default.css\" @x@", info);
  std::string shown = process(c);
  for (const char* pattern : {"@", "<!--", "<head>", "<body>", "</body>", "/default.css\""}) {
    EXPECT_EQ(shown.find(pattern), std::string::npos) << pattern << shown;
  }
  EXPECT_TRUE(contains(shown, "&lt;!-- showUsers --&gt; &#64;PORT&#64; &lt;head&gt;")) << shown;
}

TEST_F(PageProcessingTest, StepsOfEveryPage) {
  mkdir(dir_.file("http/list").c_str(), 0755);
  write("list/a<b>.txt", "abc");
  mkdir(dir_.file("http/list/sub").c_str(), 0755);
  write("Quorvelin/i18n/Messages_de.properties", "");
  Config* config = Config::get();
  setItems({{"CSSFile", "/site.css"}, {"author", "A & B"}, {"projectHome", "http://p/"}});
  const Case cases[] = {
      // 12: directory listing.
      {.what = "listing head",
       .uri = "/list/index.html",
       .page = "<!-- directory -->",
       .expected = "<h1>Directory /list/</h1>\n<table>\n<tr><th>Name</th><th>Date</th>"
                   "<th>Size</th></tr>\n",
       .partial = true},
      {.what = "listing file",
       .uri = "/list/index.html",
       .page = "<!-- directory -->",
       .expected = "<a href=\"a&lt;b&gt;.txt\">a&lt;b&gt;.txt</a></td><td align=\"right\">",
       .partial = true},
      {.what = "listing directory",
       .uri = "/list/index.html",
       .page = "<!-- directory -->",
       .expected = "<a href=\"sub/\">sub/</a>",
       .partial = true},
      {.what = "listing size",
       .uri = "/list/index.html",
       .page = "<!-- directory -->",
       .expected = "</td><td align=\"right\">3</td></tr>",
       .partial = true},
      {.what = "no directory",
       .uri = "/none/index.html",
       .page = "<!-- directory -->",
       .expected = "<!-- directory -->"},
      // 13 to 16: fragments, refresh, style sheet, footer.
      {.what = "head", .uri = "/a.html", .page = "<head>.", .expected = "<head>H."},
      {.what = "refresh",
       .uri = "/status.html",
       .page = "<head>.",
       .expected = "<head>\n<meta http-equiv=\"Refresh\" content=\"5; "
                   "url=http://myhost:12411/status.html?interval=5\">H.",
       .interval = 5},
      {.what = "style sheet",
       .uri = "/a.html",
       .page = "<link href=\"/default.css\">",
       .expected = "<link href=\"/site.css\">"},
      {.what = "header and footer",
       .uri = "/a.html",
       .page = "<body>.</body>",
       .expected = "<body>B.F</body>"},
      // 17 to 27: variables.
      {.what = "author", .uri = "/a.html", .page = "@AUTHOR@", .expected = "A &amp; B"},
      {.what = "configuration directory",
       .uri = "/a.html",
       .page = "@CONFIGDIR@/x",
       .expected = dir_.path() + "/x"},
      {.what = "document directory",
       .uri = "/a.html",
       .page = "@HTTPDIR@/x @HTTPDIR@",
       .expected = http_ + "/x @HTTPDIR@"},
      {.what = "logo",
       .uri = "/a.html",
       .page = "<!-- logo -->",
       .expected = "<img align=\"right\" src=\"http://myhost:12411/penguin.png\" alt=\"Logo\">"},
      {.what = "locales", .uri = "/a.html", .page = "@LOCALES@", .expected = "de_AT, de, en"},
      {.what = "language", .uri = "/a.html", .page = "@LANGUAGE@/@COUNTRY@", .expected = "de/"},
      {.what = "country without language",
       .uri = "/a.html",
       .page = "@COUNTRY@",
       .expected = "@COUNTRY@"},
      {.what = "server and port",
       .uri = "/a.html",
       .page = "@SERVER@:@PORT@",
       .expected = "myhost:12411"},
      {.what = "product",
       .uri = "/a.html",
       .page = "@PRODUCT@ @VERSION@ @PROJECTHOME@",
       .expected = "QVLserver 2.6.8 http://p/"},
      // 29 to 31: date, time and the one Latin-1 letter.
      {.what = "date", .uri = "/a.html", .page = "<yyyy/>-<mm/>-<dd/>", .expected = "2024-03-05"},
      {.what = "day only", .uri = "/a.html", .page = "<dd/>", .expected = "05"},
      {.what = "no day, no date", .uri = "/a.html", .page = "<yyyy/>", .expected = "<yyyy/>"},
      {.what = "time", .uri = "/a.html", .page = "<time/>", .expected = "10:20:30"},
      {.what = "utf-8 page", .uri = "/a.html", .page = "utf-8 \xF6", .expected = "utf-8 \xC3\xB6"},
      {.what = "other page", .uri = "/a.html", .page = "latin-1 \xF6", .expected = "latin-1 \xF6"},
  };
  for (const Case& c : cases) check(c, "de-AT, de, en");

  // A listing of the document root itself, and the text of a counter.
  Case counters{
      .what = "counters", .uri = "/a.html", .page = "@StringBufferExisting@ @StringBufferNo@"};
  std::string figures = process(counters);
  EXPECT_NE(figures.find_first_of("0123456789"), std::string::npos) << figures;
  EXPECT_EQ(figures.find('@'), std::string::npos) << figures;

  // No logo when the setting is empty; a country of the page language.
  setItems({{"logoURL", ""}});
  check(
      {.what = "no logo", .uri = "/a.html", .page = "<!-- logo -->", .expected = "<!-- logo -->"});
  write("Quorvelin/i18n/Messages_de_AT.properties", "");
  check({.what = "language and country",
         .uri = "/a.html",
         .page = "@LANGUAGE@/@COUNTRY@",
         .expected = "de/AT"},
        "de-AT, de, en");
  (void)config;
}

TEST_F(PageProcessingTest, ProblemBox) {
  Config* config = Config::get();
  const std::string errorBox =
      "<body>B<table bgcolor=\"#FF8080\" cellspacing=5 width=\"100%\">\n"
      "<tr><td><b>Server Configuration Error</b></td></tr>\n"
      "<tr><td>No writer: &lt;b&gt; &amp; co&nbsp;&nbsp;<a href=\"/config/error/x.html\">Solve "
      "it...</a></td></tr>\n"
      "</table>\n<br>\n";
  // A tool's words in the problem are shown as text.
  config->setProblem(100, "No writer: <b> & co", "/config/error/x.html");
  check({.what = "error", .uri = "/a.html", .page = "<body>", .expected = errorBox});
  check({.what = "on a help page",
         .uri = "/config/error/x.html",
         .page = "<body>",
         .expected = "<tr><td>No writer: &lt;b&gt; &amp; co</td></tr>",
         .partial = true});
  config->clearProblem();
  config->setProblem(95, "Reload config pending", "Close all connections to QVLserver!");
  check({.what = "warning",
         .uri = "/a.html",
         .page = "<body>",
         .expected = "<table bgcolor=\"#FFFF80\" cellspacing=5 width=\"100%\">\n"
                     "<tr><td><b>Server Configuration Warning</b></td></tr>\n"
                     "<tr><td>Reload config pending&nbsp;&nbsp;<a "
                     "href=\"/config/error/help.html\">Solve it...</a>",
         .partial = true});
  config->clearProblem();
  check({.what = "none", .uri = "/a.html", .page = "<body>", .expected = "<body>B"});
  // An empty header fragment leaves "<body>" and shows no box.
  config->setProblem(100, "No writer", "");
  write("header", "");
  check({.what = "empty header", .uri = "/a.html", .page = "<body>", .expected = "<body>"});
}

// The fixed words of a problem and of its advice come in the page's
// language; a tool's words and the commands stay as they are, and texts
// the message files do not know show as they are.
TEST_F(PageProcessingTest, ProblemAndAdviceInThePagesLanguage) {
  Config* config = Config::get();
  write("messages_de",
        "Server Configuration Error = Einrichtungsfehler\n"
        "Error running &quot;x&quot; = Fehler beim Aufruf von &quot;x&quot;\n"
        "Load the modules: = Laden Sie die Module:\n"
        "Then try <a href=\"/s.html\">this</a>. = Dann <a href=\"/s.html\">dies</a>.\n");
  config->setProblem(100, "Error running \"x\": <tool> says",
                     "Load the modules:[modprobe sg]"
                     "Then try <a href=\"/s.html\">this</a>.");
  check({.what = "box",
         .uri = "/a.html",
         .page = "<body>",
         .expected = "<b>Einrichtungsfehler</b></td></tr>\n<tr><td>Fehler beim Aufruf von "
                     "&quot;x&quot;: &lt;tool&gt; says&nbsp;",
         .partial = true},
        "de");
  check({.what = "advice",
         .uri = "/config/a.html",
         .page = "<!-- firstErrorHelp -->",
         .expected = "Laden Sie die Module:\n<table bgcolor=#E0E0E0 cellpadding=10 "
                     "width=\"100%\"><tr><td>\nmodprobe sg\n</tr></td></table>\nDann <a "
                     "href=\"/s.html\">dies</a>."},
        "de");
  config->clearProblem();
  config->setProblem(100, "Not known", "Unknown advice");
  check({.what = "unknown",
         .uri = "/a.html",
         .page = "<body>",
         .expected = "<tr><td>Not known&nbsp;",
         .partial = true},
        "de");
}

// A problem built from a template with a path or a name inside: the page
// shows the template in its language with the texts filled in after,
// escaped, in the order the translation puts them; the record and the log
// keep the English text.
TEST_F(PageProcessingTest, ProblemsWithAPathInsideInThePagesLanguage) {
  Config* config = Config::get();
  write("messages_de",
        "The tool {1} ({2}) does not exist = Den Pfad {2} des Programms {1} gibt es nicht\n"
        "The user &quot;{1}&quot; cannot read and/or write the {2} &quot;{3}&quot; = "
        "&quot;{1}&quot; darf {2} &quot;{3}&quot; nicht lesen\n");
  struct Problem {
    const char* what;
    ProblemText text;
    const char* language;
    std::string shown;
  } problems[] = {
      {"German, the texts reordered",
       {kProblemToolDoesNotExist, {"sox", "/x/<b>&y"}},
       "de",
       "<tr><td>Den Pfad /x/&lt;b&gt;&amp;y des Programms sox gibt es nicht&nbsp;"},
      {"English",
       {kProblemToolDoesNotExist, {"sox", "/x/<b>&y"}},
       "en",
       "<tr><td>The tool sox (/x/&lt;b&gt;&amp;y) does not exist&nbsp;"},
      // Texts are filled in once: placeholders, keys and variables in them
      // stay text.
      {"texts are no templates",
       {kProblemToolDoesNotExist, {"{2}", "<i18n>Solve</i18n>@PORT@"}},
       "de",
       "<tr><td>Den Pfad &lt;i18n&gt;Solve&lt;/i18n&gt;&#64;PORT&#64; des Programms {2} gibt es "
       "nicht&nbsp;"},
      {"quotes of the key",
       {kProblemUserCannotAccess, {"qvl\"serve", "accounts", "/etc/a"}},
       "de",
       "<tr><td>&quot;qvl&quot;serve&quot; darf accounts &quot;/etc/a&quot; nicht lesen&nbsp;"},
      // A template the language lacks shows in English.
      {"no German",
       {kProblemCannotFindWriter, {"1,0,0"}},
       "de",
       "<tr><td>Cannot find writer 1,0,0&nbsp;"},
  };
  for (const Problem& p : problems) {
    config->clearProblem();
    config->setProblem(100, p.text, "/config/tools.html#sox");
    EXPECT_EQ(config->getFirstError().cstr(), p.text.filled()) << p.what;
    check(
        {.what = p.what, .uri = "/a.html", .page = "<body>", .expected = p.shown, .partial = true},
        p.language);
  }
  config->clearProblem();
}

TEST_F(PageProcessingTest, MissingFragmentsFailThePage) {
  unlink(dir_.file("http/footer").c_str());
  Case c{.what = "footer", .uri = "/a.html", .page = "</body>"};
  EXPECT_EQ(messageOf([&] { process(c); }), "Cannot open " + http_ + "/footer");
  Case menu{.what = "menu", .uri = "/config/a.html", .page = "<!-- menu -->"};
  unlink(dir_.file("http/config/menu").c_str());
  EXPECT_EQ(messageOf([&] { process(menu); }), "Cannot open " + http_ + "/config/menu");
  // A page without the markers needs no fragment.
  Case plain{.what = "plain", .uri = "/a.html", .page = "plain"};
  EXPECT_EQ(process(plain), "plain");
}

TEST_F(PageProcessingTest, LaunchArguments) {
  String uri("/a.jnlp?x&y");
  captureJnlpArguments("10.0.0.1", &uri);
  const std::string launch = "<jnlp>@SERVER@<argument>z</argument></jnlp>";
  check({.what = "inserted last, not processed",
         .uri = "/a.jnlp",
         .page = launch,
         .expected = "<jnlp>myhost<argument>x</argument>\n\t\t<argument>y</argument>\n\t\t"
                     "<argument>z</argument></jnlp>",
         .jnlp = true});
  check({.what = "only into JNLP files",
         .uri = "/a.html",
         .page = launch,
         .expected = "<jnlp>myhost<argument>z</argument></jnlp>"});
}

// The translation of "<i18n>" elements from the message files.
TEST_F(PageProcessingTest, Translation) {
  write("messages",
        "Solve=Solve it\nonly default = from the default\nGB written  =   GB\n"
        "long=first \\\nsecond\nend=x\\\n\nkeyX=no\nkey=yes\nlast=no line feed");
  write("messages_de", "Solve=Lösen\nlong=erste\n");
  write("messages_de_AT", "Solve=Lösen (AT)\n");
  write("messages_fr", "only default=fr\n");
  struct Translation {
    const char* page;
    const char* languages;
    const char* expected;
  } cases[] = {
      {"<i18n>Solve</i18n>", "de-AT, de, en", "Lösen (AT)"},
      {"<i18n>Solve</i18n>", "de, en", "Lösen"},
      {"<i18n>Solve</i18n>", "en, de", "Solve it"},
      {"<i18n>Solve</i18n>", "en-GB, de", "Lösen"},  // only a plain "en" ends the walk
      {"<i18n>Solve</i18n>", "", "Solve it"},
      {"<i18n>only default</i18n>", "de", "from the default"},
      {"<i18n>only default</i18n>", "en, fr", "from the default"},
      {"<i18n>GB written</i18n>", "", "GB"},
      {"<i18n>long</i18n>", "en", "first second"},
      {"<i18n>long</i18n>", "de", "erste"},
      {"<i18n>end</i18n>|", "", "x|"},
      {"<i18n>key</i18n>", "", "yes"},
      {"<i18n>last</i18n>", "", "no line feed"},
      {"<i18n>unknown</i18n> and <i18n></i18n>", "", "unknown and "},
      {"a <i18n>Solve", "", "a <i18n>Solve"},
      {"<i18n>x <i18n>Solve</i18n>", "", "x <i18n>Solve"},
  };
  for (const Translation& t : cases) {
    AcceptLanguage languages;
    for (const std::string& range : splitRanges(t.languages)) languages.add(range.c_str());
    StringBuffer page(t.page);
    translatePage(languages, &page);
    EXPECT_STREQ(page.cstr(), t.expected) << t.page << " / " << t.languages;
  }

  // At most 1000 elements; the rest keep their tags.
  std::string many;
  for (int i = 0; i < kMaxTranslations + 2; i++) many += "<i18n>Solve</i18n>";
  StringBuffer page(many.c_str());
  translatePage(AcceptLanguage(), &page);
  std::string translated = page.cstr();
  std::string rest = "<i18n>Solve</i18n><i18n>Solve</i18n>";
  EXPECT_EQ(translated.size(), kMaxTranslations * std::string("Solve it").size() + rest.size());
  EXPECT_EQ(translated.substr(translated.size() - rest.size()), rest);
}

}  // namespace
