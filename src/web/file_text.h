// SPDX-License-Identifier: GPL-2.0-or-later
// Reading a whole regular file into a String, for pages, fragments and
// message files of the document directory. No state; any thread.
#ifndef QVL_WEB_FILE_TEXT_H_
#define QVL_WEB_FILE_TEXT_H_

#include "core/path_text.h"  // pathExists
#include "core/string.h"

// The content of the regular file at path as a new String owned by the
// caller (delete it), or null when path cannot be opened or is not a
// regular file.
String* readFileText(const char* path);

#endif  // QVL_WEB_FILE_TEXT_H_
