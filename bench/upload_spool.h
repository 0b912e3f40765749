// SPDX-License-Identifier: GPL-2.0-or-later
// What the upload benchmarks share: a scratch spool store under a fresh
// directory with the daemon's configuration for anonymous uploads of up to
// sessionMB, and the client side of a loopback connection (sending all
// bytes, waiting for a command's final reply). Benchmark-only;
// single-threaded set-up.
#ifndef QVL_BENCH_UPLOAD_SPOOL_H_
#define QVL_BENCH_UPLOAD_SPOOL_H_

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/config.h"
#include "log/log.h"
#include "net/test_loopback.h"
#include "store/store.h"

namespace bench {

inline bool sendAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t sent = send(fd, data, n, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    n -= static_cast<size_t>(sent);
  }
  return true;
}

// Reads lines until one starts with "OK " or "ERR "; returns it.
inline std::string finalLine(int fd) {
  std::string line;
  char c;
  while (read(fd, &c, 1) == 1) {
    if (c != '\n') {
      line += c;
      continue;
    }
    if (line.rfind("OK ", 0) == 0 || line.rfind("ERR ", 0) == 0) return line;
    line.clear();
  }
  return "<eof>";
}

// A fresh directory named after prefix below base (the temporary directory
// when empty) with a spool store in "spool" and the log there; returns the
// directory, "" when the store could not be made.
inline std::string scratchSpool(const std::string& base, const char* prefix, int sessionMB) {
  std::string root = base.empty() ? std::filesystem::temp_directory_path().string() : base;
  std::string dir = root + "/" + prefix + "_XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) return "";
  std::string spool = dir + "/spool";
  std::filesystem::create_directory(spool);
  Config* config = Config::get();
  config->setPaths(dir.c_str(), (dir + "/config").c_str());
  config->createItems();
  for (auto [name, value] : {std::pair<const char*, std::string>{"logDir", dir},
                             {"spoolDir", spool},
                             {"anonymousUse", "on"},
                             {"maxMBytesPerSession", std::to_string(sessionMB)},
                             {"maxMBytesInSpoolDir", std::to_string(2 * sessionMB)},
                             {"reservedMBytes", "1"}}) {
    config->setFileValue(name, value.c_str());
  }
  config->activateFileValues();
  Log::get().setFilter(1, "", false);
  Store::rebuild();
  if (Store::get() == nullptr) {
    fprintf(stderr, "no spool store in %s\n", spool.c_str());
    return "";
  }
  return dir;
}

// Runs serve on the one loopback connection accepted while client runs
// with its end of it (-1 when it could not connect); client's result, -1
// when there was no listening socket. The accepted descriptor is closed
// after serve.
inline double withServer(const std::function<void(int)>& serve,
                         const std::function<double(int)>& client) {
  int port = 0;
  int listener = listenLoopback(&port);
  if (listener < 0) return -1;
  std::thread server([&] {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) serve(fd);
    if (fd >= 0) close(fd);
  });
  double result = client(connectTo(port));
  server.join();
  close(listener);
  return result;
}

// The median of values (taken by copy; 0 for none).
inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  size_t half = values.size() / 2;
  return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

}  // namespace bench

#endif  // QVL_BENCH_UPLOAD_SPOOL_H_
