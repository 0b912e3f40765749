// SPDX-License-Identifier: GPL-2.0-or-later
#include "web/server_name.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

bool isPlainHostName(const char* host) {
  if (host == nullptr || *host == '\0') return false;
  for (const char* c = host; *c != '\0'; c++) {
    bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') ||
                 *c == '.' || *c == '-' || *c == '_';
    if (!plain) return false;
  }
  return true;
}

std::string serverNameFor(const char* host, int fd) {
  if (isPlainHostName(host)) return host;
  struct sockaddr_storage address;
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length) != 0) return "";
  char text[INET6_ADDRSTRLEN + 2];
  if (address.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const struct sockaddr_in*>(&address);
    if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) return text;
  } else if (address.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const struct sockaddr_in6*>(&address);
    if (inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text) != nullptr) {
      return std::string("[") + text + "]";
    }
  }
  return "";
}
