// SPDX-License-Identifier: GPL-2.0-or-later
// The content type of a file name, looked up in the text of a MIME table
// ("mime.types": a type, blanks or tabs, then the extensions that map to
// it, one type per line). The configuration keeps the table text and
// serialises its replacement with the lookups; this function only reads
// the text it is given and may be called from any thread.
#ifndef QVL_WEB_MIME_TYPES_H_
#define QVL_WEB_MIME_TYPES_H_

#include "core/string.h"

// The type of the first line that lists the extension of fileName (the
// text after its last '.', the whole name when it has none) as a word of
// its own, after a blank or tab; "application/octet-stream" when no line
// does and for a name ending in '.'. Lines starting with '#' are comments
// and never match. The search is case-sensitive. Returns a new String
// owned by the caller (delete it).
String* mimeTypeFor(const char* mimeTypesText, const char* fileName);

#endif  // QVL_WEB_MIME_TYPES_H_
