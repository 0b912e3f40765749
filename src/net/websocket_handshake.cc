// SPDX-License-Identifier: GPL-2.0-or-later
#include "net/websocket_handshake.h"

#include "core/base64.h"
#include "core/sha1.h"

namespace websocket {

namespace {

// Both functions are stateless; acceptValue does not itself check the key's form.
const char kAcceptSuffix[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

}  // namespace

bool isClientKey(const std::string& key) {
  std::string bytes;
  // Text length alone would not do: 24 characters can also decode to 17 or 18 bytes.
  return base64Decode(key, &bytes) && bytes.size() == 16;
}

std::string acceptValue(const std::string& key) {
  // The key is hashed as base64 text, not decoded.
  std::string text = key + kAcceptSuffix;
  Sha1 sha;
  sha.update(text.data(), text.size());
  uint8_t digest[Sha1::kDigestSize];
  sha.finish(digest);
  return base64Encode(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace websocket
