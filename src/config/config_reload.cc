// SPDX-License-Identifier: GPL-2.0-or-later
// Config::reload: rereads the configuration and checks, one after the
// other, everything the daemon needs; the first failure becomes the
// configuration's problem of level 100.
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

#include "config/access_checks.h"
#include "config/check_failure.h"
#include "config/config.h"
#include "config/reload_checks.h"
#include "config/runtime_settings.h"
#include "config/tls_setup.h"
#include "core/exception.h"
#include "core/log_sink.h"
#include "net/http_post.h"

namespace {

bool exists(const String& path) {
  struct stat st;
  return stat(path.cstr(), &st) == 0;
}

// The active value of every item, for the log; the password as asterisks,
// the notification address without its user-info and query.
String* itemLine(const Config& config, int index) {
  String name(config.getName(index));
  String value(config.getValueText(index, Config::Slot::kActive));
  String* line = EMPTY.append('"')->append(&name)->append("\" \"");
  if (name.equals("password")) {
    for (int i = 0; i < value.length(); i++) line->append('*');
  } else if (name.equals("notifyURL") && value.length() > 0) {
    // The address may carry a token: host and path only.
    line->append(loggableURL(value.cstr()).c_str());
  } else {
    line->append(&value);
  }
  return line->append('"');
}

}  // namespace

void Config::reload() {
  std::lock_guard<std::mutex> serial(reloadLock_);
  writeLog(1, LogPriority::kNotice, EMPTY.append("Config::reload() started"));
  clearProblemForReload();
  recordSystem(*this);
  readMimeTypes();
  try {
    readFiles();
  } catch (Exception* e) {
    writeLog(2, EMPTY.append(&e->message));
    delete e;
  }
  logItems();
  // TLS comes and goes with its own files; a problem with them is a note,
  // whatever the other checks find.
  reloadTls(*this);
  try {
    checkIdentity();
    checkDirectories();
    checkExternalTools(*this);
    activateFileValues();
    applyRuntimeSettings(*this);
    uid_t uid = getUid();
    if (uid != 0) {
      String user(getUserName());
      checkAccessRights(*this, uid, getGid(), user.cstr());
    }
    runFurtherChecks(*this);
  } catch (Exception* e) {
    writeLog(1, EMPTY.append("reload(): ")->append(&e->message));
    if (auto* failure = dynamic_cast<CheckFailure*>(e)) {
      setProblem(100, failure->text(), e->getDetail());
    } else {
      setProblem(100, e->getMessage(), e->getDetail());
    }
    delete e;
    return;
  } catch (const char* text) {
    // A few older places throw a plain text.
    writeLog(1, EMPTY.append("Catched: ")->append(text));
    setProblem(100, text, "");
    return;
  }
  activateFileValues();
  resetEditorValues();
  applyRuntimeSettings(*this);
}

void Config::logItems() const {
  // Items are added only by the reload itself, so the count holds.
  int count = getItemCount();
  for (int i = 0; i < count; i++) writeLog(5, itemLine(*this, i));
}

void Config::checkIdentity() const {
  uid_t euid = geteuid();
  if (euid != getUid() || getegid() != getGid()) {
    String user(getUserName());
    String group(getGroupName());
    failCheck(ProblemText{kProblemCannotSetUser, {user.cstr(), group.cstr()}},
              EMPTY.append("Restart ")
                  ->append("QVLserver")
                  ->append(" as root by")
                  ->append(" [")
                  ->append("/etc/init.d")
                  ->append("/QVLserver restart]"));
  }
  writeLog(5, EMPTY.append("Config::reload(): geteuid() = ")->append(static_cast<long long>(euid)));
}

void Config::checkDirectories() const {
  for (const char* item : {"logDir", "projectsDir", "spoolDir"}) {
    String path(getActiveValue(item));
    if (!exists(path)) {
      failCheck(ProblemText{kProblemDirectoryMissing, {item, path.cstr()}}, "");
    }
    writeLog(5, EMPTY.append("Config::reload(): ")->append(item)->append(" = ")->append(&path));
  }
}
