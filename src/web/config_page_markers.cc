// SPDX-License-Identifier: GPL-2.0-or-later
// Steps 4 to 11 of the page processing: what only the configuration pages
// get (the pages below "/config/", and the support page shown in
// configuration mode).
#include <memory>
#include <string>

#include "config/config.h"
#include "config/writer_pages.h"
#include "core/html_text.h"
#include "core/path_text.h"
#include "log/log.h"
#include "net/http_post.h"
#include "web/health_tables.h"
#include "web/http_server.h"
#include "web/page_processing.h"
#include "writers/writer_health.h"

namespace {

// Item variables are names between two "@" less than this far apart; item
// markers end less than this far after the start of their "<!-- ".
constexpr int kVariableSpan = 40;
constexpr int kMarkerSpan = 48;

const char kMarkerOpen[] = "<!-- ";
const char kMarkerClose[] = " -->";

bool contains(const StringBuffer* page, const char* text) { return page->indexOf(text, 0) >= 0; }

// Replaces marker by the localized fragment name of the document root
// when the page has the marker and the fragment is not empty.
void insertFragment(const PageContext& context, StringBuffer* page, const char* marker,
                    const char* name) {
  if (!contains(page, marker)) return;
  std::unique_ptr<String> path(joinPath(context.documentRoot.c_str(), name));
  std::unique_ptr<String> text(context.languages->loadLocalized(path->cstr()));
  if (text->length() > 0) HTTPServer::replace(page, marker, text->cstr());
}

// Step 4: the help text with every command ("[" ... "]") in a grey box.
// The words between the commands are looked up in the message files (a
// text they do not know shows as it is); the commands stay as they are.
void insertHelp(StringBuffer* page) {
  if (!contains(page, "<!-- firstErrorHelp -->")) return;
  String help(Config::get()->getFirstErrorHelp());
  std::string boxed;
  std::string words;
  bool inCommand = false;
  auto endWords = [&] {
    bool blank = words.find_first_not_of(" \n\t") == std::string::npos;
    boxed += blank || inCommand ? words : "<i18n>" + words + "</i18n>";
    words.clear();
  };
  for (const char* c = help.cstr(); *c != '\0'; c++) {
    if (*c == '[') {
      endWords();
      inCommand = true;
      boxed += "\n<table bgcolor=#E0E0E0 cellpadding=10 width=\"100%\"><tr><td>\n";
    } else if (*c == ']') {
      endWords();
      inCommand = false;
      boxed += "\n</tr></td></table>\n";
    } else {
      words += *c;
    }
  }
  endWords();
  if (!boxed.empty()) HTTPServer::replace(page, "<!-- firstErrorHelp -->", boxed.c_str());
}

// Replaces length characters at at by text.
void replaceAt(StringBuffer* page, int at, int length, const std::string& text) {
  page->remove(at, at + length);
  page->insert(at, text.c_str(), 0, static_cast<int>(text.size()));
}

// Step 10: "@name@" of a configuration item becomes its value in the
// editor, escaped: after a rejected form these are the values the client
// typed.
void replaceItemVariables(StringBuffer* page) {
  Config* config = Config::get();
  Log& log = Log::get();
  for (int from = 0;;) {
    int first = page->indexOf("@", from);
    if (first < 0) return;
    int second = page->indexOf("@", first + 1);
    if (second < 0) return;
    from = second + 1;
    if (second - first >= kVariableSpan) continue;
    std::string name(page->cstr() + first + 1, static_cast<size_t>(second - first - 1));
    int index = config->find(name.c_str());
    std::string direct;
    if (index < 0 && config->getDirectSettingText(name.c_str(), &direct)) {
      // A setting kept outside the item table shows its value in effect.
      std::string escaped = htmlEscaped(direct.c_str());
      HTTPServer::replace(page, ("@" + name + "@").c_str(), escaped.c_str());
      from = first + static_cast<int>(escaped.size());
      continue;
    }
    if (index < 0) {
      log.trace("HTTPServer::serve", "replace error: %s does not exist", name.c_str());
      continue;
    }
    // The administration password never appears on a page.
    std::string escaped;
    if (!config->getName(index).equalsIgnoreCase("password")) {
      String value(config->getValueText(index, Config::Slot::kEditor));
      escaped = htmlEscaped(value.cstr());
      // The notification address may carry a token: host and path only.
      if (config->getName(index).equalsIgnoreCase("notifyURL") && value.length() > 0) {
        escaped = htmlEscaped(loggableURL(value.cstr()).c_str());
      }
    }
    HTTPServer::replace(page, ("@" + name + "@").c_str(), escaped.c_str());
    from = first + static_cast<int>(escaped.size());
  }
}

// The check box of a Boolean item and the hidden "off" field before it,
// which the form carries when the box is not ticked.
std::string checkBox(const std::string& name, bool checked) {
  return "<input type=\"hidden\" name=\"" + name + "\" value=\"off\">" +
         "<input type=\"checkbox\" name=\"" + name + "\" value=\"on\"" +
         (checked ? " checked=\"checked\"" : "") + "> " + name;
}

// What the item marker name becomes; false when it stays.
bool markerText(const std::string& name, std::string* text) {
  Config* config = Config::get();
  int index = config->find(name.c_str());
  if (index >= 0) {
    if (config->getType(index) != ItemType::kBoolean) return false;
    bool checked;
    if (config->getName(index).equalsIgnoreCase("useUTF8")) {
      // The box shows what the installed mkisofs can do.
      checked = config->getMkisofsUTF8();
      Log::get().write(5, EMPTY.append("mkisofsWithUTF8=")->append(checked ? 1 : 0));
    } else {
      checked = config->getEditorBoolean(name.c_str());
    }
    *text = checkBox(name, checked);
    return true;
  }
  const std::string suffix = "Error";
  if (name.size() <= suffix.size() ||
      name.compare(name.size() - suffix.size(), std::string::npos, suffix) != 0) {
    return false;
  }
  int item = config->find(name.substr(0, name.size() - suffix.size()).c_str());
  if (item < 0) return false;
  *text = config->getStatusText(item).cstr();
  return true;
}

// Step 11: "<!-- name -->" of a Boolean item becomes its check box, and
// "<!-- nameError -->" the note of the form handler on the item name.
void replaceItemMarkers(StringBuffer* page) {
  const int openLength = static_cast<int>(sizeof kMarkerOpen - 1);
  const int closeLength = static_cast<int>(sizeof kMarkerClose - 1);
  for (int from = 0;;) {
    int open = page->indexOf(kMarkerOpen, from);
    if (open < 0) return;
    int close = page->indexOf(kMarkerClose, open + openLength);
    if (close < 0) return;
    if (close - open >= kMarkerSpan) {
      from = open + openLength;
      continue;
    }
    std::string name(page->cstr() + open + openLength,
                     static_cast<size_t>(close - open - openLength));
    std::string text;
    if (markerText(name, &text)) {
      replaceAt(page, open, close + closeLength - open, text);
      from = open + static_cast<int>(text.size());
    } else {
      from = close + closeLength;
    }
  }
}

}  // namespace

