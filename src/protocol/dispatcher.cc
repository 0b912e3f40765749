// SPDX-License-Identifier: GPL-2.0-or-later
// Reading, checking, logging and dispatching one command line.
#include <cstring>
#include <memory>
#include <string>

#include "config/config.h"
#include "core/env.h"
#include "core/exception.h"
#include "log/log.h"
#include "log/log_escape.h"
#include "protocol/line_dump.h"
#include "protocol/server.h"

namespace {

bool isOneOf(const char* name, std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (strcmp(name, n) == 0) return true;
  }
  return false;
}

// The commands a client may send before it has logged in when anonymous
// use is off.
bool allowedAnonymously(const char* name) {
  return isOneOf(name, {"client", "login", "newAccount", "setProtocol", "system", "user", "vm"});
}

// The words a project records instead of running them.
bool isProjectWord(const char* name) {
  return isOneOf(name, {"add", "boot", "medium", "mkdir", "mv", "rm", "type"});
}

}  // namespace

void Server::readAndExecute() {
  if (linePending_ != 0) {
    linePending_ = 0;
  } else {
    // A silent client holds one of the few connections: after idleTimeout
    // minutes without a command it is let go (no job runs meanwhile: jobs
    // run inside a command).
    int minutes = Config::get()->getActiveInt("idleTimeout");
    int64_t deadline =
        minutes > 0 ? Env::get()->monotonicMillis() + minutes * 60000LL : CommandInput::kNoDeadline;
    // A connection that has not become a user has its own, shorter time.
    bool loginWait = !user_ && loginDeadlineMs_ < deadline;
    if (loginWait) deadline = loginDeadlineMs_;
    int n = inStream_ == nullptr ? -1 : inStream_->readLine(lineBuffer_, kLineBufferSize, deadline);
    if (n == CommandInput::kTimedOut) {
      Log::get().write(2, loginWait ? EMPTY.append("no login in time: connection closed")
                                    : EMPTY.append("no command for ")
                                          ->append(minutes)
                                          ->append(" minutes: connection closed"));
      quit_ = 1;
      return;
    }
    if (n < 0) {
      Log::get().print(3, "fgets(..., inStream) == NULL");
      quit_ = 1;
      return;
    }
  }
  // The data that follows an upload command is under the same rule: a
  // client silent for idleTimeout minutes in the middle of it is let go.
  int silence = Config::get()->getActiveInt("idleTimeout");
  if (inStream_ != nullptr) {
    inStream_->setSilenceLimitMs(silence > 0 ? silence * 60000LL : CommandInput::kNoDeadline);
  }
  if (!lineIsClean()) {
    openCommands_++;
    sendERR("command contains control-characters");
    quit_ = 1;
    return;
  }
  try {
    execute();
  } catch (Exception* e) {
    upload_.discardRest();
    // The place goes back before the refusal is sent: a client told that
    // its login failed may find the place taken otherwise.
    giveBackPlaceOfFailedLogin();
    sendERRText(e->getMessage());
    // The message may carry decoded arguments of the client.
    Log::get().write(1, appendForLog(EMPTY.append("exception: "), e->getMessage()));
    delete e;
  } catch (const char* text) {
    upload_.discardRest();
    giveBackPlaceOfFailedLogin();
    sendERRText(text);
    Log::get().write(1, appendForLog(EMPTY.append("msg: "), text));
  }
  // A login that leaves the connection logged out without an exception
  // (the old protocols' login only answers) gives the place back too.
  giveBackPlaceOfFailedLogin();
  // Whatever the command did not read of its data is no command line.
  upload_.discardRest();
  if (inStream_ != nullptr && inStream_->fellSilent() && quit_.load() == 0) {
    Log::get().write(
        2, EMPTY.append("no data for ")->append(silence)->append(" minutes: connection closed"));
    quit_ = 1;
  }
}

bool Server::lineIsClean() {
  lineBuffer_[kLineBufferSize - 1] = '\0';
  size_t n = strcspn(lineBuffer_, "\r\n");
  lineBuffer_[n] = '\0';
  for (size_t i = 0; i < n; i++) {
    unsigned char c = static_cast<unsigned char>(lineBuffer_[i]);
    // Tab, vertical tab and form feed separate words like blanks.
    if (c < 32 && c != '\t' && c != '\v' && c != '\f') return false;
  }
  return true;
}

