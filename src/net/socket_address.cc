// SPDX-License-Identifier: GPL-2.0-or-later
#include "net/socket_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

// Turns socket addresses into numeric text and back, with no name lookups. peerAddressText and
// localAddressText ask the system about one end of a descriptor and pass the answer to
// addressText, which does the formatting; parseListenAddress goes the other way, from text to a
// filled address. The functions share no state and report failure through their bool result.
bool addressText(const struct sockaddr_storage& address, std::string* text, int* port) {
  char buffer[INET6_ADDRSTRLEN];
  if (address.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const struct sockaddr_in*>(&address);
    if (inet_ntop(AF_INET, &in->sin_addr, buffer, sizeof buffer) == nullptr) return false;
    *port = ntohs(in->sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const struct sockaddr_in6*>(&address);
    *port = ntohs(in6->sin6_port);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      // The last four bytes are the IPv4 address.
      if (inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], buffer, sizeof buffer) == nullptr) {
        return false;
      }
    } else if (inet_ntop(AF_INET6, &in6->sin6_addr, buffer, sizeof buffer) == nullptr) {
      return false;
    }
  } else {
    return false;
  }
  // Reached only after a conversion succeeded, so a false result leaves *text as it was.
  text->assign(buffer);
  return true;
}

bool peerAddressText(int fd, std::string* text, int* port) {
  struct sockaddr_storage address = {};
  socklen_t length = sizeof address;
  if (getpeername(fd, reinterpret_cast<struct sockaddr*>(&address), &length) != 0) return false;
  return addressText(address, text, port);
}

bool localAddressText(int fd, std::string* text, int* port) {
  struct sockaddr_storage address = {};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length) != 0) return false;
  return addressText(address, text, port);
}

bool parseListenAddress(const char* text, int port, struct sockaddr_storage* address,
                        socklen_t* length, bool* dualStack) {
  *address = {};
  *dualStack = false;
  // port must lie in 0 to 65535: the cast keeps only the low 16 bits.
  uint16_t networkPort = htons(static_cast<uint16_t>(port));
  if (text[0] == '\0' || strcmp(text, "*") == 0) {
    auto* in6 = reinterpret_cast<struct sockaddr_in6*>(address);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_any;
    in6->sin6_port = networkPort;
    *length = sizeof *in6;
    *dualStack = true;
    return true;
  }
  auto* in = reinterpret_cast<struct sockaddr_in*>(address);
  // inet_pton wants all four numbers, so "1.2.3" fails here and goes on to the IPv6 attempt.
  if (inet_pton(AF_INET, text, &in->sin_addr) == 1) {
    in->sin_family = AF_INET;
    in->sin_port = networkPort;
    *length = sizeof *in;
    return true;
  }
  std::string bare(text);
  // "[::1]" becomes "::1"; "[]" is too short to strip, keeps its brackets and is refused by
  // inet_pton below.
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') {
    bare = bare.substr(1, bare.size() - 2);
  }
  auto* in6 = reinterpret_cast<struct sockaddr_in6*>(address);
  if (inet_pton(AF_INET6, bare.c_str(), &in6->sin6_addr) == 1) {
    in6->sin6_family = AF_INET6;
    in6->sin6_port = networkPort;
    *length = sizeof *in6;
    return true;
  }
  *address = {};
  return false;
}

bool isLoopbackAddress(const char* text) {
  struct in_addr v4;
  if (inet_pton(AF_INET, text, &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  struct in6_addr v6;
  return inet_pton(AF_INET6, text, &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}
