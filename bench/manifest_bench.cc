// SPDX-License-Identifier: GPL-2.0-or-later
// What the disc manifest costs an upload: one putFile of 256 MiB over
// loopback TCP into a session of the spool, once in a session that keeps
// the files' SHA-256 digests (setManifest before the file) and once in one
// that does not, measured in the same run as pairs in alternating order.
// The figure that counts is the median of the pairs' ratios of the two
// rates (target: at least 0.95, the manifest costs at most 5 % of the
// throughput): many short pairs and their median ride out the swings of a
// shared machine, which a best-of figure takes from one lucky round. The
// digest of one file is computed in order on one processor, so the rate of
// SHA-256 over the same bytes in memory is printed beside it: an upload
// with the manifest cannot be faster than that, however fast the plain
// one is.
//
// Usage: manifest_bench [directory] [pairs] (a scratch directory is made
// there, default the temporary directory; it needs 256 MiB free; 21 pairs
// unless told).
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/sha256.h"
#include "net/test_loopback.h"
#include "protocol/server_pro.h"
#include "upload_spool.h"

namespace {

constexpr int64_t kFileBytes = int64_t{256} << 20;
constexpr int kSendPiece = 1 << 20;

using bench::finalLine;
using bench::median;
using bench::sendAll;

// Seconds of one putFile into a fresh session, -1 when it failed.
double upload(const std::vector<char>& piece, bool manifest) {
  int port = 0;
  int listener = listenLoopback(&port);
  if (listener < 0) return -1;
  std::thread server([listener] {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    {
      ServerPro connection(fd);
      connection.run();
    }
    close(fd);
  });
  int fd = connectTo(port);
  bool ok = fd >= 0 && finalLine(fd) == "OK connected";
  ok = ok && sendAll(fd, "newSession\n", 11) && finalLine(fd) == "OK ";
  if (ok && manifest) ok = sendAll(fd, "setManifest\n", 12) && finalLine(fd) == "OK ";
  char command[128];
  snprintf(command, sizeof command, "putFile big.bin %lld 644 0\n",
           static_cast<long long>(kFileBytes));
  auto start = std::chrono::steady_clock::now();
  ok = ok && sendAll(fd, command, strlen(command));
  for (int64_t sent = 0; ok && sent < kFileBytes; sent += kSendPiece) {
    ok = sendAll(fd, piece.data(), piece.size());
  }
  std::string reply = ok ? finalLine(fd) : "<not sent>";
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (reply != "OK file stored") {
    fprintf(stderr, "upload failed: %s\n", reply.c_str());
    seconds = -1;
  }
  if (fd >= 0) {
    sendAll(fd, "closeSession\nquit\n", 18);
    shutdown(fd, SHUT_WR);
  }
  server.join();
  if (fd >= 0) close(fd);
  close(listener);
  return seconds;
}

// Bytes per second of SHA-256 over kFileBytes of piece in memory.
double hashRate(const std::vector<char>& piece) {
  auto start = std::chrono::steady_clock::now();
  Sha256 hash;
  for (int64_t done = 0; done < kFileBytes; done += kSendPiece)
    hash.update(piece.data(), piece.size());
  char hex[Sha256::kHexSize];
  hash.finishHex(hex);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return kFileBytes / seconds;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = bench::scratchSpool(argc > 1 ? argv[1] : "", "qvl_manifest_bench", 512);
  if (dir.empty()) return 1;
  std::vector<char> piece(kSendPiece);
  for (size_t i = 0; i < piece.size(); i++) piece[i] = static_cast<char>(i * 7 + i / 4096);

  int pairs = argc > 2 ? atoi(argv[2]) : 21;
  if (pairs < 1) pairs = 1;
  std::vector<double> ratios, rates, plainRates, hashRates;
  for (int round = 0; round < pairs; round++) {
    // Alternating order: the second upload of a pair may pay for the
    // write-back of the first one's gigabyte.
    double plain = 0, digested = 0;
    if (round % 2 == 0) {
      plain = upload(piece, false);
      digested = upload(piece, true);
    } else {
      digested = upload(piece, true);
      plain = upload(piece, false);
    }
    if (plain <= 0 || digested <= 0) return 1;
    printf("round %d: putFile %.0f MB/s without, %.0f MB/s with the manifest's digests\n",
           round + 1, kFileBytes / plain / 1e6, kFileBytes / digested / 1e6);
    ratios.push_back(plain / digested);
    rates.push_back(kFileBytes / digested);
    plainRates.push_back(kFileBytes / plain);
    hashRates.push_back(hashRate(piece));
  }
  printf(
      "putFile of 256 MiB over loopback, %d pairs: median %.0f MB/s with the manifest, %.0f MB/s "
      "without; median ratio of the pairs %.3f (target >= 0.95)\n",
      pairs, median(rates) / 1e6, median(plainRates) / 1e6, median(ratios));
  printf(
      "SHA-256 of the same bytes in memory on one processor: median %.0f MB/s (the upload with "
      "the manifest reaches %.2f of it)\n",
      median(hashRates) / 1e6, median(rates) / median(hashRates));
  std::filesystem::remove_all(dir);
  return 0;
}
