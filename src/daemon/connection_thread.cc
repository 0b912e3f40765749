// SPDX-License-Identifier: GPL-2.0-or-later
#include "daemon/connection_thread.h"

#include <sys/socket.h>

#include <atomic>
#include <memory>

#include "core/exception.h"
#include "log/log.h"
#include "log/log_escape.h"
#include "net/tls_context.h"
#include "net/tls_relay.h"
#include "web/http_server.h"

namespace {

std::atomic<int> g_browserWaitMs{kBrowserWaitMs};

// The first byte of a TLS handshake record (a client's hello).
constexpr unsigned char kTlsHandshakeRecord = 0x16;

// Whether the peer's first byte, already waiting, opens a TLS handshake.
// Nothing is taken from the connection.
bool startsTls(Socket* socket) {
  if (socket->getInputStream()->buffered() > 0) return false;
  unsigned char first = 0;
  ssize_t n = recv(socket->getFd(), &first, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 1 && first == kTlsHandshakeRecord;
}

// A peer that speaks first is a browser, or with TLS on a TLS peer when
// its first byte opens a handshake; a silent one is a command client.
void serveSocket(Socket* socket, bool tlsAllowed);

// The handshake, then the decrypted stream served as a plain connection
// under the peer's own address.
void serveTls(Socket* socket, std::shared_ptr<TlsContext> context) {
  String peer(socket->getPeerName());
  TlsRelay relay(socket->getFd(), std::move(context));
  Log::get().write(3, EMPTY.append("TLS connection from ")
                          ->append(&peer)
                          ->append(" (")
                          ->append(relay.protocol().c_str())
                          ->append(')'));
  {
    Socket plain(relay.releasePlainFd());
    plain.setRelayedPeer(peer.cstr(), true);
    serveSocket(&plain, false);
  }
  relay.finish();
}

void serveSocket(Socket* socket, bool tlsAllowed) {
  if (!socket->getInputStream()->available(g_browserWaitMs.load())) {
    serveCommandClient(socket, nullptr, 0);
    return;
  }
  if (tlsAllowed) {
    std::shared_ptr<TlsContext> context = TlsContext::active();
    if (context != nullptr && startsTls(socket)) {
      serveTls(socket, std::move(context));
      return;
    }
  }
  serveBrowser(socket);
}

}  // namespace

void setBrowserWaitMs(int ms) { g_browserWaitMs.store(ms > 0 ? ms : kBrowserWaitMs); }

void serveConnection(Socket* socket) {
  std::unique_ptr<Socket> owned(socket);
  try {
    serveSocket(socket, true);
  } catch (Exception* e) {
    // Messages quote what the peer sent (a target, a header value).
    Log::get().write(1, appendForLog(EMPTY.append("Exception: "), e->getMessage()));
    delete e;
  } catch (const char* text) {
    Log::get().write(1, appendForLog(EMPTY.append("Catched: "), text));
  }
  owned.reset();
  Log::get().trace("threads", "terminated");
}

void serveCommandClient(Socket* socket, const char* preread, int prereadLength) {
  runCommandConnection(socket, preread, prereadLength);
}

void serveBrowser(Socket* socket) {
  HTTPServer server(socket, HTTPServer::kMaxRequestsPerConnection);
  server.run();
}
