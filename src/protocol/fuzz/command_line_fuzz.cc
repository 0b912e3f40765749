// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzzes what a command client sends: the bytes become the input of a
// command connection (line reading, the control-character rule, splitting,
// both argument encodings, logging and dumps), and each line also goes
// through the argument and name encodings directly. Time goes through an
// Env whose sleeps return at once (a failed login waits seconds), and
// everything the connection writes (log, connection records, line dumps,
// accounts) goes into one scratch folder made for the run; the other
// directories and the mail program lead where nothing is.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/config.h"
#include "core/env.h"
#include "protocol/argument_codec.h"
#include "protocol/server_pro.h"

namespace {

// Sleeps return at once and move both clocks on by their length, so that
// what waits for a time sees it pass.
class NoWaitEnv : public Env {
 public:
  time_t now() override { return Env::now() + static_cast<time_t>(sleptMs_.load() / 1000); }
  int64_t monotonicMillis() override { return Env::monotonicMillis() + sleptMs_.load(); }
  void sleepMillis(int ms) override { sleptMs_ += ms; }

 private:
  std::atomic<int64_t> sleptMs_{0};
};

// The run's scratch folder: log directory and configuration directory.
std::string& scratch() {
  static std::string* dir = new std::string();
  return *dir;
}

void removeScratch() {
  std::error_code ignored;
  std::filesystem::remove_all(scratch(), ignored);
}

void setUp() {
  static bool done = false;
  if (done) return;
  done = true;
  Env::set(new NoWaitEnv());
  // In memory where the machine has a tmpfs for it: the dumps and records
  // of every input are written there.
  std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  std::string tmpl = base + "/qvl-fuzz-XXXXXX";
  if (mkdtemp(tmpl.data()) == nullptr) abort();
  scratch() = tmpl;
  atexit(removeScratch);
  const std::string& dir = scratch();
  Config* c = Config::get();
  c->setPaths(dir.c_str(), (dir + "/config").c_str());
  c->createItems();
  c->setFileValue("logDir", dir.c_str());
  // The other directories lead where nothing is, and no mail program is
  // ever found: a new account found by the fuzzer mails nobody.
  for (const char* item : {"exportDir", "httpDir", "projectsDir", "spoolDir", "mailPath"}) {
    c->setFileValue(item, (dir + "/none/" + item).c_str());
  }
  c->activateFileValues();
}

// Each input starts from an empty folder: the line dumps of earlier inputs
// would otherwise fill the capped dump folder, which every unknown command
// counts, and the connection records would grow without end.
void clearScratch() {
  std::error_code ignored;
  std::filesystem::remove_all(scratch() + "/lineStr", ignored);
  truncate((scratch() + "/connects").c_str(), 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUp();
  std::string input(reinterpret_cast<const char*>(data), size);
  for (int version : {1, 4}) {
    for (bool utf8 : {false, true}) {
      std::string word = input.substr(0, input.find('\0'));
      decodeArgument(word.data(), version, utf8);
      delete encodeName(word.c_str());
    }
  }
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  close(fds[1]);  // the client has said everything and gone
  {
    ServerPro server(fds[0], input.data(), static_cast<int>(input.size()));
    server.run();
  }
  close(fds[0]);
  clearScratch();
  return 0;
}
