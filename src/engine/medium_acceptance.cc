// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/medium_acceptance.h"

#include <strings.h>

#include <cstring>
#include <memory>
#include <string>

#include "cdtools/medium_checks.h"
#include "config/config.h"
#include "core/string.h"
#include "dvdtools/dvd_media_info.h"
#include "log/log.h"
#include "protocol/server.h"
#include "writers/writer_state.h"

namespace {

void log5(String* text) { Log::get().write(5, text); }

// The user ID of a medium identification "Key: <id>, ...": the text after
// the first ": " up to the first ", ". False without the prefix.
bool userIdOf(const std::string& mediumId, std::string& id) {
  if (mediumId.compare(0, 5, "Key: ") != 0) return false;
  size_t start = mediumId.find(": ") + 2;
  size_t end = mediumId.find(", ", start);
  id = mediumId.substr(start, end == std::string::npos ? std::string::npos : end - start);
  return true;
}

bool equalsIgnoreCase(const std::string& a, const char* b) {
  return strlen(b) == a.size() && strncasecmp(a.c_str(), b, a.size()) == 0;
}

// Refuses the disc: numbered reply code with text (already safe to send),
// eject, false.
bool refuse(Server& connection, int code, int logLevel, const std::string& text) {
  connection.sendNumbered(code, logLevel, "%s", text.c_str());
  eject(connection);
  return false;
}

// The check with write protection on: the disc's user ID decides.
bool writeProtectionAllows(Server& connection, WriterState& w) {
  BurnOptions& options = connection.getOptions();
  log5(EMPTY.append("ServerPro::isMediumOK()"));
  connection.sendLine("HINT", "Medium detected. Reading TOC...");
  readTOC(connection);
  if (w.disc.status.load() == 1) {
    log5(EMPTY.append("medium is blank"));
    if (options.steered(&BurnOptions::rejectEmptyCD))
      return refuse(connection, 902, 5, "medium is blank -> eject");
    return true;
  }
  log5(EMPTY.append("Medium not empty. Reading user ID..."));
  connection.sendLine("HINT", "Medium not empty. Reading user ID...");
  readISOHeader(connection);
  std::unique_ptr<String> mediumId(w.disc.mediumId.get());
  std::string id;
  if (!userIdOf(mediumId->cstr(), id)) {
    log5(EMPTY.append("medium has no user ID"));
    if (options.steered(&BurnOptions::rejectWithoutUserID))
      return refuse(connection, 904, 5, "no user ID -> eject");
    return true;
  }
  // The job's own key never reaches the log: an ID equal to it is not
  // logged either (903 is not logged for the same reason).
  connection.sendNumbered(903, 10, "%s", id.c_str());
  std::unique_ptr<String> acceptKey(options.copyAcceptKey());
  if (equalsIgnoreCase(id, acceptKey->cstr())) {
    log5(EMPTY.append("medium has the job's user ID"));
    return true;
  }
  log5(EMPTY.append("medium has user ID \"")->append(id.c_str())->append("\""));
  log5(EMPTY.append("user ID \"")->append(id.c_str())->append("\" != the job's accept key"));
  return refuse(connection, 905, 5, "invalid user ID \"" + id + "\" -> eject");
}

}  // namespace

bool isMediumOK(Server& connection) {
  int index = findWriter();
  WriterState& w = writerStates()[index];
  Config* config = Config::get();
  BurnOptions& options = connection.getOptions();
  if (config->getActiveBoolean("DVDSupport")) readDVDMediumType(connection);
  std::unique_ptr<String> medium(options.copyMedium());
  if (medium->length() > 0 && !w.disc.mediumType.equals(medium->cstr())) {
    std::unique_ptr<String> found(w.disc.mediumType.get());
    return refuse(connection, 901, 5,
                  std::string(medium->cstr()) + " expected, " + found->cstr() + " found -> eject");
  }
  // A BD-R in random recording takes no sessions: whatever the job asked
  // for, it is refused like a wrong medium.
  if (w.disc.mediumType.equals("BD-R RRM")) {
    return refuse(connection, 901, 5, "BD-R RRM is not supported -> eject");
  }
  if (config->getActiveBoolean("writeProtection")) return writeProtectionAllows(connection, w);
  log5(EMPTY.append("Server::isMediumOK()"));
  if (!options.steered(&BurnOptions::rejectWithoutUserID)) return true;
  readTOC(connection);
  if (w.disc.status.load() == 1) return true;
  log5(EMPTY.append("not empty -> eject"));
  connection.sendLine("HINT", "not empty -> eject");
  eject(connection);
  return false;
}
