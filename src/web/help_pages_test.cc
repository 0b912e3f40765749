// SPDX-License-Identifier: GPL-2.0-or-later
// The advice of the help pages in the default document directory: what
// they tell an administrator to type fits the Debian package first (its
// folders, its tool copies and their modes, its simulation package), and
// the manual way comes after it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string page(const std::string& name) {
  std::ifstream in(fs::path(QVL_DOCUMENT_DIR) / name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The text of key in a message file ("key = text" lines), empty when none.
std::string message(const std::string& file, const std::string& key) {
  std::istringstream lines(page(file));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(key + " = ", 0) == 0) return line.substr(key.size() + 3);
  }
  return "";
}

// Whether first occurs in text, and before second.
bool before(const std::string& text, const std::string& first, const std::string& second) {
  size_t a = text.find(first);
  size_t b = text.find(second);
  return a != std::string::npos && b != std::string::npos && a < b;
}

TEST(HelpPagesTest, NoPageOrTextGivesAdviceThatDoesNotFitThePackage) {
  const char* files[] = {"config/error/cdrecord.html",
                         "config/error/cdrdao.html",
                         "config/error/mkisofs.html",
                         "config/error/readcd.html",
                         "config/error/simulation.html",
                         "config/directories.html",
                         "messages",
                         "messages_de"};
  for (const char* file : files) {
    std::string text = page(file);
    ASSERT_FALSE(text.empty()) << file;
    // The package's copies are 4750; its spool is /var/spool/QVLserver.
    EXPECT_EQ(text.find("4710"), std::string::npos) << file;
    EXPECT_EQ(text.find("/var/QVLserver/spool"), std::string::npos) << file;
  }
}

// The pages of the tool copies in TOOLSDIR: the package's own command
// first, then the copy by hand with the owner set before the mode (chown
// clears the set-user-id bit).
TEST(HelpPagesTest, ToolCopyPagesLetThePackageMakeTheCopyFirst) {
  struct Case {
    const char* tool;
    const char* manual;  // the command of the manual way
  };
  const Case cases[] = {{"cdrecord", "cp /usr/bin/wodim /var/QVLserver/bin/cdrecord"},
                        {"cdrdao", "cp /usr/bin/cdrdao /var/QVLserver/bin/cdrdao"},
                        {"mkisofs", "cp /usr/bin/genisoimage /var/QVLserver/bin/mkisofs"},
                        {"readcd", "ln -sfn /usr/bin/readom /var/QVLserver/bin/readcd"}};
  for (const Case& c : cases) {
    std::string text = page(std::string("config/error/") + c.tool + ".html");
    EXPECT_TRUE(before(text, "/usr/libexec/qvlserver/tool-copies update", c.manual)) << c.tool;
    EXPECT_TRUE(before(text, "<i18n>help.int.own</i18n>", c.manual)) << c.tool;
    std::string copy = std::string("/var/QVLserver/bin/") + c.tool;
    if (text.find("chmod") != std::string::npos) {
      EXPECT_TRUE(before(text, "chown root:@GROUP@ " + copy, "chmod 4750 " + copy)) << c.tool;
    }
    for (const char* file : {"messages", "messages_de"}) {
      std::string intro = message(file, std::string("help.int.") + c.tool + ".1");
      EXPECT_NE(intro.find("Debian"), std::string::npos) << file << " " << c.tool;
    }
  }
  for (const char* file : {"messages", "messages_de"}) {
    EXPECT_NE(message(file, "help.int.own").find("Debian"), std::string::npos) << file;
  }
}

TEST(HelpPagesTest, DirectoriesPageNamesThePackagesFolders) {
  std::string text = page("config/directories.html");
  EXPECT_TRUE(before(text, "dpkg-reconfigure qvlserver", "install -d")) << text;
  EXPECT_NE(text.find("install -d -o @USER@ -g @GROUP@ -m 0700 /var/spool/QVLserver"),
            std::string::npos);
  for (const char* file : {"messages", "messages_de"}) {
    std::string intro = message(file, "dirs.intro");
    EXPECT_NE(intro.find("/var/spool/QVLserver"), std::string::npos) << file;
    EXPECT_NE(intro.find("/var/log/QVLserver"), std::string::npos) << file;
    EXPECT_FALSE(message(file, "dirs.manual").empty()) << file;
  }
}

// "Try the simulation mode" leads to the package that holds it.
TEST(HelpPagesTest, SimulationHelpNamesItsPackage) {
  std::string text = page("config/error/simulation.html");
  EXPECT_TRUE(before(text, "apt-get install qvlserver-simulation", "qvl-vdrive create"));
  EXPECT_TRUE(before(text, "qvl-vdrive create", "simulation=on"));
  EXPECT_NE(text.find("runuser -u @USER@ -- qvl-vdrive"), std::string::npos);
  EXPECT_NE(page("config/error/help.html").find("/config/error/simulation.html"),
            std::string::npos);
  for (const char* file : {"messages", "messages_de"}) {
    std::string item = message(file, "item.simulation");
    EXPECT_NE(item.find("qvlserver-simulation"), std::string::npos) << file;
    EXPECT_NE(item.find("/config/error/simulation.html"), std::string::npos) << file;
    EXPECT_NE(message(file, "help.sim.1").find("qvlserver-simulation"), std::string::npos) << file;
  }
}

}  // namespace
