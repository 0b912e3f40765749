// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "config/config.h"
#include "config/config_file_update.h"
#include "config/config_test_util.h"
#include "core/mount_test_support.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ConfigFileUpdateTest, LinesArePutWhereTheyBelong) {
  struct Case {
    const char* what;
    std::string text;
    std::vector<SavedItem> items;
    std::string expected;
  } cases[] = {
      {"replaced in place, comments and order kept",
       "# head\nportNo=1\n\n# note\nverify=off\n",
       {{"verify", "verify=on"}, {"portNo", "portNo=2"}},
       "# head\nportNo=2\n\n# note\nverify=on\n"},
      {"any case, blanks around the name, value after blanks",
       "  PORTNO = 1\n",
       {{"portNo", "portNo=2"}},
       "portNo=2\n"},
      {"a longer name that starts with the item's name is another item",
       "cdrdaoArgs=-x\ncdrdao=off\n",
       {{"cdrdao", "cdrdao=on"}},
       "cdrdaoArgs=-x\ncdrdao=on\n"},
      {"the commented example is replaced, the item missing is appended",
       "#logLevel=3\n# logLevel is the level\n#logLevelX=1",
       {{"logLevel", "logLevel=5"}, {"debug", "debug="}},
       "logLevel=5\n# logLevel is the level\n#logLevelX=1\ndebug=\n"},
      {"a file without a final line feed gets one", "a=1", {{"b", "b=2"}}, "a=1\nb=2\n"},
      {"speed items move to the end; writing speed 0 is dropped, reading speed 0 kept",
       "device.0.CD-RW=4\nportNo=1\ndevice.0.CD=0\n",
       {{"device.0.CD", "device.0.CD=0"},
        {"device.0.CD-RW", "device.0.CD-RW=0"},
        {"device.0.CD-R", "device.0.CD-R=0"},
        {"device.0.DVD", "device.0.DVD=8"}},
       "portNo=1\ndevice.0.CD=0\ndevice.0.DVD=8\n"},
  };
  for (const Case& c : cases) {
    std::string once = updateConfigText(c.text, c.items);
    EXPECT_EQ(once, c.expected) << c.what;
    EXPECT_EQ(updateConfigText(once, c.items), once) << c.what << " (saved twice)";
  }
}

class ConfigFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config_.setPaths(dir_.dir().c_str(), dir_.path("config").c_str());
    config_.createItems();
    writeFile(dir_.path("password"), "secret\n");
    writeFile(dir_.path("config"), "# Configuration\nportNo=12411\n#logLevel=2\nshowUsers=on\n");
    config_.readFile(dir_.path("config").c_str(), true);
  }
  std::string file() { return slurp(dir_.path("config")); }
  std::string statusOfPassword() {
    return config_.getStatusText(config_.getIndex("password")).cstr();
  }

  TempDir dir_;
  Config config_;
};

TEST_F(ConfigFormTest, AnAcceptedFormIsSavedWithTheReloadNote) {
  config_.applyForm(
      "password=secret\nportNo=2000\nshowUsers=off\nshowUsers=on\n"
      "logLevel=4\nnoSuchItem=1\nnoValue\n");
  const std::string head = "# Configuration\nportNo=2000\nlogLevel=4\nshowUsers=on\n";
  EXPECT_EQ(file().substr(0, head.size()), head);
  EXPECT_NE(file().find("\nverify=on\n"), std::string::npos);
  EXPECT_EQ(file().find("password="), std::string::npos);
  EXPECT_EQ(file().find("gracetime="), std::string::npos);
  EXPECT_EQ(config_.getErrorLevel(), 95);
  EXPECT_STREQ(config_.getFirstError().cstr(), "Reload config pending");
  EXPECT_STREQ(config_.getFirstErrorHelp().cstr(), "Close all connections to QVLserver!");
  EXPECT_STREQ(config_.getValueText(config_.getIndex("portNo"), Config::Slot::kFile).cstr(),
               "2000");
  EXPECT_EQ(slurp(dir_.path("password")), "secret\n");

  config_.resetEditorValuesAndNotes();
  EXPECT_STREQ(config_.getValueText(config_.getIndex("password"), Config::Slot::kEditor).cstr(),
               "");
}

