// SPDX-License-Identifier: GPL-2.0-or-later
#include "net/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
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
  ReservedPort reserved;
  int port = reserved.port();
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

// acceptWithin: null when nothing came within the wait; a connection that
// came is named and close-on-exec as with accept, and its reads have no
// time-out of the accept's (a new socket inherits the listening one's).
TEST(ServerSocketTest, AcceptWithinEndsAtItsWaitAndLeavesReadsUnbounded) {
  ReservedPort reserved;
  int port = reserved.port();
  ServerSocket server(port);
  EXPECT_EQ(server.acceptWithin(10), nullptr);
  int client = connectTo(port);
  ASSERT_GE(client, 0);
  std::unique_ptr<Socket> s(server.acceptWithin(10));
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->getPeerName().cstr(), "127.0.0.1");
  EXPECT_TRUE(fcntl(s->getFd(), F_GETFD) & FD_CLOEXEC);
  struct timeval wait = {-1, -1};
  socklen_t length = sizeof wait;
  ASSERT_EQ(getsockopt(s->getFd(), SOL_SOCKET, SO_RCVTIMEO, &wait, &length), 0);
  EXPECT_EQ(wait.tv_sec, 0);
  EXPECT_EQ(wait.tv_usec, 0);
  close(client);
}

// Bursts of connects wait in the listen queue, not for retransmits: the
// queue is the largest the system allows (a listening socket's TCP_INFO
// reports it in tcpi_sacked).
TEST(ServerSocketTest, ListensWithTheSystemsLongestQueue) {
  ServerSocket server(0);
  struct tcp_info info = {};
  socklen_t length = sizeof info;
  ASSERT_EQ(getsockopt(server.getFd(), IPPROTO_TCP, TCP_INFO, &info, &length), 0);
  unsigned maximum = 0;
  std::ifstream("/proc/sys/net/core/somaxconn") >> maximum;
  ASSERT_GT(maximum, 5u);
  EXPECT_EQ(info.tcpi_sacked, maximum);
}

// The message of the exception that constructing a ServerSocket throws;
// empty when it throws none. Sleeps are counted in env.
std::string bindMessage(CountingEnv* env, int port, const char* address) {
  Env* old = Env::set(env);
  std::string message;
  try {
    ServerSocket socket(port, address);
  } catch (Exception* e) {
    message = e->getMessage();
    delete e;
  }
  Env::set(old);
  return message;
}

// Another program on the port is said at once: waiting would only hide it.
TEST(ServerSocketTest, BusyPortIsRefusedAtOnce) {
  ReservedPort reserved;
  int port = reserved.port();
  ServerSocket first(port);
  CountingEnv env;
  EXPECT_EQ(bindMessage(&env, port, ""),
            "cannot bind socket to port " + std::to_string(port) + ": Address already in use");
  EXPECT_EQ(env.slept.load(), 0);
}

// An address the machine does not have (yet) is waited for, a bounded
// number of times; a text that is no address is refused before any bind.
TEST(ServerSocketTest, ListenAddressesThatCannotBeBound) {
  CountingEnv env;
  // 192.0.2.0/24 is for documentation: no machine has it.
  EXPECT_EQ(bindMessage(&env, 0, "192.0.2.1"),
            "cannot bind socket to port 0 on 192.0.2.1: Cannot assign requested address");
  EXPECT_EQ(env.slept.load(), (ServerSocket::kBindAttempts - 1) * 1000LL);
  env.slept = 0;
  for (const char* text : {"localhost", "::1]", "[::1", "1.2.3", "[]"}) {
    EXPECT_EQ(bindMessage(&env, 0, text),
              std::string("listen address ") + text + " is not a numeric IPv4 or IPv6 address");
  }
  EXPECT_EQ(env.slept.load(), 0);
}

// A client of the given family on the loopback address to port; -1 when
// it cannot connect.
int connectLoopback(int family, int port) {
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_storage address = {};
  socklen_t length;
  if (family == AF_INET6) {
    auto* in6 = reinterpret_cast<struct sockaddr_in6*>(&address);
    in6->sin6_family = AF_INET6;
    in6->sin6_addr = in6addr_loopback;
    in6->sin6_port = htons(static_cast<uint16_t>(port));
    length = sizeof *in6;
  } else {
    auto* in = reinterpret_cast<struct sockaddr_in*>(&address);
    in->sin_family = AF_INET;
    in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    in->sin_port = htons(static_cast<uint16_t>(port));
    length = sizeof *in;
  }
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&address), length) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// By default both families reach the port, and an IPv4 peer is named by
// its IPv4 address; one address takes only its own family.
TEST(ServerSocketTest, ListensOnTheAddressesAsked) {
  struct Case {
    const char* address;
    bool takesIPv4;
    bool takesIPv6;
  };
  const Case cases[] = {
      {"", true, true},     {"*", true, true},      {"127.0.0.1", true, false},
      {"::1", false, true}, {"[::1]", false, true},
  };
  for (const Case& c : cases) {
    ReservedPort reserved;
    int port = reserved.port();
    ServerSocket server(port, c.address);
    for (int family : {AF_INET, AF_INET6}) {
      bool expected = family == AF_INET ? c.takesIPv4 : c.takesIPv6;
      int client = connectLoopback(family, port);
      EXPECT_EQ(client >= 0, expected) << c.address << " family " << family;
      if (client < 0) continue;
      Socket* s = server.accept();
      EXPECT_STREQ(s->getPeerName().cstr(), family == AF_INET ? "127.0.0.1" : "::1") << c.address;
      close(client);
      delete s;
    }
  }
}

