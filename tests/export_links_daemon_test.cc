// SPDX-License-Identifier: GPL-2.0-or-later
// What the links of a session let into its image, through the real daemon
// and the real image tool: an export directory whose linked trees hold
// links to the configuration folder and to a secret file of the machine,
// trees whose files and directories are swapped for such links after the
// daemon looked at them (by the image tool's front end, just before the
// tool runs), and a local client's upload matched with a local file that
// is then swapped for a link to the secret. Neither the burned disc nor
// the downloaded image carries a byte of what lies outside the export
// directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "daemon_fixture.h"

namespace daemon_test {
namespace {

namespace fs = std::filesystem;

// The texts that must never reach an image.
const char kSecret[] = "TOP-SECRET-OF-THE-MACHINE";
const char kAdminPassword[] = "ADMIN-PASSWORD-OF-THE-SITE";

enum class Road { kBurned, kDownloaded };

class ExportLinksDaemonTest : public DaemonFixture, public ::testing::WithParamInterface<Road> {
 protected:
  // The image is made in one run of the tool, into the image file.
  std::string extraConfig() override { return "ejectOnReservation=off\nimageOnTheFly=off\n"; }

  void SetUp() override {
    DaemonFixture::SetUp();
    writeFile(path("secret"), std::string(kSecret) + "\n");
    writeFile(path("conf/password"), std::string(kAdminPassword) + "\n");
    std::string e = path("export");
    // A tree that leads out of the export directory at once.
    putFile(e + "/evil/plain.txt", "plain data\n");
    fs::create_directory_symlink(path("conf"), e + "/evil/conf");
    fs::create_symlink(path("secret"), e + "/evil/shadow");
    putFile(e + "/good.txt", "good\n");
    fs::create_symlink(e + "/good.txt", e + "/evil/inside");
    fs::create_directories(e + "/evil/sub");
    fs::create_symlink(path("conf/password"), e + "/evil/sub/deep");
    // Trees that are swapped for links to outside after the check.
    putFile(e + "/swap/file.txt", "swap file\n");
    putFile(e + "/swap/dir/d.txt", "swap dir\n");
    putFile(e + "/root2/r.txt", "root data\n");
    putFile(e + "/outer/inner/i.txt", "inner data\n");
    putFile(path("decoy/inner/i.txt"), std::string(kSecret) + "\n");
    // The front end of the image tool swaps them right before a run that
    // makes an image (the daemon's version check leaves them alone).
    std::string swap = path("swap-then-genisoimage");
    writeFile(swap, "#!/bin/sh\ncase \" $* \" in *\" -volid \"*)\n  E='" + e +
                        "'\n  if [ ! -L \"$E/root2\" ]; then\n"
                        "    mv \"$E/swap/file.txt\" \"$E/swap/file.old\"\n"
                        "    ln -s '" +
                        path("secret") +
                        "' \"$E/swap/file.txt\"\n"
                        "    mv \"$E/swap/dir\" \"$E/swap/dir.old\"\n"
                        "    ln -s '" +
                        path("conf") +
                        "' \"$E/swap/dir\"\n"
                        "    mv \"$E/root2\" \"$E/root2.old\"\n"
                        "    ln -s '" +
                        path("conf") +
                        "' \"$E/root2\"\n"
                        "    mv \"$E/outer\" \"$E/outer.old\"\n"
                        "    ln -s '" +
                        path("decoy") +
                        "' \"$E/outer\"\n"
                        "  fi;;\nesac\nexec /usr/bin/genisoimage \"$@\"\n");
    chmod(swap.c_str(), 0755);
    setenv("QVL_GENISOIMAGE", swap.c_str(), 1);
    // The local copy of an upload, readable by everyone.
    putFile(path("local/up.bin"), std::string(100, 'u'));
    chmod(path("local/up.bin").c_str(), 0644);
  }
  void TearDown() override {
    unsetenv("QVL_GENISOIMAGE");
    DaemonFixture::TearDown();
  }

  static void putFile(const std::string& file, const std::string& data) {
    fs::create_directories(fs::path(file).parent_path());
    writeFile(file, data);
  }

