// Whole-file reading and writing of the small text files beside the
// configuration (configuration file, password, greeting, waiting text,
// mime.types). Any thread; no state is kept.
#ifndef QVL_CONFIG_TEXT_FILE_H_
#define QVL_CONFIG_TEXT_FILE_H_

#include <sys/types.h>

#include "core/string.h"

// Who a written file is given to.
struct FileOwner {
  uid_t uid;
  gid_t gid;
};

// Appends the whole content of the regular file at path to out. False when
// it cannot be opened or read (errno tells why).
bool readTextFile(const char* path, String* out);

// Creates or truncates path (a new file gets mode; with exactMode an
// existing one is set to mode too), writes length bytes of text and, when
// owner is not null, gives the file to owner. A link at path is not
// followed: the daemon writes these files as root at start-up into a
// directory its user may write. False on any failure (errno tells why);
// a failing change of owner is no failure.
bool writeTextFile(const char* path, const char* text, int length, mode_t mode, bool exactMode,
                   const FileOwner* owner);

// True when path does not exist or is an empty file.
bool isMissingOrEmpty(const char* path);

#endif  // QVL_CONFIG_TEXT_FILE_H_