void Server::execute() {
  openCommands_++;
  // The line as read, for the log and a project (lineIsClean ended it
  // with a NUL); a copy of its length, not a buffer's, so that the stack
  // of a connection thread stays shallow.
  std::string line(lineBuffer_);
  Command command;
  char* words[kMaxCommandWords];
  command.words = splitCommandLine(lineBuffer_, words);
  for (int i = 0; i < command.words; i++) {
    if (i > 0) decodeArgument(words[i], options_.protocolVersion, utf8Names_);
    command.word[i] = words[i];
  }
  announceUpload(command);
  const char* name = command.words > 0 ? command.name() : "";
  logCommand(command, line.c_str());
  bool anonymous = Config::get()->getActiveBoolean("anonymousUse");
  // The connection becomes a user with its login (anonymously with its
  // first command), when there is room for one more.
  if (!user_ && (anonymous || strcmp(name, "login") == 0) && !becomeUser()) {
    sendERR("%d users (the maximum) are already connected",
            Config::get()->getActiveInt("maxOpenConnections"));
    quit_ = 1;
    return;
  }
  if (passwordHash_.equals("unknown") && !allowedAnonymously(name) && !anonymous) {
    throw new Exception("Anonymous use is not permitted.");
  }
  if (recordProjectLine(name, line.c_str())) return;
  if (command.words == 0) throw new Exception("empty command");
  runCommand(command, line.c_str());
}

void Server::logCommand(Command& command, const char* line) {
  const char* name = command.words > 0 ? command.name() : "";
  if (strcmp(name, "login") == 0 || strcmp(name, "changePassword") == 0) {
    String* text = EMPTY.append(name);
    if (name[0] == 'l') text = appendForLog(text->append(" "), command.argument(1));
    Log::get().write(2, text->append(" xxxx"));
    protectSecret(command, name[0] == 'l' ? 2 : 1);
  } else if (isOneOf(name, {"setAcceptKey", "setAcceptKey2", "setWriteProtection"})) {
    Log::get().write(3, EMPTY.append(name)->append(" xxxx"));
    // A key typed with a blank comes as several words (and gets the usage
    // error): none of them stays behind in the buffer.
    for (int i = 1; i < command.words; i++) protectSecret(command, i);
  } else if (strncmp(name, "putFile", 7) == 0 || strcmp(name, "mkdir") == 0) {
    Log::get().printf4("command: <%s>", line);
  } else {
    Log::get().printf3("command: <%s>", line);
  }
}

// A password or key never stays in the line buffer (whose whole content an
// unknown-command dump writes to a file): the word moves into the Command.
void Server::protectSecret(Command& command, int index) {
  if (index >= command.words) return;
  char* word = const_cast<char*>(command.word[index]);
  String* kept = new String(word);
  command.replaceWord(index, kept);
  memset(word, 'x', strlen(word));
}

bool Server::recordProjectLine(const char* name, const char* line) {
  if (projectFile_ == nullptr) return false;
  if (isProjectWord(name)) {
    // The file grows only by what the user's projects may hold.
    int64_t length = static_cast<int64_t>(strlen(line)) + 1;
    if (projectBytes_ + length > kMaxProjectBytes) throw new Exception("project too big");
    projectBytes_ += length;
    fputs(line, projectFile_);
    fputc('\n', projectFile_);
    fflush(projectFile_);
    sendOK();
    return true;
  }
  if (strcmp(name, "list") != 0) closeProjectFile();
  return false;
}

void Server::runCommand(Command& command, const char* line) {
  const CommandRow* row = findCommand(command.name());
  if (row == nullptr) {
    String dir(Config::get()->getActiveValue("logDir"));
    if (saveLineStr(dir.cstr(), lineBuffer_, kLineBufferSize) == LineDump::kFolderFull &&
        !lineDumpRefused_) {
      // Beyond the folder's limit the line only goes to the log, and only
      // once for the connection.
      lineDumpRefused_ = true;
      Log::get().write(1, appendForLog(EMPTY.append("saveLineStr(): ")
                                           ->append(kMaxLineDumps)
                                           ->append(" dumps kept already, line not saved: <"),
                                       line)
                              ->append(">"));
    }
    throw new Exception("unknown command");
  }
  command.row = row;
  if (row->needs == Needs::kLogin && passwordHash_.equals("unknown")) {
    throw new Exception("Not logged in.");
  }
  if (row->needs == Needs::kSession && session_ == nullptr) {
    throw new Exception("no open session");
  }
  int count = command.argumentCount();
  if (row->wrongArguments != nullptr && (count < row->minArguments || count > row->maxArguments)) {
    command.wrongArguments();
  }
  (this->*(row->handler))(command);
}
