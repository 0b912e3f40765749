// SPDX-License-Identifier: GPL-2.0-or-later
// The configuration form: applying a submitted form to the items, the
// password check and change, and saving the file values into the
// configuration file.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/config_file_update.h"
#include "config/text_file.h"
#include "core/errno_text.h"
#include "core/exception.h"
#include "core/helpers.h"
#include "core/html_text.h"
#include "log/log.h"
#include "net/http_post.h"

namespace {

using ReadLock = std::shared_lock<std::shared_mutex>;
using WriteLock = std::unique_lock<std::shared_mutex>;

const char kInvalidPassword[] = "Invalid password";
const char kDoNotMatch[] = "Do not match";

// Form fields whose values are secrets: never logged.
bool isSecretField(const std::string& name) {
  return name == "password" || name == "newPassword" || name == "newPassword2" ||
         strcasecmp(name.c_str(), "notifyURL") == 0;
}

// Compares two secrets in a time that depends only on the longer length,
// never on where they first differ.
bool sameSecret(const char* a, const char* b) {
  size_t la = strlen(a);
  size_t lb = strlen(b);
  size_t n = la > lb ? la : lb;
  unsigned diff = la == lb ? 0 : 1;
  for (size_t i = 0; i < n; i++) {
    unsigned char ca = i < la ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char cb = i < lb ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned>(ca ^ cb);
  }
  return diff == 0;
}

struct FormField {
  std::string name;
  std::string value;
};

// Lines of name "=" value: line feeds and blanks before a name are
// skipped, the name ends at a line feed, blank or "=", blanks after it are
// skipped, and only a name followed by "=" counts; the value is the rest of
// the line.
std::vector<FormField> splitForm(const char* form) {
  std::vector<FormField> fields;
  const char* p = form;
  while (*p != '\0') {
    while (*p == '\n' || *p == ' ') p++;
    if (*p == '\0') break;
    const char* name = p;
    while (*p != '\0' && *p != '\n' && *p != ' ' && *p != '=') p++;
    std::string fieldName(name, static_cast<size_t>(p - name));
    while (*p == ' ') p++;
    if (*p != '=') {
      while (*p != '\0' && *p != '\n') p++;
      continue;
    }
    const char* value = ++p;
    while (*p != '\0' && *p != '\n') p++;
    fields.push_back({fieldName, std::string(value, static_cast<size_t>(p - value))});
  }
  return fields;
}

// The editor pages show the notification address without its user-info
// and query (it may carry a token); that text posted back leaves the
// address as it is.
bool isShownNotifyURL(const Config& config, const FormField& field) {
  if (strcasecmp(field.name.c_str(), "notifyURL") != 0) return false;
  String value(config.getValueText(config.getIndex("notifyURL"), Config::Slot::kEditor));
  return value.length() > 0 && field.value == loggableURL(value.cstr());
}

// The form for the trace "POST", with the secrets blotted out.
String* traceText(const std::vector<FormField>& fields) {
  String* text = EMPTY.append("");
  for (const FormField& f : fields) {
    text->append(f.name.c_str())->append("=");
    text->append(isSecretField(f.name) ? "***" : f.value.c_str())->append("\n");
  }
  return text;
}

// Settings that the reader keeps outside the item table and that the form
// may change; the reload takes them from the saved file.
enum class DirectKind { kInteger, kBoolean, kText };
struct DirectSetting {
  const char* name;
  DirectKind kind;
};
constexpr DirectSetting kDirectSettings[] = {
    {"imageOnTheFly", DirectKind::kBoolean},  {"laser", DirectKind::kBoolean},
    {"maxCopies", DirectKind::kInteger},      {"organization", DirectKind::kText},
    {"removeSessions", DirectKind::kBoolean}, {"statusPortNo", DirectKind::kInteger},
    {"waitForCD", DirectKind::kInteger},
};

const DirectSetting* findDirect(const char* name) {
  for (const DirectSetting& d : kDirectSettings) {
    if (strcasecmp(d.name, name) == 0) return &d;
  }
  return nullptr;
}

// The file line of a direct setting from a form value; throws "invalid
// boolean" or "invalid integer <v>" as for items. A text keeps no line
// feed (the form splitter already ends a value there).
SavedItem directLine(const DirectSetting& d, const std::string& value) {
  std::string text = value;
  if (d.kind == DirectKind::kBoolean) text = parseBoolean(value.c_str()) ? "on" : "off";
  if (d.kind == DirectKind::kInteger) text = std::to_string(parseInt(value.c_str()));
  return {d.name, std::string(d.name) + "=" + text};
}

void putDirect(std::vector<SavedItem>* lines, SavedItem line) {
  for (SavedItem& l : *lines) {
    if (l.name == line.name) {
      l = std::move(line);
      return;
    }
  }
  lines->push_back(std::move(line));
}

[[noreturn]] void rejectForm(Config* config, const char* message) {
  int index = config->getIndex("password");
  String note(EMPTY.append("<font color=\"#FF0000\">")->append(message)->append("</font>"));
  config->setStatusText(index, note.cstr());
  throw new Exception("%s", message);
}

}  // namespace

