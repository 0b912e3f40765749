// SPDX-License-Identifier: GPL-2.0-or-later
// The server's part of a browser connection's opening handshake (the
// WebSocket upgrade): whether a client's key has the required form and the
// accept value that proves the server read it. Pure functions, any thread.
#ifndef QVL_NET_WEBSOCKET_HANDSHAKE_H_
#define QVL_NET_WEBSOCKET_HANDSHAKE_H_

#include <string>

namespace websocket {

// The only version of the framing spoken here.
constexpr int kVersion = 13;

// A key is 16 bytes in padded base64 (24 characters).
bool isClientKey(const std::string& key);
// The value of the answer's accept header for key: the base64 of the SHA-1
// of key followed by the framing's fixed identifier.
std::string acceptValue(const std::string& key);

}  // namespace websocket

#endif  // QVL_NET_WEBSOCKET_HANDSHAKE_H_
