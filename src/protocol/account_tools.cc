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

// A password line without its newline, wiped when it goes.
class PasswordLine {
 public:
  PasswordLine() = default;
  ~PasswordLine() { explicit_bzero(text_, sizeof text_); }
  PasswordLine(const PasswordLine&) = delete;
  PasswordLine& operator=(const PasswordLine&) = delete;

  enum Result { kRead, kNoInput, kTooLong };
  // Reads one line from standard input, echo off on a terminal.
  Result read() {
    EchoOff echoOff(fileno(stdin));
    if (fgets(text_, sizeof text_, stdin) == nullptr) return kNoInput;
    size_t n = strlen(text_);
    if (n > 0 && text_[n - 1] == '\n') {
      text_[n - 1] = '\0';
    } else if (!feof(stdin)) {
      return kTooLong;
    }
    return kRead;
  }
  const char* text() const { return text_; }

 private:
  // The line, its newline and the NUL.
  char text_[kMaxPasswordLength + 2] = {};
};

void printUsage(const char* program, bool add) {
  printf("Usage: %s <userid>\n", program);
  printf(add ? "Adds the account <userid> to %s; asks for its password twice.\n"
             : "Changes the password of the account <userid> in %s; asks for it twice.\n",
         kAccountsPath);
}

// Asks for the password with prompt and reads it into line; false (with
// the reason printed) when no password was given or it is too long.
bool askPassword(const char* prompt, const char* userID, PasswordLine* line) {
  printf(prompt, userID);
  fflush(stdout);
  switch (line->read()) {
    case PasswordLine::kRead:
      return true;
    case PasswordLine::kNoInput:
      printf("\nNo password given, nothing changed.\n");
      return false;
    case PasswordLine::kTooLong:
      printf("\nThe password is longer than %zu characters, nothing changed.\n",
             kMaxPasswordLength);
      return false;
  }
  return false;
}

int runTool(int argc, char** argv, bool add) {
  if (argc < 2) {
    printf("Usage: %s <userid>\n", argv[0]);
    return 1;
  }
  const char* userID = argv[1];
  if (strcmp(userID, "--help") == 0 || strcmp(userID, "-h") == 0) {
    printUsage(argv[0], add);
    return 0;
  }
  // The ID is written as one line of the file and read back as such.
  if (!isStorableID(userID)) {
    printf("Invalid user ID: it must be 1 to %zu characters without control characters.\n",
           kMaxUserIDLength);
    return 1;
  }
  try {
    Accounts accounts(kAccountsPath);
    // What makes the tool fail is said before anyone types a password.
    bool known = accounts.exists(userID);
    if (add && known) throw new Exception("ID already in use.");
    if (!add && !known) throw new Exception("Unknown user.");
    PasswordLine password;
    PasswordLine again;
    if (!askPassword(add ? "Enter password for %s: " : "Enter new password for %s: ", userID,
                     &password) ||
        !askPassword(add ? "Retype password for %s: " : "Retype new password for %s: ", userID,
                     &again)) {
      return 1;
    }
    if (strcmp(password.text(), again.text()) != 0) {
      printf("The passwords do not match, nothing changed.\n");
      return 1;
    }
    std::unique_ptr<String> hash(hashPassword(password.text()));
    if (add) {
      accounts.add(userID, hash->cstr(), "");
    } else if (!accounts.changePassword(userID, hash->cstr())) {
      // Taken away since the check above.
      throw new Exception("Unknown user.");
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
