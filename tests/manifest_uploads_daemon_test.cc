// SPDX-License-Identifier: GPL-2.0-or-later
// Digested uploads through the real daemon, many at once: clients of
// sessions with a manifest upload files of several stages side by side
// while others vanish in the middle of theirs. The daemon stays up, every
// finished file is stored byte for byte and has the digest of its bytes,
// and a vanished client's session ends cleanly.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "daemon_fixture.h"

namespace daemon_test {
namespace {

constexpr int kClients = 8;
constexpr int kVanishing = 2;  // the first clients leave halfway

class ManifestUploadsDaemonTest : public DaemonFixture {
 protected:
  std::string extraConfig() override { return "removeSessions=off\nmaxOpenSessions=16\n"; }
};

TEST_F(ManifestUploadsDaemonTest, ManyDigestedUploadsAtOnceAndClientsThatVanish) {
  start();
  std::vector<std::string> contents;
  for (int i = 0; i < kClients; i++) {
    std::string data(4 * 1024 * 1024 + 1000 * i, '\0');
    for (size_t k = 0; k < data.size(); k++) data[k] = static_cast<char>(k * (i + 3) + k / 7000);
    contents.push_back(data);
  }
  std::vector<std::string> replies(kClients);
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; i++) {
    threads.emplace_back([this, i, &contents, &replies] {
      Client c(port_);
      if (c.greet("setProtocol 4") != "OK connected" || c.finalLine() != "OK ") return;
      c.send("login bob secret\nnewSession s" + std::to_string(i) + "\nsetManifest\n");
      if (c.finalLine() != "OK LOGIN completed") return;
      c.finalLine();
      if (c.finalLine() != "OK ") return;
      const std::string& data = contents[static_cast<size_t>(i)];
      c.send("putFile big.bin " + std::to_string(data.size()) + " 644 0\n");
      if (i < kVanishing) {
        c.send(data.substr(0, data.size() / 2));
        return;  // the connection closes in the middle of the file
      }
      for (size_t at = 0; at < data.size(); at += 100000) c.send(data.substr(at, 100000));
      replies[static_cast<size_t>(i)] = c.finalLine();
      c.send("closeSession\nquit\n");
      c.finalLine();
      c.finalLine();
    });
  }
  for (std::thread& t : threads) t.join();

  for (int i = kVanishing; i < kClients; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(replies[static_cast<size_t>(i)], "OK file stored");
    std::string dir = path("spool/bob-s" + std::to_string(i));
    std::string stored = readFile(dir + "/track001/big.bin");
    EXPECT_TRUE(stored == contents[static_cast<size_t>(i)]) << stored.size() << " bytes";
    EXPECT_NE(readFile(dir + "/QVLserver.sha256").find(sha256Hex(contents[static_cast<size_t>(i)])),
              std::string::npos);
  }
  // The daemon serves on.
  Client after(port_);
  EXPECT_EQ(after.greet(), "OK connected");
  // A vanished client's session is closed with its connection (its open
  // mark goes): the cut file is removed and has no digest.
  for (int i = 0; i < kVanishing; i++) {
    SCOPED_TRACE(i);
    std::string dir = path("spool/bob-s" + std::to_string(i));
    for (int waited = 0; waited < 10000 && std::filesystem::exists(dir + "/QVLserver.open");
         waited += 20) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_FALSE(std::filesystem::exists(dir + "/QVLserver.open"));
    EXPECT_FALSE(std::filesystem::exists(dir + "/track001/big.bin"));
    EXPECT_EQ(readFile(dir + "/QVLserver.sha256").find("big.bin"), std::string::npos);
    EXPECT_NE(readFile(dir + "/QVLserver.info").find("files=0\n"), std::string::npos);
  }
  std::string log = readFile(path("log/log"));
  EXPECT_EQ(log.find("sigSegv"), std::string::npos);
  EXPECT_EQ(log.find("sigAbrt"), std::string::npos);
}

}  // namespace
}  // namespace daemon_test
