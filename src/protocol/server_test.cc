// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/env.h"
#include "protocol/password_hash.h"
#include "protocol/protocol_test_support.h"
#include "protocol/timestamp_text.h"

namespace {

using Lines = std::vector<std::string>;

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    useScratchConfig(dir);
    Config::get()->getWriters().clear();
  }
  void TearDown() override { Server::setPendingReloadHook(nullptr); }

  Lines greetingLines() {
    TestConnection connection;
    Lines lines = connection.client().readReply();
    connection.client().finish();
    return lines;
  }

  ScratchDir dir;
};

TEST_F(ServerTest, GreetingWithTheDefaultConfiguration) {
  writeFile(dir.file("greeting"), "Welcome to the writers\n\nlast line without newline");
  EXPECT_EQ(
      greetingLines(),
      (Lines{"INFO QVLserver Pro 2.6.8", "HINT anonymousUse", "HINT audioCDSupport",
             "HINT defaultSpeed 8 4 4", "HINT maxCopies 10", "HINT maxSpeed 1",
             "HINT maxMBTransferPerProject 800", "HINT verify", "HINT saveImageAs",
             "HINT writeProtection", "INFO Welcome to the writers", "INFO ", "OK connected"}));
}

TEST_F(ServerTest, GreetingWithEveryFeatureInItsOrder) {
  setItems({{"askForProjectInfo", "on"},
            {"cdrdao", "on"},
            {"PAM", "on"},
            {"MP3decoding", "on"},
            {"oggDecoding", "on"},
            {"overburnSupport", "on"},
            {"managedAccounts", "on"},
            {"defaultSpeed", "16"},
            {"maxMBytesPerSession", "650"}});
  Config::get()->getWriters().publish({}, 48, true, "");
  EXPECT_EQ(greetingLines(),
            (Lines{"INFO QVLserver Pro 2.6.8", "HINT anonymousUse", "HINT askForProjectInfo",
                   "HINT audioCDSupport", "HINT cdrdao", "HINT copySupport",
                   "HINT defaultSpeed 16 4 4", "HINT managedAccounts", "HINT maxCopies 10",
                   "HINT maxSpeed 48", "HINT maxMBTransferPerProject 650", "HINT mp3", "HINT ogg",
                   "HINT overburnSupport", "HINT verify", "HINT managedAccounts",
                   "HINT saveImageAs", "HINT writeProtection", "OK connected"}));
}

TEST_F(ServerTest, AConfigurationErrorRefusesEveryClient) {
  Config::get()->setProblem(100, "broken", "help");
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  TestConnection connection;
  Lines lines = connection.client().readAll();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), std::string("ERR Server Configuration Error - see http://") + host +
                              ":12411/ for details");
  Config::get()->clearProblem();
  Config::get()->setProblem(99, "a note", "help");
  EXPECT_EQ(greetingLines().back(), "OK connected");
}

TEST_F(ServerTest, TheConnectionLimitCountsThisConnection) {
  setItems({{"maxOpenConnections", "1"}});
  TestConnection first;
  EXPECT_EQ(first.greeting(), "OK connected");
  // With anonymous use its first command makes it a user.
  first.client().send("noop\n");
  EXPECT_EQ(first.client().readLine(), "OK ");
  {
    TestConnection second;
    Lines lines = second.client().readAll();
    EXPECT_EQ(lines.front(), "INFO QVLserver Pro 2.6.8");
    EXPECT_EQ(lines.back(), "ERR 1 users (the maximum) are already connected");
  }
  EXPECT_EQ(Server::getOpenConnections(), 1);
  first.client().finish();
  first.join();
  EXPECT_EQ(Server::getOpenConnections(), 0);
}

