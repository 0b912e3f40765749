// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "config/config_test_util.h"

namespace {

// Readers in several threads while another thread rereads the
// configuration files and adds writer items: every value read is one of
// the values a file gave, and the sanitizers see no race.
TEST(ConfigConcurrentTest, ReadersSeeWholeValuesWhileFilesAreReread) {
  TempDir dir;
  Config config;
  config.setPaths(dir.dir().c_str(), dir.path("config").c_str());
  config.createItems();
  const std::string a = "portNo=2000\nspoolDir=/spool/a\nsimulation=on\ndebug=POST\nlogLevel=2\n";
  const std::string b =
      "portNo=3000\nspoolDir=/spool/bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb\n"
      "simulation=off\ndebug=\nlogLevel=5\n";
  writeFile(dir.path("config"), a);
  config.readFiles();

  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; t++) {
    readers.emplace_back([&] {
      while (!done.load()) {
        int port = config.getActiveInt("portNo");
        String spool(config.getActiveValue("spoolDir"));
        String tool(config.getToolPath("cdrecord"));
        String debug(config.getDebugText());
        int level = config.getLogLevel();
        if (port != 2000 && port != 3000) wrong++;
        if (!spool.startsWith("/spool/")) wrong++;
        if (tool.length() == 0) wrong++;
        if (level != 2 && level != 5) wrong++;
        if (!debug.equals("POST") && !debug.equals("")) wrong++;
        config.find("device.r.CD");
        config.getItemCount();
      }
    });
  }
  for (int i = 0; i < 300; i++) {
    std::string file = (i % 2 == 0 ? b : a) + "device.r" + std::to_string(i % 50) + ".CD=4\n";
    writeFile(dir.path("config"), file);
    config.readFiles();
  }
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(config.getErrorLevel(), 0) << config.getFirstError().cstr();
}

}  // namespace