std::string Config::formField(const char* form, const char* name) {
  for (const FormField& f : splitForm(form)) {
    if (f.name == name) return f.value;
  }
  return "";
}

void Config::checkFormPassword(const char* form) {
  std::string typed = formField(form, "password");
  std::unique_ptr<String> stored(getPassword());
  if (stored == nullptr || !sameSecret(typed.c_str(), stored->cstr())) {
    rejectForm(this, kInvalidPassword);
  }
  setEditorValue("password", typed.c_str());
}

void Config::applyForm(const char* form) {
  std::vector<FormField> fields = splitForm(form);
  Log& log = Log::get();
  if (log.tracing("POST")) log.trace("POST", traceText(fields));

  bool changePassword = false;
  std::string newPassword;
  std::string newPassword2;
  std::vector<SavedItem> direct;
  for (const FormField& f : fields) {
    if (f.name == "newPassword" || f.name == "newPassword2") {
      (f.name == "newPassword" ? newPassword : newPassword2) = f.value;
      changePassword = true;
    } else if (isShownNotifyURL(*this, f)) {
      continue;
    } else if (find(f.name.c_str()) >= 0) {
      setEditorValue(f.name.c_str(), f.value.c_str());
    } else if (const DirectSetting* d = findDirect(f.name.c_str())) {
      putDirect(&direct, directLine(*d, f.value));
    }
  }

  String typed(getValueText(getIndex("password"), Slot::kEditor));
  std::unique_ptr<String> stored(getPassword());
  if (stored == nullptr || !sameSecret(typed.cstr(), stored->cstr())) {
    rejectForm(this, kInvalidPassword);
  }
  if (changePassword) {
    if (!sameSecret(newPassword.c_str(), newPassword2.c_str())) rejectForm(this, kDoNotMatch);
    writePassword(newPassword.c_str());
    setEditorValue("password", newPassword.c_str());
  }
  commitEditorValues();
  try {
    saveFileWith(direct);
  } catch (Exception* e) {
    // The administrator sees on the page that nothing was saved, and why.
    std::string why = e->getMessage();
    if (*e->getDetail() != '\0') why += std::string(": ") + e->getDetail();
    setStatusText(getIndex("password"),
                  ("<font color=\"#FF0000\">" + htmlEscaped(why.c_str()) + "</font>").c_str());
    throw;
  }
  setProblem(95, "Reload config pending", "Close all connections to QVLserver!");
}

void Config::commitEditorValues() {
  WriteLock lock(mutex_);
  for (int i = 0; i < itemCount_; i++) {
    ConfigItem* item = items_[i];
    // The typed administration password never reaches the file values.
    if (item->name.equals("password")) continue;
    item->copyValue(item->fileValue.get(), item->editorValue.get());
  }
}

void Config::resetEditorValuesAndNotes() {
  WriteLock lock(mutex_);
  for (int i = 0; i < itemCount_; i++) {
    ConfigItem* item = items_[i];
    item->copyValue(item->editorValue.get(), item->fileValue.get());
    item->statusText.assign("");
  }
}

bool Config::getDirectSettingText(const char* name, std::string* text) const {
  const DirectSetting* d = findDirect(name);
  if (d == nullptr) return false;
  std::string n = d->name;
  if (n == "imageOnTheFly") *text = getImageOnTheFly() ? "on" : "off";
  if (n == "laser") *text = getLaser() ? "on" : "off";
  if (n == "removeSessions") *text = getRemoveSessions() ? "on" : "off";
  if (n == "maxCopies") *text = std::to_string(getMaxCopies());
  if (n == "waitForCD") *text = std::to_string(getWaitForCD());
  if (n == "statusPortNo") *text = std::to_string(getStatusPortNo());
  if (n == "organization") *text = String(getOrganization()).cstr();
  return true;
}

void Config::saveFile() { saveFileWith({}); }

void Config::saveFileWith(const std::vector<SavedItem>& direct) {
  String path(getConfigFile());
  String text;
  if (!readTextFile(path.cstr(), &text)) {
    throw new Exception(EMPTY.append("Cannot open ")->append(&path));
  }
  std::vector<SavedItem> items;
  {
    ReadLock lock(mutex_);
    for (int i = 0; i < itemCount_; i++) {
      const ConfigItem* item = items_[i];
      if (item->name.equals("gracetime") || item->name.equals("password")) continue;
      String value(item->fileText(item->fileValue.get()));
      std::string line = std::string(item->name.cstr()) + "=" + value.cstr();
      items.push_back({item->name.cstr(), line});
    }
  }
  items.insert(items.end(), direct.begin(), direct.end());
  std::string updated =
      updateConfigText(std::string(text.cstr(), static_cast<size_t>(text.length())), items);
  // A full disk must not cut the file: it keeps its old text then.
  if (!replaceTextFile(path.cstr(), updated.data(), updated.size())) {
    String* why = EMPTY.append(errnoText(errno));
    throw new Exception(EMPTY.append("Cannot write ")->append(&path), why);
  }
}
