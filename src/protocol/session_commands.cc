// SPDX-License-Identifier: GPL-2.0-or-later
// The session commands: opening, closing and looking at the upload
// sessions of the spool store.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/env.h"
#include "core/exception.h"
#include "log/log.h"
#include "protocol/argument_codec.h"
#include "protocol/server.h"
#include "store/session.h"
#include "store/store.h"

namespace {

// Sessions listSessions shows at most.
constexpr int kMaxListedSessions = 100;

Store& store() {
  Store* s = Store::get();
  if (s == nullptr) throw new Exception("Cannot get session directory.");
  return *s;
}

}  // namespace

bool Server::isLoggedIn() const { return !passwordHash_.equals("unknown"); }

std::string Server::sessionOwner() const {
  return isLoggedIn() ? std::string(userID_.cstr()) : ":" + std::string(userID_.cstr());
}

void Server::openUploadSession(Command& command, bool create) {
  bool named = command.argumentCount() >= 1;
  char number[16];
  snprintf(number, sizeof number, "%04d", connectionNo_);
  // Anonymous clients get a session named by their connection, whatever
  // they asked for.
  std::string name = named && isLoggedIn() ? command.argument(1) : number;
  closeOpenSession();
  session_ = store().createSession(*this, name.c_str(), sessionOwner().c_str(), create);
  try {
    // A replaced temporary session goes (one that another connection
    // holds open stays).
    if (temporarySession_ != nullptr && !temporarySession_->equals(session_->getDirName())) {
      removeTemporarySession();
    }
    if ((!isLoggedIn() || !named) && temporarySession_ == nullptr) {
      temporarySession_ = new String(session_->getDirName());
    }
    if (!create) {
      sendLine("HINT", "files %d", session_->getFiles());
      sendLine("HINT", "tracks %d", session_->getTracks());
    }
  } catch (Exception*) {
    closeOpenSession();
    throw;
  }
  options_.reset();
  if (named) BurnOptions::assignCut(options_.volumeID, command.argument(1));
  sendOK();
  sessionStart_ = Env::get()->now();
}

void Server::cmdNewSession(Command& command) { openUploadSession(command, true); }

void Server::cmdOpenSession(Command& command) { openUploadSession(command, false); }

void Server::cmdCloseSession(Command&) {
  closeOpenSession();
  sendOK();
}

void Server::cmdGetSessionInfo(Command& command) {
  SessionInfo info = store().sessionInfo(sessionOwner().c_str(), command.argument(1));
  sendLine("HINT", "files %d", info.files);
  sendLine("HINT", "tracks %d", info.tracks);
  sendOK();
}

void Server::cmdListSessions(Command&) {
  std::vector<std::string> names;
  store().listSessions(sessionOwner().c_str(), names, kMaxListedSessions);
  for (const std::string& name : names) {
    std::unique_ptr<String> shown(encodeName(name.c_str()));
    sendLine("HINT", "%s", shown->cstr());
  }
  sendOK();
}