// A reserved port is kept from other sockets (a plain bind to it fails,
// and so may a test beside this one not take it) but not from the
// server: it binds, serves, and binds again after an earlier server on
// the port has gone.
TEST(ServerSocketTest, AReservedPortIsKeptForTheServerAlone) {
  ReservedPort reserved;
  ASSERT_GT(reserved.port(), 0);
  int other = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(reserved.port()));
  EXPECT_NE(bind(other, reinterpret_cast<struct sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(errno, EADDRINUSE);
  close(other);
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    ServerSocket server(reserved.port());
    int fd = connectTo(reserved.port());
    ASSERT_GE(fd, 0);
    std::unique_ptr<Socket> peer(server.accept(0));
    EXPECT_EQ(write(fd, "x", 1), 1);
    char c = 0;
    EXPECT_EQ(read(peer->getFd(), &c, 1), 1);
    EXPECT_EQ(c, 'x');
    close(fd);
  }
}

// Also when the close is graceful only for waiting input: the peer's
// late bytes call for it.
TEST(SocketTest, GracefulCloseDeliversEverythingSent) {
  for (bool onlyWaiting : {false, true}) {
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
      if (onlyWaiting) {
        s.drainOnlyWaitingInput();
        // The late bytes are there before the close looks.
        struct pollfd p = {fds[0], POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 10000), 1);
      }
      size_t off = 0;
      while (off < big.size()) {
        ssize_t n = write(fds[0], big.data() + off, big.size() - off);
        ASSERT_GT(n, 0);
        off += static_cast<size_t>(n);
      }
    }
    peer.join();
  }
}

// When only waiting input calls for the graceful close, a connection with
// nothing left to read is closed at once: the descriptor is gone when the
// peer sees the end (a send then fails).
TEST(SocketTest, DrainOnlyWaitingInputClosesAtOnceWhenNothingWaits) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  std::thread closer([&] {
    Socket s(fds[0], 600000);
    s.drainOnlyWaitingInput();
    ASSERT_EQ(write(fds[0], "answer", 6), 6);
  });
  EXPECT_EQ(readAll(fds[1]), "answer");
  EXPECT_EQ(send(fds[1], "more", 4, MSG_NOSIGNAL), -1);
  close(fds[1]);  // ends a drain, should the close have waited
  closer.join();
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

// A peer that sends a byte now and then, or sends without end, cannot hold
// the close: the drain stops at its time bound or at its byte bound, and
// the peer sees the connection end while it still has data to send.
TEST(SocketTest, DrainIsBoundedInTimeAndBytes) {
  struct Case {
    const char* what;
    size_t piece;      // bytes per send
    int pauseMs;       // between sends
    int drainLimitMs;  // of the close
  } cases[] = {
      // One byte every 20 ms, against a silence wait that never runs out.
      {"trickle", 1, 20, 300},
      // 64 KiB pieces without pause; the time bound lies far away.
      {"flood", 65536, 0, 60000},
  };
  for (const Case& c : cases) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    std::atomic<bool> cutOff{false};
    std::atomic<long long> sent{0};
    std::thread peer([&] {
      std::string piece(c.piece, 'x');
      // Bounded: 1000 sends (20 s of trickle, 64 MiB of flood).
      for (int i = 0; i < 1000; i++) {
        ssize_t n = send(fds[1], piece.data(), piece.size(), MSG_NOSIGNAL);
        if (n <= 0) {
          cutOff = true;
          return;
        }
        sent += n;
        if (c.pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(c.pauseMs));
      }
    });
    { Socket s(fds[0], c.drainLimitMs); }
    peer.join();
    close(fds[1]);
    EXPECT_TRUE(cutOff) << c.what << ": the close waited for the peer to stop";
    if (c.piece > 1) {
      EXPECT_LT(sent.load(), 1000LL * 65536) << c.what;
    }
  }
}

// The wait of a request can ask whether anyone is still there.
TEST(SocketTest, NoticesAPeerThatHasClosed) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  Socket s(fds[0], 0);
  (void)!write(fds[1], "GET / HTTP/1.0\r\n\r\n", 18);
  EXPECT_FALSE(s.peerHasClosed());  // sent and waits for the answer
  close(fds[1]);
  EXPECT_TRUE(s.peerHasClosed());  // unread bytes do not hide the end
}

}  // namespace
