// SPDX-License-Identifier: GPL-2.0-or-later
#include "web/page_processing.h"

#include <atomic>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "core/env.h"
#include "core/html_text.h"
#include "core/path_text.h"
#include "core/version.h"
#include "log/log.h"
#include "store/store.h"
#include "web/http_server.h"
#include "web/jnlp_arguments.h"
#include "web/status_chart.h"
#include "web/status_page.h"

namespace {

std::atomic<uint32_t> g_statusPageCount{0};

bool contains(const StringBuffer* page, const char* text) { return page->indexOf(text, 0) >= 0; }

void replace(StringBuffer* page, const char* pattern, const std::string& replacement) {
  HTTPServer::replace(page, pattern, replacement.c_str());
}

// The fragment name of the document root in the request's language, or
// "" when the file is empty. Throws "Cannot open " + path when it is
// missing.
std::string fragment(const PageContext& context, const char* name) {
  std::unique_ptr<String> path(joinPath(context.documentRoot.c_str(), name));
  std::unique_ptr<String> text(context.languages->loadLocalized(path->cstr()));
  return text->cstr();
}

// A generated part and the marker it replaces.
struct Section {
  const char* marker;
  String text;
};
using Sections = std::vector<Section>;

// Step 2: the status sections, built now for the markers the page has.
// They go into the page after step 27 (insertSections): steps 3 to 27
// look for markers, fragments' tags and "@" variables, and the sections
// hold none of them (their outside text is escaped, "@" included), so
// the page comes out the same, while those steps do not have to search
// through the tens of kilobytes of a long history.
Sections statusPage(PageContext& context, StringBuffer* page) {
  if (Config::get()->getErrorLevel() >= 100 && context.reload != nullptr) context.reload();
  uint32_t number = g_statusPageCount.fetch_add(1) + 1;
  replace(page, "@STATUSNO@", std::to_string(number));
  // The store's figures are read without its lock (atomics).
  StoreFigures figures;
  const StoreFigures* store = nullptr;
  if (Store* s = Store::get()) {
    figures.openSessions = s->getOpenSessions();
    figures.sessionsTotal = s->getSessionsTotal();
    figures.sizeInKBytes = s->getSizeInKBytes();
    figures.maxSizeInKBytes = s->getMaxSizeInKBytes();
    store = &figures;
  }
  Sections sections;
  auto add = [&](const char* marker, String (*build)(const StoreFigures*)) {
    if (contains(page, marker)) sections.push_back({marker, build(store)});
  };
  add("<!-- connects -->", &StatusPage::connectsSection);
  add("<!-- sessions -->", [](const StoreFigures*) { return StatusPage::sessionsSection(); });
  add("<!-- statistics -->", [](const StoreFigures*) { return StatusPage::statisticsSection(); });
  add("<!-- store -->", &StatusPage::storeSection);
  add("<!-- writers -->", [](const StoreFigures*) { return StatusPage::writersSection(); });
  add("<!-- queue -->", [](const StoreFigures*) { return StatusPage::queueSection(); });
  add("<!-- health -->", [](const StoreFigures*) { return StatusPage::healthSection(); });
  add("<!-- chart -->", [](const StoreFigures*) { return discsPerDaySection(Env::get()->now()); });
  // While a job runs the page follows it by itself, unless the reader
  // chose an interval; the reloads end with the job.
  if (context.refreshInterval < 1 && StatusPage::jobRunning()) {
    context.refreshInterval = kBusyRefreshSeconds;
    context.refreshWhileBusy = true;
  }
  return sections;
}

// Every marker of sections replaced by its text, in one copy of the page
// (as replacing them one after the other would, since no text holds a
// marker).
void insertSections(const Sections& sections, StringBuffer* page) {
  if (sections.empty()) return;
  size_t size = static_cast<size_t>(page->length());
  for (const Section& section : sections) size += static_cast<size_t>(section.text.length());
  std::string out;
  out.reserve(size);
  const char* text = page->cstr();
  Log& log = Log::get();
  bool tracing = log.tracing("HTTPServer::replace");
  int from = 0;
  for (;;) {
    const Section* first = nullptr;
    int at = -1;
    for (const Section& section : sections) {
      int found = page->indexOf(section.marker, from);
      if (found >= 0 && (at < 0 || found < at)) {
        at = found;
        first = &section;
      }
    }
    if (first == nullptr) break;
    if (tracing) log.trace("HTTPServer::replace", "%s", first->marker);
    out.append(text + from, static_cast<size_t>(at - from));
    out.append(first->text.cstr(), static_cast<size_t>(first->text.length()));
    from = at + static_cast<int>(strlen(first->marker));
  }
  out.append(text + from, static_cast<size_t>(page->length() - from));
  StringBuffer* result = new StringBuffer(static_cast<int>(out.size()), 4096);
  result->append(out.data(), static_cast<int>(out.size()));
  page->take(result);
}

// A message built from a template: the template in the page's language,
// then the texts that fill it, escaped (they are paths, names and a tool's
// words). The translation runs here, before the arguments go in, so that
// nothing of theirs is read as a key.
std::string translatedProblem(const PageContext& context, const ProblemText& problem) {
  std::string text = htmlEscaped(problem.key.c_str());
  if (context.languages != nullptr) {
    StringBuffer translated(("<i18n>" + text + "</i18n>").c_str());
    translatePage(*context.languages, &translated);
    text = translated.cstr();
  }
  std::vector<std::string> escaped;
  for (const std::string& argument : problem.arguments) {
    escaped.push_back(htmlEscaped(argument.c_str()));
  }
  return ProblemText::fillPlaceholders(text, escaped);
}

// Step 15: the box that reports a set-up problem below the page header.
std::string problemBox(const PageContext& context) {
  Config* config = Config::get();
  String firstError(config->getFirstError());
  if (firstError.length() == 0) return "";
  bool error = config->getErrorLevel() >= 100;
  std::string link;
  if (context.uri.rfind("/config/error", 0) != 0) {
    String help(config->getFirstErrorHelp());
    const char* target = help.startsWith("/") || help.startsWith("http://")
                             ? help.cstr()
                             : "/config/error/help.html";
    link = std::string("&nbsp;&nbsp;<a href=\"") + target + "\"><i18n>Solve</i18n>...</a>";
  }
  // The problem's text may carry a tool's own words: shown as text. Its
  // fixed part (all of it, or what comes before ": ") is looked up in the
  // message files; a text they do not know shows as it is.
  // A message built from a template goes by its template (when the record
  // has not changed between the two reads).
  ProblemText problem = config->getFirstErrorText();
  std::string shown;
  if (!problem.key.empty() && problem.filled() == firstError.cstr()) {
    shown = translatedProblem(context, problem);
  } else {
    std::string text = htmlEscaped(firstError.cstr());
    size_t colon = text.find(": ");
    shown = colon == std::string::npos
                ? "<i18n>" + text + "</i18n>"
                : "<i18n>" + text.substr(0, colon) + "</i18n>" + text.substr(colon);
  }
  return std::string("<table bgcolor=") + (error ? "\"#FF8080\"" : "\"#FFFF80\"") +
         " cellspacing=5 width=\"100%\">\n" + "<tr><td><b><i18n>Server Configuration " +
         (error ? "Error" : "Warning") + "</i18n></b></td></tr>\n" + "<tr><td>" + shown + link +
         "</td></tr>\n" + "</table>\n<br>\n";
}

// Steps 13 to 16: the fragments, the refresh head, the style sheet and the
// problem box.
void frame(const PageContext& context, StringBuffer* page) {
  Config* config = Config::get();
  if (contains(page, "<head>")) {
    std::string head = fragment(context, "head");
    if (!head.empty()) replace(page, "<head>", head);
  }
  if (context.refreshInterval >= 1) {
    std::string interval = std::to_string(context.refreshInterval);
    std::string target = context.refreshWhileBusy ? "" : "?interval=" + interval;
    replace(page, "<head>",
            "<head>\n<meta http-equiv=\"Refresh\" content=\"" + interval +
                "; url=" + (context.encrypted ? "https" : "http") +
                "://@SERVER@:@PORT@/status.html" + target + "\">");
  }
  String css(config->getActiveValue("CSSFile"));
  replace(page, "href=\"/default.css\"", "href=\"" + escapedKeepingVariables(css.cstr()) + "\"");
  if (contains(page, "<body>")) {
    std::string header = fragment(context, "header");
    if (!header.empty()) replace(page, "<body>", header + problemBox(context));
  }
  if (contains(page, "</body>")) {
    std::string footer = fragment(context, "footer");
    if (!footer.empty()) replace(page, "</body>", footer);
  }
}

// A directory with exactly one '/' at its end.
std::string withSlash(const String& dir) {
  std::string text = dir.cstr();
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text + "/";
}

// The accepted languages as "de_AT, de, en".
std::string locales(const AcceptLanguage& languages) {
  std::string text;
  for (int i = 0; i < languages.getCount(); i++) {
    const AcceptLanguage::Entry& entry = languages.getEntry(i);
    if (i > 0) text += ", ";
    text += entry.language;
    if (entry.hasCountry()) text += std::string("_") + entry.country;
  }
  return text;
}

// Steps 17 to 27: the variables of every page.
void variables(PageContext& context, StringBuffer* page) {
  Config* config = Config::get();
  String author(config->getActiveValue("author"));
  String authorHome(config->getActiveValue("authorHome"));
  replace(page, "@AUTHOR@", htmlEscaped(author.cstr()));
  replace(page, "@AUTHORHOME@", htmlEscaped(authorHome.cstr()));
  if (contains(page, "@CONFIGDIR@")) {
    replace(page, "@CONFIGDIR@/", htmlEscaped(withSlash(config->getConfigDir()).c_str()));
  }
  String httpDir(config->getActiveValue("httpDir"));
  if (contains(page, "@HTTPDIR@")) {
    replace(page, "@HTTPDIR@/", htmlEscaped(withSlash(httpDir).c_str()));
  }
  String logo(config->getActiveValue("logoURL"));
  if (logo.length() > 0) {
    replace(
        page, "<!-- logo -->",
        "<img align=\"right\" src=\"" + escapedKeepingVariables(logo.cstr()) + "\" alt=\"Logo\">");
  }
  if (contains(page, "@LANGUAGE@")) {
    replace(page, "@LANGUAGE@", context.languages->chooseLanguage(httpDir.cstr()).cstr());
    replace(page, "@COUNTRY@", context.languages->getCountry().cstr());
  }
  replace(page, "@LOCALES@", locales(*context.languages));
  if (context.encrypted) {
    replace(page, "http://@SERVER@", "https://@SERVER@");
    // The command line a page suggests connects over TLS too.
    replace(page, "qvl --server @SERVER@", "qvl --server qvls://@SERVER@");
  }
  if (!context.serverName.empty()) {
    replace(page, "@SERVER@", htmlEscaped(context.serverName.c_str()));
  }
  replace(page, "@PORT@", std::to_string(static_cast<uint16_t>(config->getActiveInt("portNo"))));
  replace(page, "@PRODUCT@", kProgramName);
  String projectHome(config->getActiveValue("projectHome"));
  replace(page, "@PROJECTHOME@", htmlEscaped(projectHome.cstr()));
  replace(page, "@StringBufferExisting@", std::to_string(StringBuffer::existing()));
  replace(page, "@StringBufferNo@", std::to_string(StringBuffer::created()));
  replace(page, "@VERSION@", kProgramVersion);
}

std::string twoDigits(int value) {
  char text[16];
  snprintf(text, sizeof text, "%02d", value);
  return text;
}

// Steps 29 and 30, in local time.
void dateAndTime(StringBuffer* page) {
  bool date = contains(page, "<dd/>");
  bool time = contains(page, "<time/>");
  if (!date && !time) return;
  time_t now = Env::get()->now();
  struct tm t;
  localtime_r(&now, &t);
  if (date) {
    replace(page, "<yyyy/>", std::to_string(t.tm_year + 1900));
    replace(page, "<mm/>", twoDigits(t.tm_mon + 1));
    replace(page, "<dd/>", twoDigits(t.tm_mday));
  }
  if (time) {
    replace(page, "<time/>",
            twoDigits(t.tm_hour) + ":" + twoDigits(t.tm_min) + ":" + twoDigits(t.tm_sec));
  }
}

// Step 31: the one Latin-1 letter that the German texts need, in a page
// that declares UTF-8. Valid UTF-8 never holds the byte 0xF6.
void latin1OToUtf8(StringBuffer* page) {
  if (!contains(page, "utf-8")) return;
  const char latin1[] = {static_cast<char>(0xF6), '\0'};
  const char utf8[] = {static_cast<char>(0xC3), static_cast<char>(0xB6), '\0'};
  HTTPServer::replace(page, latin1, utf8);
}

}  // namespace

