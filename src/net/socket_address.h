// SPDX-License-Identifier: GPL-2.0-or-later
// Socket addresses as the daemon shows and takes them. A peer that reaches
// the dual-stack listening socket over IPv4 has an IPv4-mapped IPv6 address
// (::ffff:192.0.2.7); it is shown as the IPv4 address, so that logs,
// filters and access lines read the same whichever socket took the
// connection. Any thread.
#ifndef QVL_NET_SOCKET_ADDRESS_H_
#define QVL_NET_SOCKET_ADDRESS_H_

#include <sys/socket.h>

#include <string>

// The address of a socket address as text (IPv4 dotted, IPv6 without
// brackets, mapped IPv4 unmapped) and its port; false for other families.
bool addressText(const struct sockaddr_storage& address, std::string* text, int* port);
// The peer's (remote) and the local address of a connected socket; false
// when the system cannot tell.
bool peerAddressText(int fd, std::string* text, int* port);
bool localAddressText(int fd, std::string* text, int* port);

// Whether the address text (as addressText gives it) is a loopback
// address: 127.0.0.0/8 or ::1.
bool isLoopbackAddress(const char* text);

// The reply to a password, a password change, a new account or a
// configuration post that the item requireTLS refuses over a plain
// connection.
constexpr const char* kUseTlsMessage =
    "This server takes passwords only over TLS: connect with TLS (qvl --tls) and try again";

// What the item listenAddress names: an empty text (or "*") is every
// address of both families; otherwise a numeric IPv4 address or a numeric
// IPv6 address, with or without brackets. Host names are not looked up.
// Fills *address with the port; false when the text is none of these.
// *dualStack is true for every address (an IPv6 socket that also takes
// IPv4).
bool parseListenAddress(const char* text, int port, struct sockaddr_storage* address,
                        socklen_t* length, bool* dualStack);

#endif  // QVL_NET_SOCKET_ADDRESS_H_
