// SPDX-License-Identifier: GPL-2.0-or-later
// The verification of a 700 MB disc in a virtual writer through the engine
// against the verify tool run from a shell on the same disc with its output
// thrown away. The engine's run of the tool (its lines read, sent to a
// client and turned into progress) is timed alone and as part of the whole
// verification, which first takes the tray out and in (three runs of the
// virtual cdrecord, a fixed cost whatever the size of the disc). Prints the
// best time of each and the ratios of the shell's time to the engine's
// (1.0: no cost; the target for the tool run is at least 0.95). Arguments
// are ignored (scripts/bench passes benchmark flags).
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "cdtools/tool_runs.h"
#include "cdtools/verify.h"
#include "config/config.h"
#include "core/exception.h"
#include "core/test_support.h"
#include "process/process.h"
#include "protocol/server_pro.h"
#include "writers/writer_state.h"

namespace {

constexpr int kRounds = 15;
// Megabytes of the disc; QVL_VERIFY_BENCH_MB may ask for another size.
int g_discMB = 700;

const std::string kBin = QVL_BIN_DIR;

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Our own fixed command lines and scratch paths only.
bool run(const std::string& command) { return system(command.c_str()) == 0; }

double shell(const std::string& image) {
  auto start = std::chrono::steady_clock::now();
  if (!run(kBin + "/QVLverify-dummy maxSpeed=16 " + image + " /dev/sr0 >/dev/null")) return -1;
  return seconds(start);
}

// The whole verification, or (toolOnly) the engine's run of the tool.
double engine(Server& connection, const std::string& image, bool toolOnly) {
  auto start = std::chrono::steady_clock::now();
  try {
    if (toolOnly) {
      Process tool(Config::get()->getToolPath("verify").cstr());
      tool.addArg("maxSpeed=16");
      tool.addArg("%s", image.c_str());
      tool.addArg("/dev/sr0");
      startTool(connection, tool);
      readVerifyTool(connection, tool, false);
    } else {
      verify(connection, image.c_str(), false);
    }
  } catch (Exception* e) {
    fprintf(stderr, "verify: %s\n", e->getMessage());
    delete e;
    return -1;
  }
  return seconds(start);
}

}  // namespace

int main() {
  if (const char* mb = getenv("QVL_VERIFY_BENCH_MB")) g_discMB = atoi(mb);
  TempDir dir;
  setenv("BINDIR", QVL_BIN_DIR, 1);
  setenv("QVL_VDRIVES", dir.file("vdrives").c_str(), 1);
  setenv("QVL_VDRIVE_PACE", "0", 1);
  std::string tree = dir.file("tree");
  std::string image = dir.file("disc.iso");
  if (!run("mkdir -p " + dir.file("vdrives") + " " + tree + " && head -c " +
           std::to_string(g_discMB - 1) + "M /dev/urandom >" + tree + "/data.bin && " +
           "genisoimage -quiet -r -o " + image + " " + tree + " && " + kBin +
           "/qvl-vdrive create --cd >/dev/null && " + kBin + "/qvl-vdrive insert 1 CD-R --from " +
           image)) {
    fprintf(stderr, "cannot make the disc\n");
    return 1;
  }
  Config* config = Config::get();
  config->setPaths(dir.path().c_str(), dir.file("config").c_str());
  config->createItems();
  config->setFileValue("logDir", dir.path().c_str());
  config->setFileValue("simulation", "on");
  config->activateFileValues();
  WriterInfo writer;
  writer.device.assign("0,0,0");
  writer.rawDevice.assign("/dev/sr0");
  writer.configKey.assign("device.QVLVCD-RW");
  config->getWriters().publish({writer}, 16, true, "");
  config->defaultIntegerItem("device.QVLVCD-RW.CD", 16);
  WriterState& w = writerStates()[0];
  w.owner = std::this_thread::get_id();
  w.state = WriterState::kReserved;

  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 1;
  // The client reads and drops every line.
  std::thread client([fd = fds[1]] {
    char buffer[65536];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
  });
  double bestTool = 1e9, bestWhole = 1e9, bestShell = 1e9;
  {
    ServerPro connection(fds[0]);
    // One round of each first: the disc and the image in the page cache.
    if (shell(image) < 0 || engine(connection, image, false) < 0) return 1;
    for (int round = 0; round < kRounds; round++) {
      double s = shell(image);
      double t = engine(connection, image, true);
      double e = engine(connection, image, false);
      if (s < 0 || t < 0 || e < 0) return 1;
      bestShell = std::min(bestShell, s);
      bestTool = std::min(bestTool, t);
      bestWhole = std::min(bestWhole, e);
    }
  }
  shutdown(fds[0], SHUT_RDWR);
  close(fds[0]);
  client.join();
  close(fds[1]);
  w.reset();
  printf(
      "verify of a %d MB disc: shell %.3f s; engine's tool run %.3f s, ratio %.3f (target >= "
      "0.95); whole verification with the tray out and in %.3f s, ratio %.3f\n",
      g_discMB, bestShell, bestTool, bestShell / bestTool, bestWhole, bestShell / bestWhole);
  return 0;
}
