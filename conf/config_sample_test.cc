// SPDX-License-Identifier: GPL-2.0-or-later
// The shipped configuration (conf/config) and its manual page against the
// item table: every item once, commented out with its built-in default (but
// the settings of the Debian installation), in a form the daemon's own
// reader takes without a problem.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "config/config.h"
#include "config/config_test_util.h"

namespace {

// The items the shipped file sets, with their values: Debian's cdrecord
// names a DVD variant, a fresh installation lets nobody in without an
// account, TLS is on with the certificate the package makes, and today's
// drives need no pause of uploads while they write.
const std::map<std::string, std::string> kSetItems = {
    {"tryPatchedCdrecord", "on"},
    {"anonymousUse", "off"},
    {"tlsCertificateFile", "/etc/QVLserver/tls/certificate.pem"},
    {"tlsKeyFile", "/etc/QVLserver/tls/key.pem"},
    {"pauseUploadsWhileWriting", "off"}};

// Settings of the file that are not items.
const std::set<std::string> kOtherSettings = {"eMailOnError", "imageOnTheFly", "laser",
                                              "maxCopies",    "organization",  "removeSessions",
                                              "statusPortNo", "waitForCD"};

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Setting {
  std::string value;
  bool commented;
  int count = 0;
};

// The settings of the file by name: example lines "#name=value" and set
// lines "name=value" (the file syntax: the name ends at a blank, tab or
// '='; a run of those follows; the value is the rest, trailing blanks cut).
// Prose comments start with "# ".
std::map<std::string, Setting> settingsOf(const std::string& text) {
  std::map<std::string, Setting> settings;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    bool commented = !line.empty() && line[0] == '#';
    std::string rest = commented ? line.substr(1) : line;
    if (rest.empty() || rest[0] == ' ' || rest[0] == '#' || rest[0] == '-') continue;
    size_t end = rest.find_first_of(" \t=");
    std::string name = rest.substr(0, end);
    std::string value;
    if (end != std::string::npos) {
      size_t start = rest.find_first_not_of(" \t=", end);
      if (start != std::string::npos) value = rest.substr(start);
    }
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    Setting& s = settings[name];
    s.value = value;
    s.commented = commented;
    s.count++;
  }
  return settings;
}

// The default as the file writes it: booleans on and off. A program the
// table found in /usr/local/bin on this machine is /usr/bin on a clean one.
std::string fileForm(const Config& config, int index) {
  std::string text = config.getValueText(index, Config::Slot::kDefault).cstr();
  if (config.getType(index) == ItemType::kBoolean) return text == "true" ? "on" : "off";
  const std::string local = "/usr/local/bin/";
  if (text.compare(0, local.size(), local) == 0) text = "/usr/bin/" + text.substr(local.size());
  return text;
}

class ConfigSampleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    writeFile(dir_.path() + "/version", "Linux version 6.1.0 (test)\n");
    config_.setPaths("/etc/QVLserver", "/etc/QVLserver/config");
    config_.createItems();
    sample_ = readAll(std::string(QVL_SOURCE_DIR) + "/conf/config");
    ASSERT_FALSE(sample_.empty());
  }

  TempDir dir_;
  // The defaults of a machine without the directory variables, on a
  // kernel of today.
  ScopedEnv env_[7] = {{"BINDIR", nullptr},  {"TOOLSDIR", nullptr}, {"EXPORTDIR", nullptr},
                       {"HTTPDIR", nullptr}, {"LOGDIR", nullptr},   {"PROJECTSDIR", nullptr},
                       {"SPOOLDIR", nullptr}};
  ScopedSystemFiles files_{"", "", dir_.path() + "/version"};
  Config config_;
  std::string sample_;
};