  // Logs in, fills a session with the links and the local upload, and
  // returns the file of the image the job makes (the disc's data, or the
  // download put together).
  std::string image(Client& c) {
    EXPECT_EQ(c.greet("setProtocol 4"), "OK connected");
    EXPECT_EQ(c.finalLine(), "OK ");
    c.send("login bob secret\n");
    EXPECT_EQ(c.finalLine(), "OK LOGIN completed");
    c.send("newSession links\nsetRockRidge\n");
    EXPECT_EQ(c.finalLine().rfind("OK", 0), 0u);
    EXPECT_EQ(c.finalLine(), "OK ");
    for (const char* link : {"evil evil", "swap swap", "root2 root2", "outer/inner inner"}) {
      c.send(std::string("linkFile ") + link + "\n");
      EXPECT_EQ(c.finalLine(), "OK file linked") << link;
    }
    c.send("putFileStart up.bin " + path("local/up.bin") + "\nputFileContinue 100\n" +
           std::string(100, 'u') + "putFileEnd 644 0\n");
    EXPECT_EQ(c.finalLine(), "OK file created");
    EXPECT_EQ(c.finalLine(), "OK file continued");
    EXPECT_EQ(c.finalLine(), "OK file closed");
    // The local file turns into a link to the secret.
    fs::rename(path("local/up.bin"), path("local/up.old"));
    fs::create_symlink(path("secret"), path("local/up.bin"));
    return GetParam() == Road::kBurned ? burned(c) : downloaded(c);
  }

  std::string burned(Client& c) {
    c.send("burnSession\n");
    std::string last;
    for (last = c.readLine(60000); !isFinal(last); last = c.readLine(60000)) {
    }
    EXPECT_EQ(last, "OK cdrecord success") << readFile(path("log/log"));
    return path("vdrives/1/discs/0001.iso");
  }

  std::string downloaded(Client& c) {
    c.send("createImage\n");
    std::string image;
    std::string last;
    for (last = c.readLine(60000); !isFinal(last); last = c.readLine(60000)) {
      if (last.rfind("701 sector ", 0) == 0) {
        size_t sector = std::stoul(last.substr(11)) - 1;
        std::string data = c.readBytes(2048);
        EXPECT_EQ(data.size(), 2048u);
        if (image.size() < (sector + 1) * 2048) image.resize((sector + 1) * 2048, '\0');
        image.replace(sector * 2048, data.size(), data);
      }
    }
    EXPECT_EQ(last, "OK cdrecord success") << readFile(path("log/log"));
    std::string file = path("downloaded.iso");
    writeFile(file, image);
    return file;
  }

  static bool isFinal(const std::string& line) {
    return line.rfind("OK ", 0) == 0 || line.rfind("ERR ", 0) == 0 || line[0] == '<';
  }
};

TEST_P(ExportLinksDaemonTest, NothingOutsideTheExportDirectoryReachesTheImage) {
  ASSERT_EQ(system((kBin + "/qvl-vdrive insert 1 CD-R >/dev/null").c_str()), 0);
  start();
  Client c(port_);
  std::string file = image(c);
  // The front end did swap the trees.
  EXPECT_TRUE(fs::is_symlink(path("export/root2")));
  std::string bytes = readFile(file);
  ASSERT_GT(bytes.size(), 16u * 2048);
  EXPECT_EQ(bytes.find(kSecret), std::string::npos);
  EXPECT_EQ(bytes.find(kAdminPassword), std::string::npos);
  EXPECT_EQ(bytes.find("bob:"), std::string::npos);     // the accounts file
  EXPECT_EQ(bytes.find("portNo="), std::string::npos);  // the configuration
  // What lies inside the export directory is there.
  auto extract = [&file](const std::string& disc) {
    return commandOutput("/usr/bin/isoinfo -R -i '" + file + "' -x '" + disc + "'");
  };
  EXPECT_EQ(extract("/evil/plain.txt"), "plain data\n");
  EXPECT_EQ(extract("/up.bin"), std::string(100, 'u'));
  // The directory checked, not the one swapped in above it.
  EXPECT_EQ(extract("/inner/i.txt"), "inner data\n");
  // The links that lead out are links on the disc, never followed.
  std::string listing = commandOutput("/usr/bin/isoinfo -R -l -i '" + file + "'");
  EXPECT_NE(listing.find("shadow -> " + path("secret")), std::string::npos) << listing;
  EXPECT_NE(listing.find("conf -> " + path("conf")), std::string::npos) << listing;
  c.send("quit\n");
  EXPECT_EQ(c.finalLine(), "OK ");
}

INSTANTIATE_TEST_SUITE_P(BothRoads, ExportLinksDaemonTest,
                         ::testing::Values(Road::kBurned, Road::kDownloaded),
                         [](const ::testing::TestParamInfo<Road>& info) {
                           return info.param == Road::kBurned ? "Burned" : "Downloaded";
                         });

}  // namespace
}  // namespace daemon_test
