// SPDX-License-Identifier: GPL-2.0-or-later
// TLS on the daemon's port, measured against references in the same run:
//  - one putFile of 1 GiB into a session of the spool over TLS (through
//    the relay) against the same upload over plain TCP; the ratio of the
//    two rates is the figure that counts (target: at least 0.8);
//  - TLS handshakes per second per core on the daemon's side (the relay's
//    handshake and set-up, per second of the accepting thread's CPU time;
//    target: at least 1000), beside the library's bare handshake on the
//    same certificate measured the same way.
// The certificate is an EC P-256 one, as the Debian package makes, made
// with the openssl command into the scratch directory.
//
// Usage: tls_bench [directory] (a scratch directory is made there, default
// the temporary directory; it needs about 1 GiB free).
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "core/exception.h"
#include "core/owned_fd.h"
#include "net/tls_context.h"
#include "net/tls_relay.h"
#include "protocol/server_pro.h"
#include "upload_spool.h"

namespace {

constexpr int64_t kFileBytes = int64_t{1} << 30;
constexpr size_t kPiece = 1 << 20;
constexpr int kRounds = 3;         // best of
constexpr int kHandshakes = 2000;  // per measurement

using bench::finalLine;
using bench::sendAll;
using bench::withServer;

std::shared_ptr<TlsContext> g_context;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double threadCpuSeconds() {
  struct timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::string command() { return "putFile big.bin " + std::to_string(kFileBytes) + " 644 0\n"; }

void tcpServe(int fd) {
  ServerPro server(fd);
  server.run();
}

void tlsServe(int fd) {
  TlsRelay relay(fd, g_context);
  {
    OwnedFd plain(relay.releasePlainFd());
    ServerPro server(plain.get());
    server.run();
  }
  relay.finish();
}

// The upload's commands and data through send and receive functions.
template <typename Send, typename Line>
double upload(Send send, Line line, const std::string& piece) {
  double seconds = -1;
  if (line() == "OK connected" && send("newSession\n", 11) && line() == "OK ") {
    auto start = std::chrono::steady_clock::now();
    std::string c = command();
    bool ok = send(c.data(), c.size());
    for (int64_t sent = 0; ok && sent < kFileBytes; sent += kPiece) {
      ok = send(piece.data(), piece.size());
    }
    if (ok && line() == "OK file stored") seconds = secondsSince(start);
  }
  send("closeSession\nquit\n", 18);
  return seconds;
}

double tcpClient(int fd, const std::string& piece) {
  if (fd < 0) return -1;
  double seconds = upload([fd](const char* p, size_t n) { return sendAll(fd, p, n); },
                          [fd] { return finalLine(fd); }, piece);
  shutdown(fd, SHUT_WR);
  finalLine(fd);
  close(fd);
  return seconds;
}

SSL_CTX* clientContext() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  return ctx;
}

double tlsClient(int fd, const std::string& piece) {
  if (fd < 0) return -1;
  SSL_CTX* ctx = clientContext();
  SSL* ssl = SSL_new(ctx);
  SSL_set_fd(ssl, fd);
  double seconds = -1;
  std::string pending;
  auto line = [&]() {
    // Lines up to and including the next OK or ERR line; its text.
    for (;;) {
      size_t end = pending.find('\n');
      if (end != std::string::npos) {
        std::string l = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (l.rfind("OK ", 0) == 0 || l.rfind("ERR ", 0) == 0) return l;
        continue;
      }
      char buffer[4096];
      int n = SSL_read(ssl, buffer, sizeof buffer);
      if (n <= 0) return std::string("<eof>");
      pending.append(buffer, static_cast<size_t>(n));
    }
  };
  auto send = [&](const char* p, size_t n) {
    while (n > 0) {
      int w = SSL_write(ssl, p, static_cast<int>(n));
      if (w <= 0) return false;
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  };
  if (SSL_connect(ssl) == 1) {
    seconds = upload(send, line, piece);
    SSL_shutdown(ssl);
    char rest[4096];
    while (SSL_read(ssl, rest, sizeof rest) > 0) {
    }
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  close(fd);
  return seconds;
}

// Handshakes one after the other; returns the server side's handshakes
// per second of its thread's CPU time. relay: through TlsRelay (with its
// socket pair and thread), else the library's bare accept.
double handshakeRate(bool relay) {
  int port = 0;
  OwnedFd listener(listenLoopback(&port));
  if (!listener.valid()) return -1;
  double cpu = -1;
  std::thread server([&] {
    double start = threadCpuSeconds();
    for (int i = 0; i < kHandshakes; i++) {
      OwnedFd fd(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (relay) {
        try {
          TlsRelay r(fd.get(), g_context);
          r.finish();
        } catch (Exception* e) {
          delete e;
          return;
        }
      } else {
        SSL* ssl = SSL_new(g_context->get());
        SSL_set_fd(ssl, fd.get());
        bool ok = SSL_accept(ssl) == 1;
        if (ok) SSL_shutdown(ssl);
        SSL_free(ssl);
        if (!ok) return;
      }
    }
    cpu = threadCpuSeconds() - start;
  });
  SSL_CTX* ctx = clientContext();
  for (int i = 0; i < kHandshakes; i++) {
    OwnedFd fd(connectTo(port));
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd.get());
    if (SSL_connect(ssl) == 1) {
      char byte;
      SSL_read(ssl, &byte, 1);  // the server's close_notify
    }
    SSL_free(ssl);
  }
  SSL_CTX_free(ctx);
  server.join();
  ERR_clear_error();
  return cpu > 0 ? kHandshakes / cpu : -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = bench::scratchSpool(argc > 1 ? argv[1] : "", "qvl_tls_bench", 2048);
  if (dir.empty()) return 1;
  std::string cert = dir + "/cert.pem", key = dir + "/key.pem";
  std::string make =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
      " -days 2 -subj /CN=localhost -keyout '" +
      key + "' -out '" + cert + "' 2>/dev/null";
  if (std::system(make.c_str()) != 0) {
    fprintf(stderr, "openssl req failed\n");
    return 1;
  }
  g_context = TlsContext::load(cert.c_str(), key.c_str());

  double relayed = 0, bare = 0;
  for (int round = 0; round < kRounds; round++) {
    double r = handshakeRate(true), b = handshakeRate(false);
    printf("round %d: handshakes per CPU second: daemon %.0f, bare library %.0f\n", round + 1, r,
           b);
    if (r > relayed) relayed = r;
    if (b > bare) bare = b;
  }
  printf(
      "TLS handshakes (EC P-256, TLS 1.3) per second per core: daemon %.0f (target >= 1000), "
      "bare library %.0f, ratio %.2f\n",
      relayed, bare, relayed / bare);

  std::string piece(kPiece, '\0');
  for (size_t i = 0; i < piece.size(); i++) piece[i] = static_cast<char>(i * 7 + i / 4096);
  double bestTcp = 0, bestTls = 0;
  for (int round = 0; round < kRounds; round++) {
    double tcp = withServer(tcpServe, [&](int fd) { return tcpClient(fd, piece); });
    double tls = withServer(tlsServe, [&](int fd) { return tlsClient(fd, piece); });
    if (tcp <= 0 || tls <= 0) {
      fprintf(stderr, "an upload failed\n");
      return 1;
    }
    double tcpRate = kFileBytes / tcp, tlsRate = kFileBytes / tls;
    printf("round %d: over TCP %.0f MB/s, over TLS %.0f MB/s\n", round + 1, tcpRate / 1e6,
           tlsRate / 1e6);
    if (tcpRate > bestTcp) bestTcp = tcpRate;
    if (tlsRate > bestTls) bestTls = tlsRate;
  }
  printf(
      "putFile of 1 GiB over loopback: TLS %.0f MB/s, TCP %.0f MB/s, ratio %.2f (target >= "
      "0.80)\n",
      bestTls / 1e6, bestTcp / 1e6, bestTls / bestTcp);
  std::filesystem::remove_all(dir);
  return 0;
}
