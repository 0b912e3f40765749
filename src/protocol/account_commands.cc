// SPDX-License-Identifier: GPL-2.0-or-later
// The account commands of the command protocol: login, changePassword and
// newAccount, against the accounts file or, for logins, PAM.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "config/config.h"
#include "core/env.h"
#include "core/exception.h"
#include "log/log.h"
#include "log/log_escape.h"
#include "net/socket_address.h"
#include "protocol/account_mail.h"
#include "protocol/accounts.h"
#include "protocol/decaying_counts.h"
#include "protocol/pam4qvlserver.h"
#include "protocol/password_hash.h"
#include "protocol/server.h"

namespace {

// Names of the daemon's own directories and files below the spool and
// log directories, which user IDs must not take.
const char* const kReservedIDs[] = {"CDinfos",  "archive",  "bin", "config",
                                    "connects", "lineStr",  "log", "projects",
                                    "root",     "sessions", "vlog"};

bool isReservedID(const char* id) {
  for (const char* reserved : kReservedIDs) {
    if (strcmp(id, reserved) == 0) return true;
  }
  return strstr(id, ".log") != nullptr || strstr(id, ".vlog") != nullptr;
}

// The ID as decoded from the command line, where escapes give any byte: a
// line break would add a line of its own to the accounts file.
bool isInvalidID(const char* id) {
  return strpbrk(id, "-:/\\") != nullptr || strstr(id, "..") != nullptr || !isStorableID(id);
}

// Failed logins a connection may make; the last one closes it.
constexpr int kMaxLoginFailures = 5;
// The wait after the n-th failed login is n times this, up to
// kMaxLoginDelayMs (milliseconds). n is the most failures of the
// connection, of its peer address and of the account tried.
constexpr int kLoginFailureDelayMs = 1000;
constexpr int kMaxLoginDelayMs = 30000;
// A peer's or an account's failures fall by one for each minute without a
// failure: the wait never keeps a user out for good.
constexpr int64_t kForgetLoginFailureMs = 60000;
// New accounts from one peer address: this many at once, and one more for
// every kForgetNewAccountMs after (three an hour).
constexpr int kMaxNewAccountsPerPeer = 3;
constexpr int64_t kForgetNewAccountMs = 20 * 60000;

// What the account commands count across connections, for one accounts
// file.
struct AccountLimits {
  explicit AccountLimits(const char* /*accountsFile*/) {}
  DecayingCounts peerFailures{kForgetLoginFailureMs, kMaxLoginDelayMs / kLoginFailureDelayMs};
  DecayingCounts accountFailures{kForgetLoginFailureMs, kMaxLoginDelayMs / kLoginFailureDelayMs};
  DecayingCounts newAccountsOfPeers{kForgetNewAccountMs, kMaxNewAccountsPerPeer};
};

// One T per accounts file, shared by all connections and never destroyed.
// The path is fixed at load; a test that loads another configuration gets
// the object of its own file.
template <typename T>
T& perAccountsFile() {
  static std::mutex mutex;
  static auto* all = new std::map<std::string, T*>();
  String path(Config::get()->getAccountsFile());
  std::lock_guard<std::mutex> lock(mutex);
  T*& object = (*all)[path.cstr()];
  if (object == nullptr) object = new T(path.cstr());
  return *object;
}

}  // namespace

Accounts& Server::sharedAccounts() {
  // Its mutex serialises the account work of all connections.
  return perAccountsFile<Accounts>();
}

std::string Server::accountEMail(const char* userID) { return sharedAccounts().eMailOf(userID); }

void Server::requireEncryptionForSecrets() const {
  if (encrypted_ || !Config::get()->getActiveBoolean("requireTLS")) return;
  // Loopback traffic never crosses a wire.
  if (isLoopbackAddress(peerName_.cstr())) return;
  throw new Exception(kUseTlsMessage);
}

