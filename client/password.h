// SPDX-License-Identifier: GPL-2.0-or-later
// Where the login password comes from, in this order: the first line of
// standard input (--password-stdin), the first line of the file given with
// --password-file, the environment variable QVL_PASSWORD, the password
// file of the user's settings, or a prompt on the controlling terminal
// with echo off. A password file may be read by its owner alone. The
// password is never printed and never handed to another program. Secret
// wipes a text when it goes.
#pragma once

#include <optional>
#include <string>

namespace qvl::client {

// A text that is overwritten with zeros when it is destroyed.
class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string text) : text_(std::move(text)) {}
  ~Secret();
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  Secret(Secret&& other) noexcept : text_(std::move(other.text_)) {}

  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

// Overwrites text with zeros (not optimised away).
void wipe(std::string& text);

struct PasswordSources {
  bool standardInput = false;               // --password-stdin
  std::optional<std::string> file;          // --password-file
  const char* environment = nullptr;        // $QVL_PASSWORD, null when unset
  std::optional<std::string> settingsFile;  // password-file of the settings
};

// The password for user at where. Throws UsageError when a password file
// cannot be read or others may read it, or standard input gives no line;
// InterruptedError when Ctrl-C ends the prompt; ConnectionError when
// there is no terminal to ask on or nothing was typed.
Secret obtainPassword(const std::string& user, const std::string& where,
                      const PasswordSources& sources);

}  // namespace qvl::client