void replaceAccountNames(StringBuffer* page) {
  Config* config = Config::get();
  HTTPServer::replace(page, "@GROUP@", htmlEscaped(config->getGroupName().cstr()).c_str());
  HTTPServer::replace(page, "@USER@", htmlEscaped(config->getUserName().cstr()).c_str());
}

void processConfigPage(PageContext& context, StringBuffer* page) {
  Config* config = Config::get();
  insertHelp(page);
  insertFragment(context, page, "<!-- menu -->", "config/menu");
  if (context.afterPost && contains(page, "<!-- log -->")) {
    // The log holds what clients sent (request targets, names): shown as
    // text, never as markup.
    std::unique_ptr<String> excerpt(Log::get().takeSupportLog());
    HTTPServer::replace(page, "<!-- log -->", htmlEscaped(excerpt->cstr()).c_str());
  }
  insertFragment(context, page, "<!-- writeBox -->", "config/writeBox");
  if (contains(page, "<!-- writers -->")) {
    HTTPServer::replace(page, "<!-- writers -->", writersTable(*config).cstr());
  }
  if (contains(page, "<!-- quarantine -->")) {
    HTTPServer::replace(page, "<!-- quarantine -->",
                        quarantineForms(WriterHealth::get().records()).c_str());
  }
  if (contains(page, "<!-- writersHead -->")) {
    HTTPServer::replace(page, "<!-- writersHead -->", writersTableHead().cstr());
  }
  replaceAccountNames(page);
  replaceItemVariables(page);
  replaceItemMarkers(page);
}
