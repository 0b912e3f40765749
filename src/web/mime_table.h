// SPDX-License-Identifier: GPL-2.0-or-later
// MimeTable is a MIME table text ("mime.types") parsed once into a map
// from extension to type, answering exactly as mimeTypeFor does on the
// text, without scanning the text for every file served.
//
// configuredMimeType is the lookup the daemon installs for HTTPResponse:
// it keeps one table made from the configuration's text and makes a new
// one when the configuration has read "mime.types" again. A table is
// immutable; any thread may look up in it. configuredMimeType may be
// called from any thread.
#ifndef QVL_WEB_MIME_TABLE_H_
#define QVL_WEB_MIME_TABLE_H_

#include <string>
#include <unordered_map>

#include "core/string.h"

class MimeTable {
 public:
  explicit MimeTable(const char* text);

  MimeTable(const MimeTable&) = delete;
  MimeTable& operator=(const MimeTable&) = delete;

  // The same answer as mimeTypeFor(text, fileName): a new String owned by
  // the caller (delete it).
  String* typeFor(const char* fileName) const;

 private:
  std::string text_;
  // Every word that stands after a blank or tab on a line that is not a
  // comment, mapped to the first word of the first such line.
  std::unordered_map<std::string, std::string> types_;
};

// The content type of fileName by the configuration's MIME table; a new
// String owned by the caller.
String* configuredMimeType(const char* fileName);

#endif  // QVL_WEB_MIME_TABLE_H_
