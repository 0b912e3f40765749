// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "net/socket_address.h"
#include "protocol/password_hash.h"
#include "protocol/protocol_test_support.h"

namespace {

using Lines = std::vector<std::string>;

class RequireTlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    useScratchConfig(dir_);
    std::unique_ptr<String> hash(hashPassword("secret"));
    std::string accounts(Config::get()->getAccountsFile().cstr());
    writeFile(accounts, std::string("bob:") + hash->cstr() + ":bob@example.org\n");
    chmod(accounts.c_str(), 0600);
  }

  // The final replies to lines after the greeting, on a connection from
  // peer (the address a relay or the socket gives), encrypted or not.
  Lines run(const char* peer, bool encrypted, const std::string& lines) {
    Lines replies;
    TestConnection c([&](ServerPro& s) {
      s.setPeerName(peer);
      s.setEncrypted(encrypted);
    });
    c.greeting();
    c.client().send(lines);
    c.client().finish();
    for (std::string l = c.client().readLine(); l != "<eof>" && l != "<timeout>";
         l = c.client().readLine()) {
      if (l.rfind("OK ", 0) == 0 || l.rfind("ERR ", 0) == 0) replies.push_back(l);
    }
    return replies;
  }

  ScratchDir dir_;
};

TEST_F(RequireTlsTest, SecretsFromOtherMachinesTravelOnlyEncrypted) {
  const std::string refused = std::string("ERR ") + kUseTlsMessage;
  const std::string lines =
      "setProtocol 4\nlogin bob secret\nchangePassword secret\nnewAccount carol "
      "carol@example.org\n";
  const struct {
    const char* requireTLS;
    const char* peer;
    bool encrypted;
    bool refusedThere;
  } cases[] = {
      {"on", "192.0.2.7", false, true},
      {"on", "2001:db8::7", false, true},
      {"on", "unknown", false, true},
      {"on", "192.0.2.7", true, false},
      // Loopback never crosses a wire.
      {"on", "127.0.0.1", false, false},
      {"on", "127.0.0.2", false, false},
      {"on", "::1", false, false},
      {"off", "192.0.2.7", false, false},
  };
  for (const auto& c : cases) {
    setItems({{"requireTLS", c.requireTLS}, {"managedAccounts", "on"}});
    Lines replies = run(c.peer, c.encrypted, lines);
    ASSERT_EQ(replies.size(), 4u) << c.peer;
    EXPECT_EQ(replies[0], "OK ");
    // A refused login leaves the connection without a user: the password
    // change is refused before it is looked at.
    if (c.refusedThere) {
      EXPECT_EQ(replies[1], refused) << c.peer;
      EXPECT_EQ(replies[2], "ERR Not logged in.") << c.peer;
      EXPECT_EQ(replies[3], refused) << c.peer;
    } else {
      EXPECT_EQ(replies[1], "OK LOGIN completed") << c.peer << " " << c.encrypted;
      EXPECT_EQ(replies[2], "OK ") << c.peer;
      // managedAccounts: the request itself reaches the account rules.
      EXPECT_EQ(replies[3], "ERR Ask the admin for an account!") << c.peer;
    }
  }
}

TEST(LoopbackAddressTest, OnlyLoopbackAddressesCount) {
  for (const char* yes : {"127.0.0.1", "127.0.0.2", "127.255.0.9", "::1"}) {
    EXPECT_TRUE(isLoopbackAddress(yes)) << yes;
  }
  for (const char* no : {"128.0.0.1", "10.0.0.1", "192.0.2.7", "::", "::2", "unknown", "",
                         "::ffff:127.0.0.1", "127.0.0.1 "}) {
    EXPECT_FALSE(isLoopbackAddress(no)) << no;
  }
}

// A client that came over TLS is sent to the pages over TLS.
TEST_F(RequireTlsTest, TheConfigurationErrorNamesTheSchemeOfTheConnection) {
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  Config::get()->setProblem(100, "broken", "/config/error/help.html");
  for (bool encrypted : {false, true}) {
    std::string last;
    {
      TestConnection c([&](ServerPro& s) { s.setEncrypted(encrypted); });
      last = c.greeting();
    }
    EXPECT_EQ(last, std::string("ERR Server Configuration Error - see ") +
                        (encrypted ? "https" : "http") + "://" + host + ":12411/ for details");
  }
  Config::get()->clearProblem();
}

}  // namespace
