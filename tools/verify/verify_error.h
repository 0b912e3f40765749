// SPDX-License-Identifier: GPL-2.0-or-later
// The exceptions of the verify programs. VerifyError ends a run that cannot
// go on (a source or disc that cannot be opened or read); its text becomes
// the program's last "error: " line. Cancelled ends a run whose cancel file
// was found. Both are caught once, in runVerifyCommand.
#pragma once

#include <stdexcept>
#include <string>

namespace qvl::tools {

class VerifyError : public std::runtime_error {
 public:
  explicit VerifyError(const std::string& what) : std::runtime_error(what) {}
};

class Cancelled : public std::runtime_error {
 public:
  Cancelled() : std::runtime_error("cancelled") {}
};

}  // namespace qvl::tools
