// Fuzzes what a command client sends: the bytes become the input of a
// command connection (line reading, the control-character rule, splitting,
// both argument encodings, logging and dumps), and each line also goes
// through the argument and name encodings directly.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/config.h"
#include "protocol/argument_codec.h"
#include "protocol/server_pro.h"

namespace {

void setUp() {
  static bool done = false;
  if (done) return;
  done = true;
  char tmpl[] = "/tmp/qvl-fuzz-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) abort();
  std::string dir = tmpl;
  Config* c = Config::get();
  c->setPaths(dir.c_str(), (dir + "/config").c_str());
  c->createItems();
  c->setFileValue("logDir", dir.c_str());
  c->activateFileValues();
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
  return 0;
}
