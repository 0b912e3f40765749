// SPDX-License-Identifier: GPL-2.0-or-later
#include "cdtools/medium_checks.h"

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "cdtools/cdrecord.h"
#include "config/config.h"
#include "core/env.h"
#include "core/exception.h"
#include "core/scan_fields.h"
#include "log/log.h"
#include "process/cdrecord_commands.h"
#include "protocol/server.h"
#include "writers/medium_type.h"
#include "writers/writer_state.h"

namespace {

// Inquiries of noDisc.
constexpr int kMaxDiscAttempts = 20;
// Waits of noDisc before it asks again (milliseconds).
constexpr int kEmptyTrayWaitMs = 1000;
constexpr int kBecomingReadyWaitMs = 2000;

using LineHandler = std::function<void(const char*)>;

// Starts tool (its lines copied to the connection's next tool log file
// when withLogFile), hands every line to onLine and returns the result.
int runTool(Server& connection, Process& tool, bool withLogFile, const LineHandler& onLine = {}) {
  if (withLogFile) {
    std::unique_ptr<String> name(connection.toolLogFileName());
    tool.setLogFile(name->cstr());
  }
  tool.logArgs();
  tool.start(nullptr, false);
  for (const char* line; (line = tool.readLine(kInquirySilenceSeconds)) != nullptr;) {
    if (onLine) onLine(line);
  }
  return tool.getResult();
}

bool startsWith(const char* line, const char* prefix) {
  return strncmp(line, prefix, strlen(prefix)) == 0;
}

void log5(String* text) { Log::get().write(5, text); }

// The medium identification of an ISO header line: at most
// kMaxMediumIdLength characters, control characters as blanks (it is sent
// to the client and logged).
std::string mediumIdOf(const char* text) {
  std::string id;
  for (const char* p = text; *p != '\0' && id.size() < kMaxMediumIdLength; p++) {
    unsigned char c = static_cast<unsigned char>(*p);
    id += c < 0x20 || c == 0x7f ? ' ' : *p;
  }
  return id;
}

}  // namespace

bool noDisc(Server& connection, bool mayEject) {
  int index = findWriter();
  Log& log = Log::get();
  const char* trace = "Server::noDisc()";
  for (int attempt = 0; attempt < kMaxDiscAttempts; attempt++) {
    Cdrecord inquiry(index, nullptr);
    CdrecordCommands::inquiry(inquiry, true);
    int result = runTool(connection, inquiry, true);
    log.trace(trace, "1 %d", result);
    if (result == 0 && inquiry.unitReady()) return false;
    log.trace(trace, "2");
    if (inquiry.mediumNotPresent() && inquiry.trayClosed()) {
      if (attempt == 0) {
        log.trace(trace, "5");
        Env::get()->sleepMillis(kEmptyTrayWaitMs);
        continue;
      }
      // An open tray invites the user to insert a disc.
      if (mayEject) eject(connection);
    }
    log.trace(trace, "3");
    if (!inquiry.becomingReady()) return true;
    log.trace(trace, "4");
    Env::get()->sleepMillis(kBecomingReadyWaitMs);
  }
  return true;
}

void readATIP(Server& connection) {
  int index = findWriter();
  Cdrecord atip(index, &writerStates()[index].disc);
  CdrecordCommands::atip(atip);
  runTool(connection, atip, true);
}

void readMsinfo(Server& connection) {
  int index = findWriter();
  DiscInfo& disc = writerStates()[index].disc;
  Cdrecord msinfo(index, &disc);
  CdrecordCommands::msinfo(msinfo);
  int figures[2] = {0, 0};
  int count = -1;
  runTool(connection, msinfo, true, [&](const char* line) {
    if (count < 0) count = scanFields(line, "%d,%d", figures, 2);
  });
  if (count != 2) figures[0] = figures[1] = 0;
  disc.lastSessionStart = figures[0];
  disc.nextWritable = figures[1];
  // A session cannot start after the next writable block, nor before the
  // disc.
  if (figures[0] > figures[1] || figures[0] < 0) throw new Exception("invalid session offset");
  connection.sendLine("HINT", "msinfo %d %d", figures[0], figures[1]);
}

void readMultiSessionFigures(Server& connection) {
  const DiscInfo& disc = writerStates()[findWriter()].disc;
  if ((disc.lastSessionStart < 0 || disc.nextWritable < 0) && disc.mediumType.startsWith("CD-R") &&
      disc.status != 1) {
    readMsinfo(connection);
  }
}

void readTOC(Server& connection) {
  int index = findWriter();
  WriterState& w = writerStates()[index];
  log5(EMPTY.append("ServerPro::readTOC() start"));
  w.disc.lastSessionStart = -1;
  bool empty = true;
  Cdrecord toc(index, &w.disc);
  CdrecordCommands::toc(toc);
  runTool(connection, toc, true, [&](const char* line) {
    if (startsWith(line, "track:")) {
      empty = false;
      int f[2];
      // The lead-out line has no track number and changes nothing.
      if (scanFields(line, "track: %d lba: %d", f, 2) == 2 && f[1] >= 0) {
        w.disc.lastSessionStart = f[1];
      }
    } else if (startsWith(line, "Driver flags") && strstr(line + 1, "BURNFREE") != nullptr) {
      w.burnFreeCapable = true;
    }
  });
  // The media information of the DVD tools sets the status of DVD and BD.
  if (!isDvdToolMedium(w.disc.mediumType)) w.disc.status = empty ? 1 : 0;
  log5(EMPTY.append("ServerPro::readTOC() isBlank = ")->append(empty ? 1 : 0));
}

void readISOHeader(Server& connection) {
  int index = findWriter();
  DiscInfo& disc = writerStates()[index].disc;
  log5(EMPTY.append("Server::readISOHeader() start"));
  WriterInfo writer = Config::get()->getWriters().get(index);
  Process verify(Config::get()->getToolPath("verify").cstr());
  verify.addArg("-readISOHeader");
  verify.addArg("%d", disc.lastSessionStart.load());
  verify.addArg("%s", writer.rawDevice.cstr());
  // A disc whose header cannot be read has no identification: never the
  // one of the disc checked before.
  disc.mediumId.set("");
  static const char kPrefix[] = "preparer ID = ";
  runTool(connection, verify, false, [&](const char* line) {
    if (startsWith(line, kPrefix)) disc.mediumId.set(mediumIdOf(line + strlen(kPrefix)).c_str());
  });
  log5(EMPTY.append("Server::readISOHeader() end"));
}

void eject(Server& connection) {
  int index = findWriter();
  Cdrecord inquiry(index, nullptr);
  CdrecordCommands::inquiry(inquiry, true);
  runTool(connection, inquiry, true);
  if (inquiry.noMediumTrayOpen()) return;
  Cdrecord ejection(index, nullptr);
  CdrecordCommands::eject(ejection);
  runTool(connection, ejection, true);
}

void loadTray(Server& connection) {
  int index = findWriter();
  Cdrecord load(index, nullptr);
  CdrecordCommands::load(load);
  runTool(connection, load, true);
}