void Server::cmdLogin(Command& command) {
  requireEncryptionForSecrets();
  if (options_.protocolVersion <= 2) {
    sendOK("LOGIN completed");
    return;
  }
  const char* user = command.argument(1);
  const char* password = command.argument(2);
  std::unique_ptr<String> hash;
  try {
    if (Config::get()->getActiveBoolean("PAM")) {
      PAM4QVLserver::check(user, password);
      hash.reset(hashPassword(password));
    } else {
      // A stored hash of the old fixed-salt form stays as it is until the
      // next password change: the old form compares only eight characters,
      // so the password typed here need not be the one the account was
      // made with, and a login never writes the accounts file.
      hash.reset(new String(sharedAccounts().check(user, password).c_str()));
    }
  } catch (Exception* e) {
    // One line per failure with the peer and the user, for an intrusion
    // filter that reads the log or the journal.
    String* line = EMPTY.append("login failed from ")
                       ->append(peerName_.length() > 0 ? peerName_.cstr() : "unknown")
                       ->append(" for user \"");
    line = appendForLog(line, user);
    line = appendForLog(line->append("\": "), e->getMessage());
    Log::get().writeAs(1, LogPriority::kWarning, line);
    // Guessing costs time: the reply to a failed login waits longer with
    // every failure, and a connection that keeps failing is closed after
    // its reply.
    loginFailures_++;
    AccountLimits& limits = perAccountsFile<AccountLimits>();
    int failures = std::max(loginFailures_, limits.accountFailures.add(user));
    // More connections give no more guesses: the peer's failures count too.
    if (peerName_.length() > 0) {
      failures = std::max(failures, limits.peerFailures.add(peerName_.cstr()));
    }
    Env::get()->sleepMillis(std::min(kLoginFailureDelayMs * failures, kMaxLoginDelayMs));
    if (loginFailures_ >= kMaxLoginFailures) quit_ = 1;
    throw;
  }
  userID_.assign(user);
  passwordHash_.assign(*hash);
  sendOK("LOGIN completed");
}

void Server::cmdChangePassword(Command& command) {
  requireEncryptionForSecrets();
  // The password as typed; it gets a new salt of its own.
  std::unique_ptr<String> hash(hashPassword(command.argument(1)));
  sharedAccounts().changePassword(userID_.cstr(), hash->cstr());
  sendOK();
}

void Server::cmdNewAccount(Command& command) {
  requireEncryptionForSecrets();
  Config* config = Config::get();
  if (config->getActiveBoolean("managedAccounts")) {
    throw new Exception("Ask the admin for an account!");
  }
  const char* id = command.argument(1);
  const char* eMail = command.argument(2);
  if (isReservedID(id)) throw new Exception("reserved user name");
  if (isInvalidID(id)) throw new Exception("invalid user name");
  if (!isSingleAddress(eMail) || !isStorableEMail(eMail)) {
    throw new Exception("invalid eMail address");
  }
  // Each new account sends a mail: a peer gets only a few an hour.
  if (peerName_.length() > 0 && !perAccountsFile<AccountLimits>().newAccountsOfPeers.addBelow(
                                    peerName_.cstr(), kMaxNewAccountsPerPeer)) {
    throw new Exception("Too many new accounts from your address, try again later.");
  }
  std::unique_ptr<String> password(randomPassword());
  std::unique_ptr<String> hash(hashPassword(password->cstr()));
  Accounts& accounts = sharedAccounts();
  accounts.add(id, hash->cstr(), eMail);
  String mailProgram(config->getActiveValue("mailPath"));
  bool mailed = mailPassword(mailProgram.cstr(), eMail, id, password->cstr());
  StringBuffer* letters = password->getBuffer();
  for (int i = 0; i < letters->length(); i++) letters->setCharAt(i, 'x');
  if (!mailed) {
    accounts.removeAdded(id, hash->cstr(), eMail);
    throw new Exception(EMPTY.append("Sending an eMail to ")->append(eMail)->append(" failed."));
  }
  sendOK("added");
}