TEST_F(ConfigFormTest, RejectedFormsChangeNothing) {
  struct Case {
    const char* form;
    const char* message;
  } cases[] = {
      {"password=wrong\nportNo=2000\n", "Invalid password"},
      {"portNo=2000\n", "Invalid password"},
      {"password=secre\nportNo=2000\n", "Invalid password"},
      {"password=secret\nportNo=2000\nnewPassword=a\nnewPassword2=b\n", "Do not match"},
      {"password=secret\nportNo=20x\n", "invalid integer <20x>"},
      {"password=secret\nshowUsers=maybe\n", "invalid boolean"},
  };
  std::string before = file();
  for (const Case& c : cases) {
    EXPECT_EQ(messageOf([&] { config_.applyForm(c.form); }), c.message) << c.form;
    EXPECT_EQ(file(), before) << c.form;
    EXPECT_STREQ(config_.getValueText(config_.getIndex("portNo"), Config::Slot::kFile).cstr(),
                 "12411");
    EXPECT_EQ(config_.getErrorLevel(), 0);
    if (c.message[0] != 'i') {
      EXPECT_EQ(statusOfPassword(),
                std::string("<font color=\"#FF0000\">") + c.message + "</font>");
    }
    config_.resetEditorValuesAndNotes();
  }
  EXPECT_EQ(slurp(dir_.path("password")), "secret\n");
}

TEST_F(ConfigFormTest, NoStoredPasswordMatchesNothing) {
  unlink(dir_.path("password").c_str());
  EXPECT_EQ(messageOf([&] { config_.applyForm("password=\n"); }), "Invalid password");
}

TEST_F(ConfigFormTest, ThePasswordIsChangedAndCarriedToTheNextPage) {
  config_.applyForm("password=secret\nnewPassword=\nnewPassword2=\n");
  EXPECT_EQ(slurp(dir_.path("password")), "");
  config_.applyForm("password=\nnewPassword=n3w\nnewPassword2=n3w\n");
  EXPECT_EQ(slurp(dir_.path("password")), "n3w");
  EXPECT_STREQ(config_.getValueText(config_.getIndex("password"), Config::Slot::kEditor).cstr(),
               "n3w");
}

// The pages show the notification address without its token; posted back
// unchanged, that text keeps the address with its token.
TEST_F(ConfigFormTest, TheShownNotificationAddressKeepsItsToken) {
  const std::string secret = "http://ci:tok@hooks.example.org/h?token=s3cret";
  writeFile(dir_.path("config"), "notifyURL=" + secret + "\n");
  config_.readFile(dir_.path("config").c_str(), true);
  // As after a reload: the editor starts from the values read.
  config_.resetEditorValuesAndNotes();
  config_.applyForm("password=secret\nnotifyURL=http://hooks.example.org/h\n");
  EXPECT_NE(file().find("notifyURL=" + secret + "\n"), std::string::npos) << file();
  config_.applyForm("password=secret\nnotifyURL=http://other.example.org/x\n");
  EXPECT_NE(file().find("notifyURL=http://other.example.org/x\n"), std::string::npos) << file();
}

// Saving on a full disk keeps the old file whole and says so on the page;
// a configuration file that is a link stays one.
TEST_F(ConfigFormTest, AFailedSaveLeavesTheFileWholeAndShowsWhy) {
  std::string full = dir_.path("full");
  ASSERT_EQ(mkdir(full.c_str(), 0700), 0);
  TmpfsMount disk;
  if (std::string why = disk.mount(full, 64); !why.empty()) GTEST_SKIP() << why;
  std::string path = full + "/config";
  std::string before = "# Configuration\nportNo=12411\n" + std::string(6000, '#') + "\n";
  writeFile(path, before);
  ASSERT_EQ(symlink(path.c_str(), dir_.path("link").c_str()), 0);
  config_.setPaths(dir_.dir().c_str(), dir_.path("link").c_str());
  config_.readFile(dir_.path("link").c_str(), true);
  ASSERT_GT(fillUp(full + "/filler"), 0);

  std::string form = "password=secret\norganization=" + std::string(9000, 'o') + "\n";
  std::string link = dir_.path("link");
  EXPECT_EQ(messageOf([&] { config_.applyForm(form.c_str()); }), "Cannot write " + link);
  EXPECT_EQ(slurp(path), before);
  EXPECT_EQ(statusOfPassword(),
            "<font color=\"#FF0000\">Cannot write " + link + ": No space left on device</font>");
  EXPECT_NE(config_.getErrorLevel(), 95);
  // Nothing stays behind beside the file.
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(full)) entries += e.exists();
  EXPECT_EQ(entries, 2);

  // With room again the text is saved, through the link.
  unlink((full + "/filler").c_str());
  config_.applyForm(form.c_str());
  EXPECT_NE(slurp(path).find("organization=" + std::string(9000, 'o')), std::string::npos);
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST_F(ConfigFormTest, SavingNeedsTheFile) {
  unlink(dir_.path("config").c_str());
  EXPECT_EQ(messageOf([&] { config_.saveFile(); }), "Cannot open " + dir_.path("config"));
}

}  // namespace
