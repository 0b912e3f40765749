#include "net/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/env.h"
#include "core/exception.h"
#include "net/server_socket.h"
#include "net/test_loopback.h"

namespace {

// Sleeps return at once and are counted.
class CountingEnv : public Env {
 public:
  void sleepMillis(int ms) override { slept += ms; }
  std::atomic<long long> slept{0};
};

std::string readAll(int fd) {
  std::string s;
  char b[4096];
  ssize_t n;
  while ((n = read(fd, b, sizeof b)) > 0) s.append(b, static_cast<size_t>(n));
  return s;
}

TEST(ServerSocketTest, AcceptsAndNamesThePeer) {
  int port = freePort();
  ServerSocket server(port);
  int client = connectTo(port);
  ASSERT_GE(client, 0);
  Socket* s = server.accept();
  EXPECT_STREQ(s->getPeerName().cstr(), "127.0.0.1");
  EXPECT_GE(s->getFd(), 0);
  EXPECT_TRUE(fcntl(s->getFd(), F_GETFD) & FD_CLOEXEC);
  close(client);
  delete s;
}

TEST(ServerSocketTest, BusyPortIsRetriedThenRefused) {
  int port = freePort();
  ServerSocket first(port);
  CountingEnv env;
  Env* old = Env::set(&env);
  std::string message;
  try {
    ServerSocket second(port);
  } catch (Exception* e) {
    message = e->getMessage();
    delete e;
  }
  Env::set(old);
  EXPECT_EQ(message, "cannot bind socket to port " + std::to_string(port));
  EXPECT_EQ(env.slept.load(), (ServerSocket::kBindAttempts - 1) * 1000LL);
}

TEST(SocketTest, GracefulCloseDeliversEverythingSent) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  std::string big(1 << 20, 'x');
  std::thread peer([&] {
    // Keeps sending a little while the server closes, then reads all.
    (void)!write(fds[1], "late bytes", 10);
    EXPECT_EQ(readAll(fds[1]).size(), big.size());
    close(fds[1]);
  });
  {
    Socket s(fds[0], 5000);
    size_t off = 0;
    while (off < big.size()) {
      ssize_t n = write(fds[0], big.data() + off, big.size() - off);
      ASSERT_GT(n, 0);
      off += static_cast<size_t>(n);
    }
  }
  peer.join();
}

TEST(SocketTest, SilentPeerDelaysCloseByTheDrainTimeOut) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  auto start = std::chrono::steady_clock::now();
  { Socket s(fds[0], 300); }
  auto silent = std::chrono::steady_clock::now() - start;
  EXPECT_GE(silent, std::chrono::milliseconds(300));
  EXPECT_EQ(readAll(fds[1]), "");  // the peer sees the end at once
  close(fds[1]);

  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  (void)!write(fds[1], "queued", 6);
  close(fds[1]);  // the peer has gone: the close does not wait
  start = std::chrono::steady_clock::now();
  { Socket s(fds[0], 10000); }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
