// SPDX-License-Identifier: GPL-2.0-or-later
// The checks made before the client's start pages are served: a page
// that needs a client archive or a version marker which the installation
// lacks is replaced by the page that explains what is missing. No state;
// any thread.
#ifndef QVL_WEB_CLIENT_PAGES_H_
#define QVL_WEB_CLIENT_PAGES_H_

#include "core/string.h"

// The target to serve instead of uri (an ".html" target) below the
// document directory httpDir, or null when uri stays. New String owned by
// the caller.
//  - "/Quorvelin/4netscape.html" becomes "/Quorvelin/4netscape/swing.html"
//    without "Quorvelin/4netscape/swing.jar";
//  - that page and targets ending "/4KVT.html", "/4pluginIE.html",
//    "/4pluginRSA.html" become "/Quorvelin/4pluginRSA/info.html" unless
//    "Quorvelin/4pluginRSA/Quorvelin.jar" and a version marker
//    "Quorvelin/4pluginRSA/version-" + version (cut to five characters
//    when it has six), optionally followed by one letter a to z, exist.
String* clientPageTarget(const char* httpDir, const char* uri);

#endif  // QVL_WEB_CLIENT_PAGES_H_
