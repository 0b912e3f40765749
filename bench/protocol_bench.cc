// SPDX-License-Identifier: GPL-2.0-or-later
// Cost of the command protocol.
//
// Round trips: one client sends "noop" and waits for its "OK " over
// loopback TCP, once against the daemon's connection object and once
// against a minimal echo server in the same program that answers every
// line with the same four bytes. The ratio of the two rates is the
// figure that counts (target: at least 0.8); both are noisy.
//
// Greeting: building a connection object on a socketpair, greeting the
// client (INFO, the HINT lines, a three-line welcome file, OK), one quit
// and the teardown with its connects line, without the ten seconds of
// silence that tell a command client in the daemon. The reference writes
// the same lines with one system call each.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "figure_reporter.h"
#include "log/log.h"
#include "net/test_loopback.h"
#include "protocol/server_pro.h"

namespace {

const char kRate[] = "per_s";

int connectLoopback(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

// Reads until the text received so far ends with end.
bool readUntil(int fd, const char* end) {
  std::string got;
  char buf[4096];
  while (got.size() < strlen(end) ||
         got.compare(got.size() - strlen(end), std::string::npos, end) != 0) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    got.append(buf, static_cast<size_t>(n));
  }
  return true;
}

// The reference: answers every line with "OK \n".
void echoServe(int fd) {
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; i++) {
      if (buf[i] == '\n' && write(fd, "OK \n", 4) != 4) return;
    }
  }
  close(fd);
}

void daemonServe(int fd) {
  {
    ServerPro server(fd);
    server.run();
  }
  close(fd);
}

void roundTrips(benchmark::State& state, void (*serve)(int), bool greeted) {
  int port = 0;
  int listener = listenLoopback(&port);
  std::thread acceptor([&] {
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    serve(fd);
  });
  int fd = connectLoopback(port);
  if (greeted && !readUntil(fd, "OK connected\n")) state.SkipWithError("no greeting");
  for (auto _ : state) {
    if (write(fd, "noop\n", 5) != 5 || !readUntil(fd, "OK \n")) {
      state.SkipWithError("connection lost");
      break;
    }
  }
  state.counters[kRate] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  shutdown(fd, SHUT_WR);
  acceptor.join();
  close(fd);
  close(listener);
}

void BM_EchoRoundTripReference(benchmark::State& state) { roundTrips(state, echoServe, false); }
void BM_NoopRoundTrip(benchmark::State& state) { roundTrips(state, daemonServe, true); }

// The greeting's lines, as the reference writes them.
std::vector<std::string> g_greetingLines;

void drain(int fd) {
  char buf[65536];
  while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
}

void BM_GreetingReference(benchmark::State& state) {
  int fds[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
  for (auto _ : state) {
    for (const std::string& line : g_greetingLines) {
      benchmark::DoNotOptimize(write(fds[0], line.data(), line.size()));
    }
    drain(fds[1]);
  }
  state.counters[kRate] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  close(fds[0]);
  close(fds[1]);
}

void BM_Greeting(benchmark::State& state) {
  for (auto _ : state) {
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    benchmark::DoNotOptimize(write(fds[1], "quit\n", 5));
    {
      ServerPro server(fds[0]);
      server.run();
    }
    drain(fds[1]);
    close(fds[0]);
    close(fds[1]);
  }
  state.counters[kRate] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_EchoRoundTripReference)->UseRealTime();
BENCHMARK(BM_NoopRoundTrip)->UseRealTime();
BENCHMARK(BM_GreetingReference)->UseRealTime();
BENCHMARK(BM_Greeting)->UseRealTime();

// The greeting a default configuration sends (for the reference).
void collectGreetingLines(const std::string& dir) {
  int fds[2];
  socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
  benchmark::DoNotOptimize(write(fds[1], "quit\n", 5));
  {
    ServerPro server(fds[0]);
    server.run();
  }
  close(fds[0]);
  std::string all;
  char buf[4096];
  for (ssize_t n; (n = read(fds[1], buf, sizeof buf)) > 0;) all.append(buf, static_cast<size_t>(n));
  close(fds[1]);
  for (size_t start = 0, lf; (lf = all.find('\n', start)) != std::string::npos; start = lf + 1) {
    g_greetingLines.push_back(all.substr(start, lf + 1 - start));
  }
  std::filesystem::remove(dir + "/connects");
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = (std::filesystem::temp_directory_path() / "qvl_protocol_bench_XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) return 1;
  Config* config = Config::get();
  config->setPaths(dir.c_str(), (dir + "/config").c_str());
  config->createItems();
  config->setFileValue("logDir", dir.c_str());
  config->activateFileValues();
  FILE* greeting = fopen((dir + "/greeting").c_str(), "we");
  if (greeting == nullptr) return 1;
  fputs("Welcome to the CD writing service.\nPlease log in.\nHave a nice day.\n", greeting);
  fclose(greeting);
  // The log as the daemon runs by default: level 1, command lines dropped.
  Log::get().setFilter(1, "", false);
  collectGreetingLines(dir);

  benchmark::Initialize(&argc, argv);
  FigureReporter reporter(kRate);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  double echo = reporter.rate("BM_EchoRoundTripReference");
  double noop = reporter.rate("BM_NoopRoundTrip");
  if (echo > 0) {
    printf("\nnoop round trips: %.0f/s, echo server: %.0f/s, ratio %.2f (target >= 0.80)\n", noop,
           echo, noop / echo);
  }
  double reference = reporter.rate("BM_GreetingReference");
  double greet = reporter.rate("BM_Greeting");
  if (greet > 0 && reference > 0) {
    printf("greeting one connection: %.1f us, writing its %zu lines alone: %.1f us, ratio %.2f\n",
           1e6 / greet, g_greetingLines.size(), 1e6 / reference, greet / reference);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