TEST_F(ConfigSampleTest, EveryItemOnceWithItsDefault) {
  std::map<std::string, Setting> settings = settingsOf(sample_);
  std::set<std::string> items;
  for (int i = 0; i < config_.getItemCount(); i++) {
    std::string name = config_.getName(i).cstr();
    items.insert(name);
    auto it = settings.find(name);
    ASSERT_NE(it, settings.end()) << name << " is missing";
    EXPECT_EQ(it->second.count, 1) << name;
    auto set = kSetItems.find(name);
    if (set != kSetItems.end()) {
      EXPECT_FALSE(it->second.commented) << name;
      EXPECT_EQ(it->second.value, set->second) << name;
      // The built-in default stays the other one, shown in the comment.
      EXPECT_NE(set->second, fileForm(config_, i)) << name;
    } else {
      EXPECT_TRUE(it->second.commented) << name;
      EXPECT_EQ(it->second.value, fileForm(config_, i)) << name;
    }
  }
  for (const auto& [name, setting] : settings) {
    EXPECT_TRUE(items.count(name) != 0 || kOtherSettings.count(name) != 0)
        << "unknown setting " << name;
  }
}

// With every example line taken in, the daemon's reader finds no problem
// and every item keeps its default.
TEST_F(ConfigSampleTest, ReadsBackToTheDefaults) {
  std::string uncommented;
  std::istringstream lines(sample_);
  std::string line;
  while (std::getline(lines, line)) {
    bool example = line.size() > 1 && line[0] == '#' && line[1] != ' ' && line[1] != '-';
    uncommented += (example ? line.substr(1) : line) + "\n";
  }
  std::string path = dir_.path() + "/config";
  writeFile(path, uncommented);
  config_.readFile(path.c_str(), true);
  EXPECT_EQ(config_.getErrorLevel(), 0) << config_.getFirstError().cstr();
  config_.activateFileValues();
  for (int i = 0; i < config_.getItemCount(); i++) {
    std::string name = config_.getName(i).cstr();
    std::string active = config_.getValueText(i, Config::Slot::kActive).cstr();
    std::string expected = config_.getValueText(i, Config::Slot::kDefault).cstr();
    auto set = kSetItems.find(name);
    if (set != kSetItems.end()) {
      expected = set->second == "on" ? "true" : set->second == "off" ? "false" : set->second;
    }
    // A program found in /usr/local/bin here: the file names /usr/bin.
    if (expected.rfind("/usr/local/bin/", 0) == 0) continue;
    EXPECT_EQ(active, expected) << name;
  }
  EXPECT_EQ(config_.getStatusPortNo(), 0);
  EXPECT_EQ(config_.getMaxCopies(), 10);
  EXPECT_EQ(config_.getWaitForCD(), 10);
}

TEST_F(ConfigSampleTest, RootFileSetsNothing) {
  std::string root = readAll(std::string(QVL_SOURCE_DIR) + "/conf/config-root");
  for (const auto& [name, setting] : settingsOf(root)) {
    EXPECT_TRUE(setting.commented) << name;
    EXPECT_TRUE(name == "user" || name == "group") << name;
    EXPECT_EQ(setting.value, "qvlserve") << name;
  }
  EXPECT_STREQ(config_.getUserName().cstr(), "qvlserve");
  EXPECT_STREQ(config_.getGroupName().cstr(), "qvlserve");
}

// The manual page of the file describes every item (".B name" after ".TP").
TEST_F(ConfigSampleTest, ManualPageNamesEveryItem) {
  std::string page = readAll(std::string(QVL_SOURCE_DIR) + "/man/QVLserver-config.5");
  ASSERT_FALSE(page.empty());
  std::string plain;
  for (size_t i = 0; i < page.size(); i++) {
    if (page.compare(i, 2, "\\-") == 0) {
      plain += '-';
      i++;
    } else {
      plain += page[i];
    }
  }
  for (int i = 0; i < config_.getItemCount(); i++) {
    std::string name = config_.getName(i).cstr();
    EXPECT_NE(plain.find(".TP\n.B " + name + "\n"), std::string::npos) << name;
  }
}

}  // namespace
