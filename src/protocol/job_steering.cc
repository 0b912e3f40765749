// SPDX-License-Identifier: GPL-2.0-or-later
// The polls of a running job: the client may steer the job, cancel it, or
// send its next command early.
#include <cstring>

#include "log/log.h"
#include "log/log_escape.h"
#include "protocol/job_engine.h"
#include "protocol/server.h"

// The polls have seen a whole line or the end: this read does not wait.
bool Server::readPendingLine() {
  if (inStream_ == nullptr || inStream_->readLine(lineBuffer_, kLineBufferSize) < 0) {
    Log::get().print(3, "fgets(..., inStream) == NULL");
    quit_ = 1;
    return false;
  }
  lineBuffer_[strcspn(lineBuffer_, "\r\n")] = '\0';
  return true;
}

bool Server::filterCancel(int timeoutMs, int wakeFd) {
  if (linePending_ != 0 || lost_.load()) return true;
  if (inStream_ == nullptr || !inStream_->lineReady(kLineBufferSize, timeoutMs, wakeFd)) {
    return false;
  }
  // Nobody is left to insert a disc or to wait for the result.
  if (!readPendingLine()) return true;
  // The words are split from a copy: a line that is not consumed runs later
  // as it came.
  char copy[kLineBufferSize];
  memcpy(copy, lineBuffer_, sizeof copy);
  char* words[kMaxCommandWords];
  int count = splitCommandLine(copy, words);
  const char* word = count > 0 ? words[0] : "";
  if (strcmp(word, "setBurnOffline") == 0) {
    offline_ = 1;
    options_.steer(&BurnOptions::burnOffline, 1);
    Log::get().print(3, "Server::filterCancel: setBurnOffline");
  } else if (strcmp(word, "setAcceptEmptyCD") == 0) {
    options_.steer(&BurnOptions::rejectEmptyCD, 0);
    loadWriterTray();
    Log::get().print(3, "Server::filterCancel: setAcceptEmptyCD");
  } else if (strcmp(word, "setAcceptKey") == 0 || strcmp(word, "setAcceptKey2") == 0) {
    const char* key = "default";
    if (count > 1) {
      decodeArgument(words[1], options_.protocolVersion, utf8Names_);
      key = words[1];
    }
    options_.steerAcceptKey(key);
    Log::get().print(3, "Server::filterCancel: setAcceptKey2");
  } else if (strcmp(word, "setAcceptMedium") == 0) {
    options_.steerMedium(mediumInWriter());
    loadWriterTray();
    Log::get().print(3, "Server::filterCancel: setAcceptMedium");
  } else if (strcmp(word, "setAcceptWithoutUserID") == 0) {
    options_.steer(&BurnOptions::rejectWithoutUserID, 0);
    loadWriterTray();
    Log::get().print(3, "Server::filterCancel: setAcceptWithoutUserID");
  } else {
    linePending_ = 1;
    return true;
  }
  // A consumed line leaves no key behind in the buffer.
  memset(lineBuffer_, 0, sizeof lineBuffer_);
  return false;
}

bool Server::isCommandCancelled() {
  if (linePending_ != 0 || inStream_ == nullptr || !inStream_->lineReady(kLineBufferSize, 0)) {
    return false;
  }
  // A client gone during a verification does not stop it.
  if (!readPendingLine()) return false;
  if (strlen(lineBuffer_) < 7) {
    // The line came unchecked: its control bytes are escaped.
    Log::get().write(
        5, appendForLog(EMPTY.append("* isCommandCancelled: <"), lineBuffer_)->append(">"));
  }
  if (strncmp(lineBuffer_, "cancel", 6) == 0) return true;
  linePending_ = 1;
  return false;
}

bool Server::isCancelPending() const {
  return linePending_ != 0 && strncmp(lineBuffer_, "cancel", 6) == 0;
}

int Server::jobPollFd() const {
  if (linePending_ != 0 || lost_.load() || quit_.load() != 0 || isOffline() ||
      inStream_ == nullptr || inStream_->atEnd()) {
    return -1;
  }
  return fd_;
}

// The tray is loaded and the medium type read by the writer code of the
// engine; without an engine no job runs and no writer is held.
void Server::loadWriterTray() {
  JobEngine* engine = JobEngine::get();
  if (engine != nullptr) engine->loadWriterTray(*this);
}

String* Server::mediumInWriter() {
  JobEngine* engine = JobEngine::get();
  if (engine == nullptr) return new String(options_.medium);
  return engine->mediumInWriter(*this);
}