// A client that sends no command for idleTimeout minutes is let go, with a
// log line; a command in time starts the wait again, and 0 waits for ever.
TEST_F(ServerTest, AnIdleConnectionIsClosed) {
  JumpAheadClock clock;
  {
    TestConnection connection;
    EXPECT_EQ(connection.greeting(), "OK connected");
    // A user (anonymous use: it has sent a command) has idleTimeout.
    connection.client().send("noop\n");
    EXPECT_EQ(connection.client().readLine(), "OK ");
    clock.jumpMinutes(29);
    connection.client().send("noop\n");
    EXPECT_EQ(connection.client().readLine(), "OK ");
    // The connection may still be on its way back to the wait: the clock
    // jumps until it is let go (bounded).
    struct pollfd p = {connection.client().fd(), POLLIN, 0};
    for (int i = 0; i < 100 && poll(&p, 1, 100) == 0; i++) clock.jumpMinutes(31);
    EXPECT_EQ(connection.client().readAll(), Lines{});
    connection.join();
  }
  std::string log = readFile(dir.file("log"));
  EXPECT_NE(log.find(" L2 no command for 30 minutes: connection closed\n"), std::string::npos)
      << log;

  setItems({{"idleTimeout", "0"}});
  TestConnection forEver;
  EXPECT_EQ(forEver.greeting(), "OK connected");
  forEver.client().send("noop\n");
  EXPECT_EQ(forEver.client().readLine(), "OK ");
  for (int i = 0; i < 5; i++) {
    clock.jumpMinutes(60 * 24 * 365);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  forEver.client().send("noop\n");
  EXPECT_EQ(forEver.client().readLine(), "OK ");
}

// The monotonic clock jumps ahead when the test says so, and sleeps (of
// failed logins) return at once.
class LoginClock : public JumpAheadClock {
 public:
  void sleepMillis(int) override {}
};

// Only users (logged in, or with anonymous use having sent a command)
// count against maxOpenConnections; a connection that has not logged in
// keeps nobody out, takes a place only with its login, gives it back when
// the login fails, and is let go after the login time.
TEST_F(ServerTest, ConnectionsThatDoNotLogInKeepNobodyOut) {
  setItems({{"maxOpenConnections", "1"}, {"anonymousUse", "off"}});
  std::unique_ptr<String> hash(hashPassword("secret"));
  writeFile(Config::get()->getAccountsFile().cstr(), std::string("bob:") + hash->cstr() + ":\n");
  LoginClock clock;
  const std::string full = "ERR 1 users (the maximum) are already connected";
  auto login = [](TestConnection& c, const std::string& line) {
    c.client().send("setProtocol 4\n" + line + "\n");
    EXPECT_EQ(c.client().readLine(), "OK ");
    return c.client().readLine();
  };

  TestConnection silent;
  EXPECT_EQ(silent.greeting(), "OK connected");
  {
    TestConnection bob;
    EXPECT_EQ(bob.greeting(), "OK connected");
    EXPECT_EQ(login(bob, "login bob secret"), "OK LOGIN completed");
    EXPECT_EQ(Server::getUserConnections(), 1);
    TestConnection late;
    EXPECT_EQ(late.greeting(), full);
  }
  {
    TestConnection eve;
    EXPECT_EQ(eve.greeting(), "OK connected");
    EXPECT_EQ(login(eve, "login eve x").rfind("ERR ", 0), 0u);
    TestConnection bob;
    EXPECT_EQ(bob.greeting(), "OK connected");
    EXPECT_EQ(login(bob, "login bob secret"), "OK LOGIN completed");
    TestConnection third;
    EXPECT_EQ(third.greeting(), full);
    // eve tries again while bob holds the one place: refused, and the
    // connection ends.
    eve.client().send("login bob secret\n");
    EXPECT_EQ(eve.client().readLine(), full);
    EXPECT_EQ(eve.client().readLine(), "<eof>");
  }
  EXPECT_EQ(Server::getUserConnections(), 0);

  // The silent one has had the login time: it is let go. The clock jumps
  // until it is (bounded).
  struct pollfd p = {silent.client().fd(), POLLIN, 0};
  for (int i = 0; i < 100 && poll(&p, 1, 100) == 0; i++) clock.jumpMinutes(2);
  EXPECT_EQ(silent.client().readAll(), Lines{});
  silent.join();
  std::string log = readFile(dir.file("log"));
  EXPECT_NE(log.find(" L2 no login in time: connection closed\n"), std::string::npos) << log;
}

// Looks at the client's end of a connection whenever the daemon logs (each
// log line asks the time): whether the refusal of a login could be read by
// then, and whether a user was counted at such a moment. Installed for the
// object's life, which outlasts the connection's.
class RefusalWatch : public LoginClock {
 public:
  explicit RefusalWatch(int clientFd) : clientFd_(clientFd) {}
  time_t now() override {
    char bytes[1024];
    ssize_t n = recv(clientFd_, bytes, sizeof bytes - 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
      bytes[n] = '\0';
      if (strstr(bytes, "ERR ") != nullptr) {
        refusalSeen = true;
        if (Server::getUserConnections() > 0) userWhileRefused = true;
      }
    }
    return LoginClock::now();
  }
  std::atomic<bool> refusalSeen{false};
  std::atomic<bool> userWhileRefused{false};

 private:
  int clientFd_;
};

// A client told that its login failed may try the one place at once: the
// place has gone back before the refusal is sent (the connection logs the
// failure after its reply, while the refusal is readable).
TEST_F(ServerTest, AFailedLoginGivesItsPlaceBackBeforeItsRefusal) {
  setItems({{"maxOpenConnections", "1"}, {"anonymousUse", "off"}});
  writeFile(Config::get()->getAccountsFile().cstr(), "");
  TestConnection eve;
  EXPECT_EQ(eve.greeting(), "OK connected");
  eve.client().send("setProtocol 4\n");
  EXPECT_EQ(eve.client().readLine(), "OK ");
  {
    RefusalWatch watch(eve.client().fd());
    // The replies stay unread until the connection has ended: the watch
    // sees the refusal at every later log line.
    eve.client().send("login eve x\n");
    eve.client().finish();
    eve.join();
    EXPECT_TRUE(watch.refusalSeen.load());
    EXPECT_FALSE(watch.userWhileRefused.load());
  }
  EXPECT_EQ(eve.client().readLine().rfind("ERR ", 0), 0u);
  EXPECT_EQ(eve.client().readAll(), Lines{});
  EXPECT_EQ(Server::getUserConnections(), 0);
}

TEST_F(ServerTest, TeardownWritesTheConnectsLineAndRunsThePendingReload) {
  static std::atomic<int> reloads{0};
  Server::setPendingReloadHook([] { reloads++; });
  ManualClock clock(utc(2002, 12, 31, 23, 59, 58));
  repliesTo("user bob 42\n", {}, [&](ServerPro&) { clock.set(utc(2003, 1, 2, 2, 2, 3)); });
  repliesTo("noop\n");
  // The bytes announced are counted beyond 32 bits (the client went away
  // after a few of them).
  repliesTo("newSession\nputFile big.iso 5000000000 644 0\nabc");
  EXPECT_EQ(readFile(dir.file("connects")),
            "20021231 23:59:58 unknown-bob-42       02:02:05          0\n"
            "20030102 02:02:03 unknown              00:00:00          0\n"
            "20030102 02:02:03 unknown              00:00:00 5000000000\n");
  EXPECT_EQ(reloads.load(), 3);
  // The day's log was archived at midnight; these are the later connections.
  std::string log = readFile(dir.file("log"));
  EXPECT_NE(log.find(" L2 Server::Server started 20030102 02:02:03"), std::string::npos) << log;
  EXPECT_NE(log.find(" L2 Server::~Server terminated 20030102 02:02:03"), std::string::npos);
}

TEST_F(ServerTest, ClientTextWithLineBreaksStaysOneConnectsLine) {
  // Decoded escapes give any byte: the client identifier and user name
  // reach the user ID, which the connects line writes as one field.
  ManualClock clock(utc(2002, 12, 31, 23, 59, 58));
  repliesTo("setProtocol 4\nsystem L%0aforged%0d1 2\nuser a%09b%0ac 4%0a2\n");
  EXPECT_EQ(readFile(dir.file("connects")),
            "20021231 23:59:58 L_forged_1-a_b_c-4_2 00:00:00          0\n");
}

TEST_F(ServerTest, BytesReadBeforeTheHandOverAreTheFirstCommands) {
  TestConnection connection({}, {}, "noop\nsys");
  EXPECT_EQ(connection.greeting(), "OK connected");
  connection.client().send("tem a\n");
  connection.client().finish();
  EXPECT_EQ(connection.client().readAll(), (Lines{"OK ", "OK "}));
}

// Replies go out as several small writes; without TCP_NODELAY the second
// one waits for the client's delayed acknowledgement of the first.
TEST_F(ServerTest, ACommandConnectionSendsSmallWritesAtOnceAndKeepsAlive) {
  int port = 0;
  int listener = listenLoopback(&port);
  ASSERT_GE(listener, 0);
  int client = connectTo(port);
  int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    ServerPro server(fd);
    for (auto [level, option] :
         {std::pair<int, int>{IPPROTO_TCP, TCP_NODELAY}, {SOL_SOCKET, SO_KEEPALIVE}}) {
      int value = 0;
      socklen_t length = sizeof value;
      ASSERT_EQ(getsockopt(fd, level, option, &value, &length), 0);
      EXPECT_NE(value, 0) << option;
    }
  }
  close(fd);
  close(client);
  close(listener);
}

TEST_F(ServerTest, TheMediumKeyPrecedesTextsForTheMedium) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  {
    ServerPro server(fds[0]);
    std::unique_ptr<String> plain(server.withMediumKey("my disc"));
    EXPECT_STREQ(plain->cstr(), "my disc");
    BurnOptions::assignCut(server.getOptions().writeProtection, std::string(40, 'k').c_str());
    std::unique_ptr<String> keyed(server.withMediumKey("my disc"));
    EXPECT_EQ(std::string(keyed->cstr()), "Key: " + std::string(32, 'k') + ", my disc");
  }
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
