// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "config/config_load_fixture.h"

namespace {

class ConfigReloadConcurrentTest : public ConfigLoadFixture {};

// Two threads reload over and over while others read values, the text view,
// the MIME table and the problem record: every value seen is one a file
// gave, no reload fails, and the sanitizers see no race.
TEST_F(ConfigReloadConcurrentTest, ReloadsWhileOthersRead) {
  writeConfig("portNo=2000\n");
  config.load("");
  // Whole files: what a file leaves out has its default after the reload,
  // so both keep the simulation installation of writeConfig.
  const std::string simulation =
      std::string("simulation=on\nmkisofsInternalPath=") + QVL_BIN_DIR + "/qvl-mkisofs\n";
  const std::string a = "portNo=2000\nlogLevel=2\ndebug=POST\n" + simulation;
  const std::string b = "portNo=3000\nlogLevel=5\ndebug=\n" + simulation;
  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; t++) {
    threads.emplace_back([&] {
      while (!done.load()) {
        int port = config.getActiveInt("portNo");
        if (port != 2000 && port != 3000) wrong++;
        String page(config.configPage());
        if (!page.endsWith("</html>\n")) wrong++;
        String mime(config.getMimeTypes());
        if (mime.length() > 0 && !mime.startsWith("text/")) wrong++;
        String error(config.getFirstError());
        if (config.getErrorLevel() >= 100) wrong++;
      }
    });
  }
  std::vector<std::thread> reloaders;
  for (int r = 0; r < 2; r++) {
    reloaders.emplace_back([&, r] {
      // Each reload also runs the tools of its system record: a few dozen
      // are enough to overlap the readers and the file replacements.
      for (int i = 0; i < 25; i++) {
        if (r == 0) {
          writeFile(conf("mime.types"), i % 2 == 0 ? "text/plain txt\n" : "text/html html\n");
        }
        config.reload();
      }
    });
  }
  for (int i = 0; i < 100; i++) {
    // Whole files replaced by a rename, as an editor saves them.
    writeFile(configFile() + ".new", i % 2 == 0 ? b : a);
    rename((configFile() + ".new").c_str(), configFile().c_str());
    config.setProblem(95, "Reload config pending", "Close all connections to QVLserver!");
  }
  for (std::thread& t : reloaders) t.join();
  done = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  config.reload();
  EXPECT_EQ(config.getErrorLevel(), 0) << config.getFirstError().cstr();
}

}  // namespace
