// SPDX-License-Identifier: GPL-2.0-or-later
// PAM checks against a real PAM stack: the PAM wrapper library reads the
// "qvlserver" service from a directory of ours, whose stack is the matrix
// test module over a password file of ours. /etc/pam.d is never touched.
#include "protocol/pam4qvlserver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/exception.h"
#include "protocol/password_hash.h"
#include "protocol/protocol_test_support.h"

namespace {

const char kWrapperLibrary[] = "/usr/lib/x86_64-linux-gnu/libpam_wrapper.so";
const char kMatrixModule[] = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so";

std::string g_dir;

std::string errorOf(const char* user, const char* password) {
  try {
    PAM4QVLserver::check(user, password);
  } catch (Exception* e) {
    std::string m = e->getMessage();
    delete e;
    return m;
  }
  return "";
}

TEST(PAM4QVLserverTest, ChecksPasswordsThroughTheService) {
  EXPECT_EQ(errorOf("bob", "secret"), "");
  EXPECT_EQ(errorOf("bob", "wrong"), "Could not authenticate with PAM");
  EXPECT_EQ(errorOf("nobody", "secret"), "Could not authenticate with PAM");
  EXPECT_EQ(errorOf("bob", ""), "Could not authenticate with PAM");
}

TEST(PAM4QVLserverTest, ChecksFromManyThreadsAtOnce) {
  std::vector<std::thread> threads;
  std::vector<std::string> results(8);
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([t, &results] {
      for (int i = 0; i < 10; i++) {
        std::string r = errorOf(t % 2 == 0 ? "bob" : "ann", t % 2 == 0 ? "secret" : "bad");
        if (i == 0) results[t] = r;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 8; t++) {
    EXPECT_EQ(results[t], t % 2 == 0 ? "" : "Could not authenticate with PAM") << t;
  }
}

// With PAM on, login asks PAM and the connection keeps the hash form;
// changePassword still writes the accounts file.
TEST(PAM4QVLserverTest, LoginCommandUsesPAM) {
  ScratchDir dir;
  useScratchConfig(dir);
  setItems({{"PAM", "on"}});
  String accounts(Config::get()->getAccountsFile());
  writeFile(accounts.cstr(), "bob:AAAAAAAAAAA:\n");
  std::vector<std::string> finals;
  {
    TestConnection c;
    c.greeting();
    c.client().send("setProtocol 4\nlogin bob wrong\nlogin bob secret\nchangePassword n3w\n");
    c.client().finish();
    for (std::string l = c.client().readLine(); l[0] != '<'; l = c.client().readLine()) {
      if (l.rfind("OK ", 0) == 0 || l.rfind("ERR ", 0) == 0) finals.push_back(l);
    }
  }
  EXPECT_EQ(finals, (std::vector<std::string>{"OK ", "ERR Could not authenticate with PAM",
                                              "OK LOGIN completed", "OK "}));
  // The new password is stored in the new salted form.
  std::string file = readFile(accounts.cstr());
  ASSERT_EQ(file.rfind("bob:$y$", 0), 0u) << file;
  ASSERT_EQ(file.substr(file.size() - 2), ":\n");
  EXPECT_TRUE(passwordMatches("n3w", file.substr(4, file.size() - 6).c_str())) << file;
}

}  // namespace

// The wrapper must be preloaded, so the test starts itself again with it.
int main(int argc, char** argv) {
  if (getenv("PAM_WRAPPER") == nullptr) {
    if (access(kWrapperLibrary, R_OK) != 0 || access(kMatrixModule, R_OK) != 0) {
      fprintf(stderr, "PAM wrapper not installed\n");
      return 1;
    }
    char tmpl[] = "/tmp/qvl-pam-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return 1;
    std::string dir = tmpl;
    std::ofstream(dir + "/passdb") << "bob:secret:qvlserver\nann:other:qvlserver\n";
    std::ofstream(dir + "/qvlserver")
        << "auth required " << kMatrixModule << " passdb=" << dir << "/passdb\n";
    setenv("PAM_WRAPPER", "1", 1);
    setenv("PAM_WRAPPER_SERVICE_DIR", dir.c_str(), 1);
    // Sanitizers cannot live with deep binding; this version of the wrapper
    // reads the switch under the name below.
    setenv("PAM_WRAPPER_DISABLE_DEEPBIND", "1", 1);
    setenv("UID_WRAPPER_DISABLE_DEEPBIND", "1", 1);
    setenv("QVL_PAM_TEST_DIR", dir.c_str(), 1);
    std::string preload = kWrapperLibrary;
    if (const char* old = getenv("LD_PRELOAD")) preload += std::string(":") + old;
    setenv("LD_PRELOAD", preload.c_str(), 1);
    std::string asan = "verify_asan_link_order=0";
    if (const char* old = getenv("ASAN_OPTIONS")) asan += std::string(":") + old;
    setenv("ASAN_OPTIONS", asan.c_str(), 1);
    execv("/proc/self/exe", argv);
    return 1;
  }
  g_dir = getenv("QVL_PAM_TEST_DIR") ? getenv("QVL_PAM_TEST_DIR") : "";
  ::testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  if (!g_dir.empty()) std::system(("rm -rf " + g_dir).c_str());
  return rc;
}
