// SPDX-License-Identifier: GPL-2.0-or-later
// The errors that end a qvl run, each with the exit status it gives: 1 when
// a job failed (the daemon's text is the message), 2 for a command line or
// local input that cannot work, 3 when the daemon cannot be reached or
// refuses the login, 130 (128 + SIGINT, as shells count it) when Ctrl-C
// ended the run. Thrown by value and caught once, in main.
#pragma once

#include <stdexcept>
#include <string>

namespace qvl::client {

enum class ExitStatus : int {
  kSuccess = 0,
  kJobFailed = 1,
  kUsage = 2,
  kConnection = 3,
  kInterrupted = 130,
};

class ClientError : public std::runtime_error {
 public:
  ClientError(ExitStatus status, const std::string& message)
      : std::runtime_error(message), status_(status) {}
  ExitStatus status() const { return status_; }

 private:
  ExitStatus status_;
};

// A command line or local input that cannot work (exit status 2).
class UsageError : public ClientError {
 public:
  explicit UsageError(const std::string& message) : ClientError(ExitStatus::kUsage, message) {}
};

// The daemon cannot be reached, the line was lost or the login refused
// (exit status 3).
class ConnectionError : public ClientError {
 public:
  explicit ConnectionError(const std::string& message)
      : ClientError(ExitStatus::kConnection, message) {}
};

// A command or job that the daemon answered with ERR (exit status 1).
class JobError : public ClientError {
 public:
  explicit JobError(const std::string& message) : ClientError(ExitStatus::kJobFailed, message) {}
};

// Ctrl-C ended the run, after the cancel where a job was running (exit
// status 130).
class InterruptedError : public ClientError {
 public:
  explicit InterruptedError(const std::string& message)
      : ClientError(ExitStatus::kInterrupted, message) {}
};

}  // namespace qvl::client
