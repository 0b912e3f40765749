// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/errno_text.h"

#include <cstring>

const char* errnoText(int err) {
  thread_local char buffer[256];
  // GNU strerror_r may return a static text instead of filling the buffer.
  return strerror_r(err, buffer, sizeof buffer);
}
