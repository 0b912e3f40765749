// SPDX-License-Identifier: GPL-2.0-or-later
// The browser client's way into the command protocol: a GET of
// kWebSocketTarget that asks to upgrade the connection to the WebSocket
// framing. These functions judge such a request and build the answer; the
// HTTP server sends it and then carries the command connection over the
// frames (net/websocket_relay.h).
//
// A page may open the connection only from the site it asks: the Origin
// header must name the host and port of the Host header, so that a page of
// another site cannot use a browser that is logged in here. Pure
// functions, any thread.
#ifndef QVL_WEB_WEBSOCKET_UPGRADE_H_
#define QVL_WEB_WEBSOCKET_UPGRADE_H_

#include <string>

#include "web/http_request.h"

inline constexpr char kWebSocketTarget[] = "/Quorvelin/connect";

// A GET of kWebSocketTarget with an Upgrade header: the server answers it
// with checkWebSocketUpgrade's verdict, never as a file.
bool isWebSocketUpgrade(const HTTPRequest& request);

// 0 when the upgrade may go ahead; otherwise the status of the refusal:
// 403 when the Origin is missing or names another site than the Host, 400
// for a handshake that is not one (Upgrade other than "websocket", no
// "Upgrade" in Connection, a key that is not 16 bytes of base64, no
// version), and 426 for a version other than 13 (the refusal names
// the version spoken here).
int checkWebSocketUpgrade(const HTTPRequest& request);

// The head of the 101 answer for the request's key (the only answer of
// the HTTP side with an HTTP/1.1 status line).
std::string webSocketAnswer(const HTTPRequest& request);

// Host and port of a Host header value, lower case, ":80" and ":443"
// dropped; and of an Origin value (an http or https address, its default
// port dropped), "" for anything else. Values as HTTPRequest keeps them
// (words joined by blanks).
std::string hostAuthority(const std::string& hostValue);
std::string originAuthority(const std::string& originValue);

#endif  // QVL_WEB_WEBSOCKET_UPGRADE_H_
