// SPDX-License-Identifier: GPL-2.0-or-later
// Throughput of an upload over a browser connection against the same
// upload over plain TCP, measured in the same run: one putFile of 1 GiB
// into a session of the spool, the data sent by the client in masked
// binary frames of 1 MiB (as a browser sends them) through the relay, and
// as raw bytes on the command connection. The ratio of the two rates is
// the figure that counts (target: at least 0.8).
//
// Usage: websocket_upload_bench [directory] (a scratch directory is made
// there, default the temporary directory; it needs about 1 GiB free).
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "net/websocket_relay.h"
#include "net/websocket_test_client.h"
#include "protocol/server_pro.h"
#include "upload_spool.h"

namespace {

constexpr int64_t kFileBytes = int64_t{1} << 30;
constexpr size_t kPiece = 1 << 20;
constexpr int kRounds = 3;  // best of

using bench::finalLine;
using bench::sendAll;
using bench::withServer;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string command() { return "putFile big.bin " + std::to_string(kFileBytes) + " 644 0\n"; }

void tcpServe(int fd) {
  ServerPro server(fd);
  server.run();
}

void relayServe(int fd) {
  WebSocketRelay relay(fd, nullptr, 0);
  {
    ServerPro server(relay.commandFd());
    server.run();
  }
  relay.finish();
}

double tcpClient(int fd, const std::string& piece) {
  if (fd < 0) return -1;
  double seconds = -1;
  if (finalLine(fd) == "OK connected" && sendAll(fd, "newSession\n", 11) &&
      finalLine(fd) == "OK ") {
    auto start = std::chrono::steady_clock::now();
    std::string line = command();
    bool ok = sendAll(fd, line.data(), line.size());
    for (int64_t sent = 0; ok && sent < kFileBytes; sent += kPiece) {
      ok = sendAll(fd, piece.data(), piece.size());
    }
    if (ok && finalLine(fd) == "OK file stored") seconds = secondsSince(start);
  }
  sendAll(fd, "closeSession\nquit\n", 18);
  shutdown(fd, SHUT_WR);
  finalLine(fd);
  close(fd);
  return seconds;
}

std::string lastReply(WebSocketTestClient& c) {
  for (;;) {
    std::string line = c.readLine();
    if (line.rfind("OK ", 0) == 0 || line.rfind("ERR ", 0) == 0 || line[0] == '<') return line;
  }
}

double webSocketClient(int fd, const std::string& piece) {
  if (fd < 0) return -1;
  WebSocketTestClient c(fd);
  double seconds = -1;
  if (lastReply(c) == "OK connected" && c.sendFrame(websocket::kText, "newSession\n") &&
      lastReply(c) == "OK ") {
    auto start = std::chrono::steady_clock::now();
    bool ok = c.sendFrame(websocket::kText, command());
    for (int64_t sent = 0; ok && sent < kFileBytes; sent += kPiece) {
      ok = c.sendFrame(websocket::kBinary, piece);
    }
    if (ok && lastReply(c) == "OK file stored") seconds = secondsSince(start);
  }
  c.sendFrame(websocket::kText, "closeSession\nquit\n");
  c.readToClose();
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = bench::scratchSpool(argc > 1 ? argv[1] : "", "qvl_websocket_bench", 2048);
  if (dir.empty()) return 1;
  std::string piece(kPiece, '\0');
  for (size_t i = 0; i < piece.size(); i++) piece[i] = static_cast<char>(i * 7 + i / 4096);
  double bestTcp = 0, bestFrames = 0;
  for (int round = 0; round < kRounds; round++) {
    double tcp = withServer(tcpServe, [&](int fd) { return tcpClient(fd, piece); });
    double frames = withServer(relayServe, [&](int fd) { return webSocketClient(fd, piece); });
    if (tcp <= 0 || frames <= 0) {
      fprintf(stderr, "an upload failed\n");
      return 1;
    }
    double tcpRate = kFileBytes / tcp, frameRate = kFileBytes / frames;
    printf("round %d: over TCP %.0f MB/s, over frames %.0f MB/s\n", round + 1, tcpRate / 1e6,
           frameRate / 1e6);
    if (tcpRate > bestTcp) bestTcp = tcpRate;
    if (frameRate > bestFrames) bestFrames = frameRate;
  }
  printf(
      "putFile of 1 GiB over loopback: frames %.0f MB/s, TCP %.0f MB/s, ratio %.2f (target >= "
      "0.80)\n",
      bestFrames / 1e6, bestTcp / 1e6, bestFrames / bestTcp);
  std::filesystem::remove_all(dir);
  return 0;
}
