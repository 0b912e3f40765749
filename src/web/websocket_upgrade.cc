// SPDX-License-Identifier: GPL-2.0-or-later
#include "web/websocket_upgrade.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "core/version.h"
#include "net/websocket_handshake.h"

namespace {

// value without the blanks between its words, lower case.
std::string compact(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c != ' ') out += static_cast<char>(tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

std::string withoutPort(const std::string& authority, const char* port) {
  size_t n = strlen(port);
  if (authority.size() > n && authority.compare(authority.size() - n, n, port) == 0) {
    return authority.substr(0, authority.size() - n);
  }
  return authority;
}

// Whether the comma-separated list value holds token (case ignored).
bool hasToken(const std::string* value, const char* token) {
  if (value == nullptr) return false;
  size_t start = 0;
  while (start <= value->size()) {
    size_t end = value->find_first_of(", ", start);
    if (end == std::string::npos) end = value->size();
    if (end > start && strncasecmp(value->c_str() + start, token, end - start) == 0 &&
        strlen(token) == end - start) {
      return true;
    }
    start = end + 1;
  }
  return false;
}

bool isPort(const std::string& text) {
  if (text.empty() || text.size() > 5) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A host name or address in brackets, then at most one ":" and a port.
bool isValidAuthority(const std::string& authority) {
  size_t hostEnd;
  if (!authority.empty() && authority[0] == '[') {
    hostEnd = authority.find(']');
    if (hostEnd == std::string::npos) return false;
    for (size_t i = 1; i < hostEnd; i++) {
      if (!isxdigit(static_cast<unsigned char>(authority[i])) && authority[i] != ':' &&
          authority[i] != '.') {
        return false;
      }
    }
    hostEnd++;
  } else {
    hostEnd = authority.find(':');
    if (hostEnd == std::string::npos) hostEnd = authority.size();
    if (hostEnd == 0) return false;
    for (size_t i = 0; i < hostEnd; i++) {
      char c = authority[i];
      if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return false;
    }
  }
  if (hostEnd == authority.size()) return true;
  return authority[hostEnd] == ':' && isPort(authority.substr(hostEnd + 1));
}

}  // namespace

std::string hostAuthority(const std::string& hostValue) {
  std::string authority = compact(hostValue);
  if (!isValidAuthority(authority)) return "";
  return withoutPort(withoutPort(authority, ":80"), ":443");
}

std::string originAuthority(const std::string& originValue) {
  std::string address = compact(originValue);
  const char* port;
  size_t from;
  if (address.compare(0, 7, "http://") == 0) {
    port = ":80";
    from = 7;
  } else if (address.compare(0, 8, "https://") == 0) {
    port = ":443";
    from = 8;
  } else {
    return "";
  }
  std::string authority = address.substr(from);
  // An origin is scheme, host and port alone; a path is not part of it.
  if (authority.find('/') != std::string::npos) return "";
  if (!isValidAuthority(authority)) return "";
  return withoutPort(authority, port);
}

bool isWebSocketUpgrade(const HTTPRequest& request) {
  return request.isMethod("GET") && request.getUri().equals(kWebSocketTarget) &&
         request.getHeader("Upgrade") != nullptr;
}

int checkWebSocketUpgrade(const HTTPRequest& request) {
  const std::string* origin = request.getHeader("Origin");
  const std::string* host = request.getHeader("Host");
  if (origin == nullptr || host == nullptr) return 403;
  std::string site = originAuthority(*origin);
  if (site.empty() || site != hostAuthority(*host)) return 403;
  if (!hasToken(request.getHeader("Upgrade"), "websocket")) return 400;
  if (!hasToken(request.getHeader("Connection"), "upgrade")) return 400;
  const std::string* key = request.getHeader("Sec-WebSocket-Key");
  if (key == nullptr || !websocket::isClientKey(*key)) return 400;
  const std::string* version = request.getHeader("Sec-WebSocket-Version");
  if (version == nullptr) return 400;
  if (*version != std::to_string(websocket::kVersion)) return 426;
  return 0;
}

std::string webSocketAnswer(const HTTPRequest& request) {
  const std::string* key = request.getHeader("Sec-WebSocket-Key");
  return std::string("HTTP/1.1 101 Switching Protocols\r\n") +
         "Upgrade: websocket\r\nConnection: Upgrade\r\n" +
         "Sec-WebSocket-Accept: " + websocket::acceptValue(key != nullptr ? *key : "") + "\r\n" +
         "Server: " + kProgramName + "/" + kProgramVersion + "\r\n\r\n";
}
