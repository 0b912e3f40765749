// SPDX-License-Identifier: GPL-2.0-or-later
// Turns an errno value into the text used in the companion programs'
// messages. The one place where error numbers become words.
#pragma once

#include <string>

namespace qvl::tools {

std::string errnoText(int err);

}  // namespace qvl::tools
