// SPDX-License-Identifier: GPL-2.0-or-later
// Path texts shared by every subsystem: the daemon joins a directory and a name
// as directory, "/" and name with the directory's trailing '/' characters
// removed first. Pure functions, callable from any thread; results are new
// heap Strings owned by the caller (not temporaries).
#ifndef QVL_CORE_PATH_TEXT_H_
#define QVL_CORE_PATH_TEXT_H_

#include "core/string.h"

// path without trailing '/' characters; a one-character path is kept.
String* stripTrailingSlashes(const char* path);

// dir (trailing '/' removed), "/" and name. A dir of only '/' gives "/name".
String* joinPath(const char* dir, const char* name);

// True when something exists at path (stat follows links).
bool pathExists(const char* path);

#endif  // QVL_CORE_PATH_TEXT_H_
