// SPDX-License-Identifier: GPL-2.0-or-later
#include "common/errno_text.h"

#include <cstring>

namespace qvl::tools {

std::string errnoText(int err) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not live in buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return text;
}

}  // namespace qvl::tools