uint32_t statusPageCount() { return g_statusPageCount.load(); }

std::string escapedKeepingVariables(const char* text) {
  std::string escaped = htmlEscaped(text);
  std::string out;
  out.reserve(escaped.size());
  for (size_t at = 0;;) {
    size_t next = escaped.find("&#64;", at);
    out.append(escaped, at, next == std::string::npos ? std::string::npos : next - at);
    if (next == std::string::npos) return out;
    out += '@';
    at = next + 5;
  }
}

void processPage(PageContext& context, StringBuffer* page) {
  Config* config = Config::get();
  Sections sections;
  if (context.uri == "/about.html") {
    String about(StatusPage::aboutPage());
    page->take(new StringBuffer(about.cstr()));
  } else if (context.uri == "/status.html") {
    sections = statusPage(context, page);
  } else if (context.uri == "/config.html") {
    if (contains(page, "<!-- config -->")) {
      HTTPServer::replace(page, "<!-- config -->", config->configPage().cstr());
    }
  }
  bool configPage = context.configMode || context.uri.rfind("/config/", 0) == 0;
  if (configPage) processConfigPage(context, page);
  insertDirectoryListing(context, page);
  frame(context, page);
  variables(context, page);
  insertSections(sections, page);
  if (contains(page, "<i18n>")) translatePage(*context.languages, page);
  if (configPage) replaceAccountNames(page);
  dateAndTime(page);
  latin1OToUtf8(page);
  if (context.jnlp) insertJnlpArguments(context.peer.c_str(), page);
}
