// SPDX-License-Identifier: GPL-2.0-or-later
// TerminalRun starts a program on a pseudo-terminal (100 columns), as a
// person runs it: what it shows, typing, Ctrl-C as the terminal sends it.
// With kPipe the program writes into a pipe instead (standard output and
// error together, standard input /dev/null), as from a script, and can be
// followed while it runs all the same. The child is killed and collected
// when the object goes. Test-only.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace qvl::client {

class TerminalRun {
 public:
  enum Output { kTerminal, kPipe };

  explicit TerminalRun(const std::vector<std::string>& args, Output output = kTerminal) {
    struct winsize size = {24, 100, 0, 0};
    // Made before the fork: the child of a threaded test only execs.
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (output == kTerminal) {
      pid_ = forkpty(&master_, nullptr, nullptr, &size);
    } else {
      int fds[2];
      if (pipe2(fds, O_CLOEXEC) != 0) return;
      int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
      pid_ = fork();
      if (pid_ == 0) {
        dup2(null, 0);
        dup2(fds[1], 1);
        dup2(fds[1], 2);
      }
      close(fds[1]);
      close(null);
      master_ = fds[0];
    }
    if (pid_ == 0) {
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~TerminalRun() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  // Reads until the screen holds text (true) or timeoutMs of silence.
  bool waitFor(const std::string& text, int timeoutMs = 20000) {
    while (screen_.find(text) == std::string::npos) {
      struct pollfd p = {master_, POLLIN, 0};
      if (poll(&p, 1, timeoutMs) <= 0) return false;
      char block[4096];
      ssize_t n = read(master_, block, sizeof block);
      if (n <= 0) return false;
      screen_.append(block, static_cast<size_t>(n));
    }
    return true;
  }
  // Waits until the program has switched the terminal's echo off.
  bool echoOff() {
    for (int i = 0; i < 1000; i++) {
      struct termios t;
      if (tcgetattr(master_, &t) == 0 && (t.c_lflag & ECHO) == 0) return true;
      usleep(10000);
    }
    return false;
  }
  // Types text; "\x03" is Ctrl-C (terminal only).
  bool type(const std::string& text) {
    return write(master_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  // Reads to the end (or timeoutMs of silence) and returns the exit
  // status (-1 when killed). A program that has not ended timeoutMs after
  // that is killed: a test never waits on it without end.
  int finish(int timeoutMs = 60000) {
    waitFor("\x01never\x01", timeoutMs);
    int status = 0;
    pid_t ended = 0;
    for (int waited = 0; waited < timeoutMs && (ended = waitpid(pid_, &status, WNOHANG)) == 0;
         waited += 10) {
      usleep(10000);
    }
    if (ended != pid_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  const std::string& screen() const { return screen_; }
  // The lines the screen is left with, as a terminal shows them: a
  // carriage return goes back to the line's start, ESC [ K erases to its
  // end, the bell and the bold and normal modes show nothing.
  std::vector<std::string> lines() const {
    std::vector<std::string> out(1);
    size_t column = 0;
    for (size_t i = 0; i < screen_.size(); i++) {
      char c = screen_[i];
      std::string& line = out.back();
      if (c == '\r') {
        column = 0;
      } else if (c == '\n') {
        out.emplace_back();
        column = 0;
      } else if (c == '\a') {
      } else if (c == '\033' && i + 1 < screen_.size() && screen_[i + 1] == '[') {
        size_t end = screen_.find_first_of("Km", i + 2);
        if (end == std::string::npos) break;
        if (screen_[end] == 'K') line.erase(column);
        i = end;
      } else {
        if (column < line.size()) {
          line[column] = c;
        } else {
          line.push_back(c);
        }
        column++;
      }
    }
    if (out.back().empty()) out.pop_back();
    return out;
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  std::string screen_;
};

}  // namespace qvl::client
