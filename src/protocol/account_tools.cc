// SPDX-License-Identifier: GPL-2.0-or-later
#include "protocol/account_tools.h"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "core/exception.h"
#include "protocol/accounts.h"
#include "protocol/password_hash.h"

namespace {

// Turns echo off on a terminal for its lifetime, so the password is not
// shown while it is typed. Piped input is left alone.
class EchoOff {
 public:
  explicit EchoOff(int fd) : fd_(fd), active_(false) {
    if (!isatty(fd) || tcgetattr(fd, &saved_) != 0) return;
    struct termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    active_ = tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
  }
  ~EchoOff() {
    if (!active_) return;
    tcsetattr(fd_, TCSAFLUSH, &saved_);
    // The Enter that ended the line was not echoed either.
    fputs("\n", stdout);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  int fd_;
  bool active_;
  struct termios saved_;
};

// Reads the password line into a 20-byte buffer and cuts the last
// character read: normally the newline; on a line of more than 18
// characters the last kept character, the rest of the line being ignored.
// Returns false when input ends before any character.
bool readPassword(char (&password)[20]) {
  EchoOff echoOff(fileno(stdin));
  if (fgets(password, sizeof password, stdin) == nullptr) return false;
  size_t n = strlen(password);
  if (n > 0) password[n - 1] = '\0';
  return true;
}

int runTool(int argc, char** argv, bool add) {
  if (argc < 2) {
    printf("Usage: %s <userid>\n", argv[0]);
    return 1;
  }
  const char* userID = argv[1];
  // The ID is written as one line of the file and read back as such.
  if (!isStorableID(userID)) {
    printf("Invalid user ID: it must be 1 to %zu characters without control characters.\n",
           kMaxUserIDLength);
    return 1;
  }
  printf(add ? "Enter password for %s: " : "Enter new password for %s: ", userID);
  fflush(stdout);
  char password[20];
  if (!readPassword(password)) {
    printf("\nNo password given, nothing changed.\n");
    return 1;
  }
  try {
    Accounts accounts(kAccountsPath);
    std::unique_ptr<String> hash(hashPassword(password));
    memset(password, 0, sizeof password);
    if (add) {
      accounts.add(userID, hash->cstr(), "");
    } else {
      if (!accounts.changePassword(userID, hash->cstr())) {
        printf("Unknown user.\n");
        return 1;
      }
    }
  } catch (Exception* e) {
    printf("%s\n", e->getMessage());
    delete e;
    return 1;
  }
  return 0;
}

}  // namespace

int runPasswordTool(int argc, char** argv) { return runTool(argc, argv, false); }

int runAddUserTool(int argc, char** argv) { return runTool(argc, argv, true); }
