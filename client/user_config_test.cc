// SPDX-License-Identifier: GPL-2.0-or-later
#include "user_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "client_error.h"
#include "testing/temp_dir.h"

namespace qvl::client {
namespace {

TEST(UserConfig, TheFileLivesInTheConfigurationHome) {
  EXPECT_EQ(UserConfig::defaultPath("/x/cfg", "/home/a"), "/x/cfg/qvl/config");
  EXPECT_EQ(UserConfig::defaultPath(nullptr, "/home/a"), "/home/a/.config/qvl/config");
  // A relative configuration home is passed over.
  EXPECT_EQ(UserConfig::defaultPath("cfg", "/home/a"), "/home/a/.config/qvl/config");
  EXPECT_EQ(UserConfig::defaultPath(nullptr, nullptr), "");
}

// Comments, blank lines and settings of a later qvl stay as they were
// when a setting is changed; the last line of a name counts.
TEST(UserConfig, ASetKeepsEverythingElseOfTheFile) {
  UserConfig c = UserConfig::parse(
      "# mine\n\nserver = a:1\ntls-pin = sha256:abc\n  user=bob  \nserver=b:2\n", "f");
  EXPECT_EQ(c.get("server"), "b:2");
  EXPECT_EQ(c.get("user"), "bob");
  EXPECT_EQ(c.get("tls-pin"), "sha256:abc");
  EXPECT_EQ(c.get("password-file"), std::nullopt);
  c.set("server", "c:3");
  c.set("password-file", "~/pw");
  EXPECT_TRUE(c.remove("user"));
  EXPECT_FALSE(c.remove("user"));
  std::vector<std::pair<std::string, std::string>> want = {
      {"server", "c:3"}, {"tls-pin", "sha256:abc"}, {"password-file", "~/pw"}};
  EXPECT_EQ(c.entries(), want);
}

TEST(UserConfig, ALineThatIsNoSettingIsNamedWithItsPlace) {
  for (const char* text : {"server a:1\n", "# ok\n= a\n", "Server = a\n"}) {
    try {
      UserConfig::parse(text, "cfg");
      ADD_FAILURE() << text;
    } catch (const UsageError& e) {
      EXPECT_EQ(std::string(e.what()).rfind("cfg:", 0), 0u) << e.what();
    }
  }
  UserConfig c;
  EXPECT_THROW(c.set("server", "a\nuser = x"), UsageError);
}

// A configuration home that does not exist yet is made with the folders
// of the file.
TEST(UserConfig, SavingMakesTheMissingFolders) {
  tools::testing::TempDir dir;
  std::string path = dir / "not/yet/qvl/sets/abc";
  UserConfig c = UserConfig::load(path);
  c.set("written", "2");
  c.save();
  EXPECT_EQ(UserConfig::load(path).get("written"), "2");
  struct stat st;
  ASSERT_EQ(stat((dir / "not").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace qvl::client
