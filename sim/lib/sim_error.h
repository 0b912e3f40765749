// SPDX-License-Identifier: GPL-2.0-or-later
// SimError is the one exception of the virtual drive tools: a message that
// the tool prints in its own error form before it exits unsuccessfully.
#pragma once

#include <stdexcept>
#include <string>

namespace qvl::sim {

class SimError : public std::runtime_error {
 public:
  explicit SimError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace qvl::sim
