// SPDX-License-Identifier: GPL-2.0-or-later
// The image download of a 1 GiB session (createISOImage over a loopback TCP
// connection to a client that parses every 701 line and takes its sector)
// against genisoimage writing the same image to /dev/null in the same run.
// A second reference, genisoimage writing into a pipe that a reader
// empties, is the transport the download reads from: what the pipe itself
// costs the tool.
//
// The session, 64 files, is written to a scratch directory before any
// timing. Its size is QVL_IMAGE_BENCH_MB megabytes (default 1024), or
// --mb=N on the command line for a quick run. Each figure is the best of
// --runs=N runs (default 3).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "core/exception.h"
#include "image/image_download.h"
#include "image/mkisofs.h"
#include "image_lines.h"
#include "log/log.h"
#include "process/process.h"
#include "protocol/server_pro.h"

namespace {

constexpr int kFiles = 64;
constexpr char kGenisoimage[] = "/usr/bin/genisoimage";

// The connection of the download; it owes the reply of the command.
class BenchServer : public ServerPro {
 public:
  using ServerPro::ServerPro;
  void owesReply() { openCommands_++; }
};

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void fail(const char* what) {
  fprintf(stderr, "image_download_bench: %s\n", what);
  exit(1);
}

void writeSession(const std::string& track, long long bytes) {
  std::filesystem::create_directories(track);
  std::vector<char> block(1 << 20);
  for (size_t i = 0; i < block.size(); i++) block[i] = static_cast<char>(i * 131 + i / 4093);
  long long perFile = bytes / kFiles;
  for (int f = 0; f < kFiles; f++) {
    std::string path = track + "/file" + std::to_string(f);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) fail("cannot write the session");
    for (long long done = 0; done < perFile;) {
      size_t n = static_cast<size_t>(std::min<long long>(perFile - done, block.size()));
      block[0] = static_cast<char>(f);
      if (write(fd, block.data(), n) != static_cast<ssize_t>(n)) fail("cannot write the session");
      done += static_cast<long long>(n);
    }
    close(fd);
  }
}

// genisoimage with args in dir, its output on out; returns the seconds.
double runTool(const std::vector<std::string>& args, const std::string& dir, int out) {
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    if (chdir(dir.c_str()) != 0 || null < 0) _exit(127);
    dup2(out, 1);
    dup2(null, 2);
    std::vector<char*> argv = {const_cast<char*>(kGenisoimage)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kGenisoimage, argv.data());
    _exit(127);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  if (status != 0) fail("genisoimage failed");
  return seconds(t0);
}

double toDevNull(const std::vector<std::string>& args, const std::string& dir) {
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  double s = runTool(args, dir, null);
  close(null);
  return s;
}

double throughPipe(const std::vector<std::string>& args, const std::string& dir) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) fail("pipe");
  fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
  std::thread reader([fd = fds[0]] {
    std::vector<char> buffer(1 << 20);
    while (read(fd, buffer.data(), buffer.size()) > 0) {
    }
  });
  double s = runTool(args, dir, fds[1]);
  close(fds[1]);
  reader.join();
  close(fds[0]);
  return s;
}

struct Loopback {
  int server = -1;
  int client = -1;
};

Loopback connectLoopback() {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  if (bind(listener, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<struct sockaddr*>(&a), &n) != 0) {
    fail("cannot listen on the loopback");
  }
  Loopback l;
  l.client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(l.client, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0) fail("connect");
  l.server = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener);
  if (l.server < 0) fail("accept");
  return l;
}

double download(const std::string& session, long long* sectors) {
  Loopback l = connectLoopback();
  auto t0 = std::chrono::steady_clock::now();
  std::thread client([&] { *sectors = bench::readImageDownload(l.client); });
  {
    BenchServer server(l.server);
    server.owesReply();
    try {
      createISOImage(server, session.c_str());
    } catch (Exception* e) {
      fprintf(stderr, "download: %s\n", e->getMessage());
      delete e;
    }
  }
  client.join();
  double s = seconds(t0);
  close(l.server);
  close(l.client);
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  long long mb = 1024;
  int runs = 3;
  if (const char* env = getenv("QVL_IMAGE_BENCH_MB")) mb = atoll(env);
  for (int i = 1; i < argc; i++) {
    if (strncmp(argv[i], "--mb=", 5) == 0) mb = atoll(argv[i] + 5);
    if (strncmp(argv[i], "--runs=", 7) == 0) runs = atoi(argv[i] + 7);
  }
  char pattern[] = "/tmp/qvl_image_bench_XXXXXX";
  if (mkdtemp(pattern) == nullptr) fail("no scratch directory");
  std::string dir = pattern;
  std::string session = dir + "/spool/0001";
  writeSession(session + "/track001", mb << 20);

  Config* config = Config::get();
  config->setPaths(dir.c_str(), (dir + "/config").c_str());
  config->createItems();
  config->setFileValue("logDir", dir.c_str());
  config->setFileValue("mkisofsInternalPath", kGenisoimage);
  config->setFileValue("transferLimitMB", "1000000");
  config->activateFileValues();
  Log::get().setFilter(1, "", false);
  Log::get().setLogDir(dir.c_str());
  Log::get().open(false);

  // The options the download gives the tool, for the references.
  std::vector<std::string> args;
  {
    BenchServer options(-1);
    Process process(kGenisoimage);
    addMkisofsOptions(options, session.c_str(), process, MkisofsTarget::kDownload);
    for (int i = 1; i < process.getArgc(); i++) args.push_back(process.getArg(i));
  }
  std::string track = dataTrackPath(session.c_str());
  double best[3] = {1e30, 1e30, 1e30};
  long long sectors = 0;
  for (int run = 0; run < runs; run++) {
    best[0] = std::min(best[0], toDevNull(args, track));
    best[1] = std::min(best[1], throughPipe(args, track));
    best[2] = std::min(best[2], download(session, &sectors));
    if (sectors <= 0) fail("the download failed");
  }
  double imageMB = static_cast<double>(sectors) * 2048 / (1 << 20);
  printf("image: %.0f MB, %lld sectors, best of %d runs\n", imageMB, sectors, runs);
  printf("genisoimage to /dev/null:   %7.3f s  %8.1f MB/s\n", best[0], imageMB / best[0]);
  printf("genisoimage into a pipe:    %7.3f s  %8.1f MB/s\n", best[1], imageMB / best[1]);
  printf("download over loopback TCP: %7.3f s  %8.1f MB/s\n", best[2], imageMB / best[2]);
  printf("ratio download / (genisoimage to /dev/null): %.2f\n", best[0] / best[2]);
  printf("ratio download / (genisoimage into a pipe):  %.2f\n", best[1] / best[2]);
  std::filesystem::remove_all(dir);
  return 0;
}
