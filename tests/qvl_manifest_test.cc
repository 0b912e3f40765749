// SPDX-License-Identifier: GPL-2.0-or-later
// Disc manifests end to end on the virtual writer: qvl burn --manifest
// writes SHA256SUMS at the disc's root (what the system's sha256sum says of
// the source tree), qvl audit checks the disc in the writer against it, and
// one byte changed on the virtual disc is reported. The protocol's own
// rules: what a session's later commands do to the manifest, and what is
// refused.
#include <sys/stat.h>

#include "daemon_fixture.h"
#include "testing/run_program.h"

namespace daemon_test {
namespace {

using qvl::tools::testing::runProgram;
using qvl::tools::testing::RunResult;

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

class ManifestTest : public DaemonFixture {
 protected:
  std::string extraConfig() override { return "ejectOnReservation=off\nejectOnDone=off\n"; }

  void SetUp() override {
    DaemonFixture::SetUp();
    unsetenv("QVL_USER");
    unsetenv("QVLserverConfig");
    setenv("QVL_PASSWORD", "secret", 1);
    std::filesystem::copy(QVL_HTTP_DIR, path("http"),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
  }
  void TearDown() override {
    unsetenv("QVL_PASSWORD");
    DaemonFixture::TearDown();
  }

  RunResult qvl(std::vector<std::string> args) {
    std::vector<std::string> argv = {kBin + "/qvl", "--server",
                                     "127.0.0.1:" + std::to_string(port_), "--user", "bob"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv);
  }
  std::string vdrive(std::vector<std::string> args) {
    args.insert(args.begin(), kBin + "/qvl-vdrive");
    RunResult r = runProgram(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return trimmed(r.out);
  }
  // Changes one byte of the file data that starts with marker on the disc.
  void flipByteOf(const std::string& disc, const std::string& marker) {
    size_t at = readFile(disc).find(marker);
    ASSERT_NE(at, std::string::npos) << marker;
    FILE* f = fopen(disc.c_str(), "r+e");
    ASSERT_NE(f, nullptr);
    fseek(f, static_cast<long>(at + 4), SEEK_SET);
    fputc('#', f);
    fclose(f);
  }
  std::string fileOnDisc(const std::string& disc, const std::string& name) {
    return runProgram({"/usr/bin/isoinfo", "-R", "-x", "/" + name, "-i", disc}).out;
  }
  // The logged-in protocol client with an open session that keeps digests.
  std::unique_ptr<Client> sessionClient() {
    auto c = std::make_unique<Client>(port_);
    EXPECT_EQ(c->greet("setProtocol 4"), "OK connected");
    EXPECT_EQ(c->finalLine(), "OK ");
    c->send("login bob secret\nnewSession m\nsetRockRidge\nsetManifest\n");
    EXPECT_EQ(c->finalLine(), "OK LOGIN completed");
    EXPECT_EQ(c->finalLine().rfind("OK", 0), 0u);
    EXPECT_EQ(c->finalLine(), "OK ");
    EXPECT_EQ(c->finalLine(), "OK ");
    return c;
  }
  void putFile(Client& c, const std::string& name, const std::string& data) {
    c.send("putFile " + name + " " + std::to_string(data.size()) + " 644 0\n" + data);
    EXPECT_EQ(c.finalLine(), "OK file stored") << name;
  }
  std::string burn(Client& c) {
    c.send("burnSession\n");
    for (std::string line = c.readLine(60000);; line = c.readLine(60000)) {
      if (line.rfind("OK ", 0) == 0 || line.rfind("ERR ", 0) == 0 || line[0] == '<') return line;
    }
  }
};

TEST_F(ManifestTest, ABurnedManifestIsAuditedAndOneChangedByteIsReported) {
  for (const char* d : {"src", "src/sub dir", "src/sub dir/deeper"}) mkdir(path(d).c_str(), 0755);
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i * 31 + i / 9973);
  writeFile(path("src/marker.txt"), "the one manifest marker\n");
  writeFile(path("src/empty"), "");
  writeFile(path("src/sub dir/big.bin"), big);
  writeFile(path("src/sub dir/deeper/100% sure.txt"), "x");
  start();
  vdrive({"insert", "1", "CD-R"});
  RunResult burned = qvl({"burn", "--manifest", path("src")});
  ASSERT_EQ(burned.exit_code, 0) << burned.out << burned.err;

  std::string disc = vdrive({"disc", "1"});
  RunResult expected = runProgram({"/bin/sh", "-c",
                                   "cd '" + path("src") +
                                       "' && find . -type f -printf '%P\\0' | LC_ALL=C sort -z | " +
                                       "xargs -0 sha256sum"});
  EXPECT_EQ(fileOnDisc(disc, "SHA256SUMS"), expected.out);
  EXPECT_NE(readFile(path("log/sessions")).find(" SM OK"), std::string::npos);
  std::string page = statusPage();
  EXPECT_NE(page.find("OK (with SHA256SUMS manifest)"), std::string::npos) << page;

  RunResult audit = qvl({"audit"});
  EXPECT_EQ(audit.exit_code, 0) << audit.out << audit.err;
  EXPECT_NE(audit.out.find("The disc matches its manifest."), std::string::npos) << audit.out;

  flipByteOf(disc, "the one manifest marker");
  audit = qvl({"audit"});
  EXPECT_EQ(audit.exit_code, 1) << audit.out << audit.err;
  EXPECT_EQ(audit.out, "marker.txt differs from the manifest\n");
  EXPECT_NE(audit.err.find("1 manifest errors"), std::string::npos) << audit.err;
}

// A session added to a disc brings a manifest of its own files, which
// takes the place of the first session's in the new file system.
TEST_F(ManifestTest, ASecondSessionCarriesItsOwnManifest) {
  mkdir(path("one").c_str(), 0755);
  mkdir(path("two").c_str(), 0755);
  writeFile(path("one/first.txt"), "first session\n");
  writeFile(path("two/second.txt"), "second session\n");
  start();
  vdrive({"insert", "1", "CD-R"});
  RunResult first = qvl({"burn", "--multi", "--manifest", path("one")});
  ASSERT_EQ(first.exit_code, 0) << first.out << first.err;
  RunResult second = qvl({"burn", "--manifest", path("two")});
  ASSERT_EQ(second.exit_code, 0) << second.out << second.err;
  std::string disc = vdrive({"disc", "1"});
  RunResult check = runProgram({kBin + "/QVLverify", "--manifest", disc});
  EXPECT_EQ(check.exit_code, 0) << check.out;
  // Only the second session's file is listed now.
  flipByteOf(disc, "first session");
  check = runProgram({kBin + "/QVLverify", "--manifest", disc});
  EXPECT_EQ(check.exit_code, 0) << check.out;
  flipByteOf(disc, "second session");
  check = runProgram({kBin + "/QVLverify", "--manifest", disc});
  EXPECT_EQ(check.exit_code, 1);
  EXPECT_NE(check.out.find("error: second.txt differs from the manifest\n"), std::string::npos)
      << check.out;
  std::string sessions = readFile(path("log/sessions"));
  EXPECT_NE(sessions.find(" SM OK"), sessions.rfind(" SM OK")) << sessions;
}

// Overwritten and removed files leave no stale line, a linked export file
// is listed with the digest of what it points to, and a file of the
// client's own named like the manifest is refused, not replaced.
TEST_F(ManifestTest, TheManifestFollowsTheSessionsLastState) {
  writeFile(path("export/shared.txt"), "exported bytes\n");
  start();
  vdrive({"insert", "1", "CD-R"});
  std::unique_ptr<Client> c = sessionClient();
  putFile(*c, "a.txt", "first\n");
  putFile(*c, "a.txt", "second\n");
  putFile(*c, "gone/b.txt", "soon removed\n");
  c->send("remove gone\nlinkFile shared.txt lib/shared.txt\n");
  EXPECT_EQ(c->finalLine(), "OK file removed");
  EXPECT_EQ(c->finalLine(), "OK file linked");
  ASSERT_EQ(burn(*c), "OK cdrecord success") << readFile(path("log/log"));
  std::string manifest = fileOnDisc(vdrive({"disc", "1"}), "SHA256SUMS");
  EXPECT_EQ(manifest,
            // sha256sum of "second\n" and of "exported bytes\n"
            "480c2336b410f1ad5f8bf1b28944490255804b65350c527787e74ebdd511e3a4  a.txt\n"
            "1204fb1e8350bcebaed21f4363e55ce8406a6ffbeeb5890b8fb2d182b954c4d8  lib/shared.txt\n")
      << manifest;
}

TEST_F(ManifestTest, WhatCannotGetAManifestIsRefused) {
  start();
  vdrive({"insert", "1", "CD-R"});
  std::unique_ptr<Client> c = sessionClient();
  putFile(*c, "Sha256Sums", "mine\n");
  EXPECT_EQ(burn(*c),
            "ERR The session holds a file named SHA256SUMS at its root: rename it or write "
            "without a manifest");
  c->send("newSession late\n");
  EXPECT_EQ(c->finalLine().rfind("OK", 0), 0u);
  putFile(*c, "a.txt", "x");
  c->send("setManifest\n");
  EXPECT_EQ(c->finalLine(), "ERR setManifest must come before the first file of the session");
}

}  // namespace
}  // namespace daemon_test
