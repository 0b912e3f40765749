// SPDX-License-Identifier: GPL-2.0-or-later
// Burning a data session of 2 GB onto a DVD+R in a virtual DVD writer at
// full pace, through the daemon's growisofs run (a connection on a
// socketpair whose client asked for the tool's lines and reads them all)
// against growisofs-dummy run from a shell with the same arguments, the
// same environment and its output thrown away. Prints the best time of
// each and the ratio of the shell's time to the daemon's (1.0: no cost;
// the target is at least 0.95). Arguments are ignored (scripts/bench
// passes benchmark flags).
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "core/exception.h"
#include "core/test_support.h"
#include "dvdtools/dvd_writer.h"
#include "image/session_tracks.h"
#include "log/log.h"
#include "protocol/server_pro.h"
#include "store/session.h"
#include "writers/writer_state.h"

namespace {

constexpr int kRounds = 5;
constexpr long long kSessionBytes = 2LL << 30;
const std::string kBin = QVL_BIN_DIR;

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

int vdrive(const std::string& args) {
  return system((kBin + "/qvl-vdrive " + args + " >/dev/null 2>&1").c_str());
}

// Single-quoted for the shell.
std::string quoted(const std::string& text) {
  std::string q = "'";
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The arguments of the last growisofs run the daemon logged.
std::vector<std::string> loggedArguments(const std::string& logFile) {
  std::ifstream in(logFile);
  std::vector<std::string> args;
  bool inRun = false;
  for (std::string line; std::getline(in, line);) {
    size_t at = line.find("Process: \"");
    if (at != std::string::npos) {
      inRun = line.find("growisofs") != std::string::npos;
      if (inRun) args.clear();
      continue;
    }
    at = line.find(": \"");
    if (inRun && at != std::string::npos && line.back() == '"') {
      args.push_back(line.substr(at + 3, line.size() - at - 4));
    } else {
      inRun = false;
    }
  }
  return args;
}

// The daemon's run: the calling thread holds writer 0.
double daemonRun(const std::string& session) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return -1;
  std::thread reader([fd = fds[1]] {
    char buffer[65536];
    while (read(fd, buffer, sizeof buffer) > 0) {
    }
  });
  double took = -1;
  {
    ServerPro server(fds[0]);
    const char command[] = "setShowMkisofs\n";
    std::thread([fd = fds[1], &command] { (void)!write(fd, command, sizeof command - 1); }).join();
    server.readAndExecute();
    // What the medium check finds: an empty DVD+R.
    writerStates()[0].disc.mediumType.set("DVD+R");
    writerStates()[0].disc.status = 1;
    auto start = std::chrono::steady_clock::now();
    try {
      Session upload(&server, "user-bench", session.c_str());
      SessionTracks tracks;
      tracks.path = session;
      tracks.items = upload.items();
      growisofs(server, tracks);
      took = seconds(start);
    } catch (Exception* e) {
      fprintf(stderr, "daemon run: %s\n", e->getMessage());
      delete e;
    }
  }
  close(fds[0]);
  reader.join();
  close(fds[1]);
  return took;
}

// The data file of the disc in drive 1, removed after a run so that the
// written discs do not pile up.
void removeDisc() {
  FILE* p = popen((kBin + "/qvl-vdrive disc 1").c_str(), "r");
  char path[4096] = "";
  if (p != nullptr && fgets(path, sizeof path, p) != nullptr) {
    path[strcspn(path, "\n")] = '\0';
    unlink(path);
  }
  if (p != nullptr) pclose(p);
}

double shellRun(const std::string& command) {
  auto start = std::chrono::steady_clock::now();
  if (system(command.c_str()) != 0) return -1;
  return seconds(start);
}

}  // namespace

int main() {
  // The discs are written into memory where it can be had, so that the
  // figures do not follow the machine's disk.
  if (access("/dev/shm", W_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
  TempDir dir;
  setenv("BINDIR", kBin.c_str(), 1);
  setenv("QVL_VDRIVES", dir.file("vdrives").c_str(), 1);
  setenv("QVL_VDRIVE_PACE", "0", 1);
  mkdir(dir.file("vdrives").c_str(), 0755);
  std::string session = dir.file("spool/user-bench");
  std::filesystem::create_directories(session + "/track001");
  {
    // The session's one file, sparse: reading it costs little.
    int fd = open((session + "/track001/movie.bin").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0 || ftruncate(fd, kSessionBytes) != 0) return 1;
    close(fd);
  }
  Config* config = Config::get();
  config->setPaths(dir.path().c_str(), dir.file("config").c_str());
  config->createItems();
  for (auto [name, value] : {std::pair<const char*, std::string>{"simulation", "on"},
                             {"mkisofsInternalPath", kBin + "/qvl-mkisofs"},
                             {"spoolDir", dir.file("spool")},
                             {"logDir", dir.path()}}) {
    config->setFileValue(name, value.c_str());
  }
  config->activateFileValues();
  Log::get().setFilter(4, "", false);
  Log::get().setLogDir(dir.path().c_str());
  Log::get().open(false);
  WriterInfo w;
  w.device.assign("0,0,0");
  w.rawDevice.assign("/dev/sr0");
  config->getWriters().publish({w}, 16, true, "");
  if (vdrive("create --dvd") != 0) return 1;
  WriterState& writer = writerStates()[0];
  writer.owner = std::this_thread::get_id();
  writer.state = WriterState::kReserved;

  // The first daemon run also yields the arguments for the shell.
  if (vdrive("insert 1 DVD+R") != 0 || daemonRun(session) < 0) return 1;
  removeDisc();
  std::vector<std::string> args = loggedArguments(dir.file("log"));
  if (args.empty()) return 1;
  std::string command = "cd " + quoted(session + "/track001") +
                        " && MKISOFS=" + quoted(kBin + "/qvl-mkisofs") + " " +
                        quoted(kBin + "/growisofs-dummy");
  for (const std::string& arg : args) command += " " + quoted(arg);
  command += " >/dev/null 2>&1";

  double best = 1e9, bestShell = 1e9;
  for (int round = 0; round < 2 * kRounds; round++) {
    // Alternate which goes first; each starts with the page cache written out.
    bool daemonFirst = round % 2 == 0;
    for (int turn = 0; turn < 2; turn++) {
      if (vdrive("insert 1 DVD+R") != 0) return 1;
      sync();
      bool daemon = (turn == 0) == daemonFirst;
      double t = daemon ? daemonRun(session) : shellRun(command);
      removeDisc();
      if (t < 0) {
        fprintf(stderr, "%s run failed\n", daemon ? "daemon" : command.c_str());
        return 1;
      }
      (daemon ? best : bestShell) = std::min(daemon ? best : bestShell, t);
    }
  }
  printf("2 GB DVD burn at full pace: growisofs from a shell %.3f s, daemon %.3f s, ratio %.2f\n",
         bestShell, best, bestShell / best);
  return 0;
}
