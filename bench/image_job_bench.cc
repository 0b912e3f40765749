// SPDX-License-Identifier: GPL-2.0-or-later
// A whole image job of many small files through the command loop: the
// greeting, newSession, 1000 putFile of 4 KiB (the client waits for each
// reply) and createImage, whose image the client reads to its final line.
// Most replies are several short lines, each written by a call of its own:
// over TCP a connection that lets the kernel hold a short write back until
// the client has acknowledged the one before stalls there for the client's
// delayed acknowledgement (40 ms on Linux). The reference, in the same
// run, is the same job over a local socket pair, which knows neither; the
// figure is the median of alternating pairs' ratios of the two times
// (target: about 1, no stall).
//
// Usage: image_job_bench [directory] [pairs] (a scratch directory is made
// there, default the temporary directory; 7 pairs unless told).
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

#include "engine/engine.h"
#include "image_lines.h"
#include "net/test_loopback.h"
#include "protocol/server_pro.h"
#include "upload_spool.h"

namespace {

constexpr int kFiles = 1000;
constexpr int kFileBytes = 4096;
constexpr char kGenisoimage[] = "/usr/bin/genisoimage";

using bench::finalLine;
using bench::median;
using bench::sendAll;

// The client's side of the job on fd; true when every reply was OK.
bool clientJob(int fd) {
  if (finalLine(fd) != "OK connected") return false;
  if (!sendAll(fd, "newSession\n", 11) || finalLine(fd) != "OK ") return false;
  std::string file(kFileBytes, 'f');
  for (int i = 0; i < kFiles; i++) {
    char command[64];
    int n = snprintf(command, sizeof command, "putFile file%04d %d 644 0\n", i, kFileBytes);
    std::string message = std::string(command, static_cast<size_t>(n)) + file;
    if (!sendAll(fd, message.data(), message.size())) return false;
    if (finalLine(fd) != "OK file stored") return false;
  }
  if (!sendAll(fd, "createImage\n", 12) || bench::readImageDownload(fd) <= 0) return false;
  return sendAll(fd, "quit\n", 5);
}

// Seconds of the job between the two ends (server, client), -1 on failure.
double job(int server, int client) {
  auto start = std::chrono::steady_clock::now();
  std::thread serving([server] {
    ServerPro connection(server);
    connection.run();
  });
  bool ok = clientJob(client);
  shutdown(client, SHUT_WR);
  serving.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  close(server);
  close(client);
  if (!ok) fprintf(stderr, "image_job_bench: the job failed\n");
  return ok ? seconds : -1;
}

double overTcp() {
  int port = 0;
  int listener = listenLoopback(&port);
  if (listener < 0) return -1;
  int client = connectTo(port);
  int server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener);
  if (client < 0 || server < 0) return -1;
  return job(server, client);
}

double overSocketPair() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return -1;
  return job(fds[0], fds[1]);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = bench::scratchSpool(argc > 1 ? argv[1] : "", "qvl_image_job_bench", 64);
  if (dir.empty()) return 1;
  int pairs = argc > 2 ? atoi(argv[2]) : 7;
  if (pairs < 1) pairs = 1;
  Config* config = Config::get();
  config->setFileValue("mkisofsInternalPath", kGenisoimage);
  config->activateFileValues();
  static Engine engine;
  JobEngine::set(&engine);

  std::vector<double> tcp, local, ratios;
  for (int round = 0; round < pairs; round++) {
    double a = 0, b = 0;
    if (round % 2 == 0) {
      a = overTcp();
      b = overSocketPair();
    } else {
      b = overSocketPair();
      a = overTcp();
    }
    if (a <= 0 || b <= 0) return 1;
    printf("round %d: over loopback TCP %.3f s, over a socket pair %.3f s\n", round + 1, a, b);
    tcp.push_back(a);
    local.push_back(b);
    ratios.push_back(b / a);
  }
  printf(
      "image job of %d files of %d KiB, %d pairs: median %.3f s over loopback TCP, %.3f s over a "
      "socket pair; median ratio %.2f (target about 1: no stall)\n",
      kFiles, kFileBytes / 1024, pairs, median(tcp), median(local), median(ratios));
  std::filesystem::remove_all(dir);
  return 0;
}
