// SPDX-License-Identifier: GPL-2.0-or-later
// The host name that pages and redirects use to link back to this server.
// Pure functions of their arguments and the socket; any thread.
#ifndef QVL_WEB_SERVER_NAME_H_
#define QVL_WEB_SERVER_NAME_H_

#include <string>

// Whether host is a plain host name or address: letters, digits, '.', '-'
// and '_' only, and not empty.
bool isPlainHostName(const char* host);

// The request's host when it is a plain host name; otherwise (no Host
// header, or one that no address can be made of) the address the
// connection fd was accepted on, or "" when that cannot be found.
std::string serverNameFor(const char* host, int fd);

#endif  // QVL_WEB_SERVER_NAME_H_
