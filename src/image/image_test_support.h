// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers of the image tests: a scratch installation whose mkisofs is the
// real genisoimage behind a front end that records its arguments, upload
// session directories, a connection used directly by the test thread with
// a client that reads the image download off the socket in its own thread,
// a writer held by the test thread, and the reference run of genisoimage
// with the recorded arguments.
#ifndef QVL_IMAGE_IMAGE_TEST_SUPPORT_H_
#define QVL_IMAGE_IMAGE_TEST_SUPPORT_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "process/process.h"
#include "process/process_test_helpers.h"
#include "protocol/protocol_test_support.h"
#include "writers/engine_test_support.h"
#include "writers/writer_state.h"

constexpr int kSector = 2048;
constexpr char kGenisoimage[] = "/usr/bin/genisoimage";

// A connection whose protected state the tests set directly.
class ImageServer : public ServerPro {
 public:
  using ServerPro::ServerPro;
  void setUser(const char* user) { userID_.assign(user); }
  void setShowMkisofs(bool on) { showMkisofs_ = on ? 1 : 0; }
  // The test plays the command layer, which owes the command's reply.
  void owesReply() { openCommands_++; }
};

// What the client received of a download: the lines other than 701, the
// data sectors by number, and the placeholders with the sector they stand
// at (counted as a client counts them: from the sector numbers and the
// announced sizes).
struct Download {
  std::vector<std::string> lines;
  std::map<int, std::string> sectors;
  std::vector<std::pair<int, std::string>> placeholders;
  bool numbersInOrder = true;  // every 701 number one above the count before

  std::string last() const { return lines.empty() ? "" : lines.back(); }
  bool hasLine(const std::string& line) const {
    for (const std::string& l : lines)
      if (l == line) return true;
    return false;
  }
  // The image from the sectors and the client's own data of each
  // placeholder (by name; zero bytes fill its last sector).
  std::string reassemble(const std::map<std::string, std::string>& clientData) const {
    std::string image;
    auto place = [&image](int sector, const std::string& data) {
      size_t end = static_cast<size_t>(sector) * kSector + data.size();
      if (image.size() < end) image.resize(end, '\0');
      image.replace(static_cast<size_t>(sector) * kSector, data.size(), data);
    };
    for (const auto& [number, data] : sectors) place(number - 1, data);
    for (const auto& [sector, text] : placeholders) {
      std::string name = text.substr(text.find(' ') + 1);
      auto found = clientData.find(name);
      std::string data = found == clientData.end() ? "" : found->second;
      data.resize((data.size() + kSector - 1) / kSector * kSector, '\0');
      place(sector, data);
    }
    return image;
  }
};

// The client's end of a connection, reading a download in its own thread.
class DownloadClient {
 public:
  // Reads until the final line (or the end, or 30 seconds of silence), or
  // only maxSectors data sectors: then it stops reading and waits until
  // stop().
  explicit DownloadClient(int fd, int maxSectors = -1)
      : fd_(fd), thread_([this, maxSectors] { read(maxSectors); }) {}
  ~DownloadClient() { stop(); }
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Joins the thread and returns what arrived.
  const Download& result() {
    stop();
    return download_;
  }

 private:
  void read(int maxSectors) {
    int position = 0;
    for (;;) {
      std::string line;
      if (!readLine(&line)) return;
      if (line.rfind("701 sector ", 0) == 0) {
        int number = atoi(line.c_str() + 11);
        if (number != position + 1) download_.numbersInOrder = false;
        std::string data;
        if (!readBytes(kSector, &data)) return;
        download_.sectors[number] = data;
        position = number;
        if (maxSectors >= 0 && static_cast<int>(download_.sectors.size()) >= maxSectors) {
          while (!stopping_) usleep(1000);
          return;
        }
        continue;
      }
      download_.lines.push_back(line);
      if (line.rfind("702 ", 0) == 0) {
        download_.placeholders.emplace_back(position, line.substr(4));
        long long size = atoll(line.c_str() + 4);
        position += static_cast<int>((size + kSector - 1) / kSector);
      }
      if (line.rfind("OK ", 0) == 0 || line.rfind("ERR ", 0) == 0) return;
    }
  }
  // More bytes into pending_; false at the end or after a long silence
  // (only a broken server is that slow).
  bool fill() {
    struct pollfd p = {fd_, POLLIN, 0};
    for (int waited = 0; waited < 30000; waited += 100) {
      if (poll(&p, 1, 100) == 0) continue;
      char buffer[1 << 16];
      ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n <= 0) return false;
      pending_.append(buffer, static_cast<size_t>(n));
      return true;
    }
    return false;
  }
  bool readLine(std::string* line) {
    size_t lf;
    while ((lf = pending_.find('\n', scanned_)) == std::string::npos) {
      scanned_ = pending_.size();
      if (!fill()) return false;
    }
    *line = pending_.substr(0, lf);
    pending_.erase(0, lf + 1);
    scanned_ = 0;
    return true;
  }
  bool readBytes(size_t n, std::string* data) {
    while (pending_.size() < n) {
      if (!fill()) return false;
    }
    *data = pending_.substr(0, n);
    pending_.erase(0, n);
    return true;
  }

  int fd_;
  std::atomic<bool> stopping_{false};
  std::string pending_;
  size_t scanned_ = 0;
  Download download_;
  std::thread thread_;
};

// Writes data to path, making its directories.
inline void putFile(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  writeFile(path, data);
}

// The placeholder file that a client's putDummy leaves: the header, then
// zero bytes up to size.
inline std::string placeholder(long long size, const std::string& name) {
  std::string data = "///... " + std::to_string(size) + " " + name + " *";
  data.resize(static_cast<size_t>(size), '\0');
  return data;
}

// Puts the access times of root and everything below an hour ahead, where
// the reads of a tool do not move them (relatime): two images of the tree
// then record the same times.
inline void fixAccessTimes(const std::string& root) {
  struct timespec times[2] = {{time(nullptr) + 3600, 0}, {0, UTIME_OMIT}};
  ASSERT_EQ(utimensat(AT_FDCWD, root.c_str(), times, 0), 0);
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    ASSERT_EQ(utimensat(AT_FDCWD, e.path().c_str(), times, 0), 0);
  }
}

// Zeroes what genisoimage takes from the clock: the four dates of every
// volume descriptor (sector 16 up to the terminator).
inline std::string withoutVolumeDates(std::string image) {
  for (size_t sector = 16; (sector + 1) * kSector <= image.size(); sector++) {
    size_t at = sector * kSector;
    if (image.compare(at + 1, 5, "CD001") != 0) break;
    std::fill(image.begin() + static_cast<long>(at + 813),
              image.begin() + static_cast<long>(at + 881), '\0');
    if (static_cast<unsigned char>(image[at]) == 255) break;
  }
  return image;
}

// Runs genisoimage with args in dir and returns its standard output.
inline std::string genisoimage(const std::vector<std::string>& args, const std::string& dir) {
  TempDir out;
  std::string image = out.file("image");
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int null = open("/dev/null", O_WRONLY);
    if (fd < 0 || null < 0 || chdir(dir.c_str()) != 0) _exit(127);
    dup2(fd, 1);
    dup2(null, 2);
    std::vector<char*> argv = {const_cast<char*>(kGenisoimage)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kGenisoimage, argv.data());
    _exit(127);
  }
  int status = -1;
  waitpid(pid, &status, 0);
  EXPECT_EQ(status, 0) << "genisoimage failed";
  return readFile(image);
}

// Direct settings, as lines of a configuration file read after the main
// one (dir holds the file).
inline void setDirectSetting(const std::string& lines, const std::string& dir = "") {
  std::string path = (dir.empty() ? std::filesystem::temp_directory_path().string() : dir) +
                     "/qvl-direct-" + std::to_string(getpid());
  writeFile(path, lines);
  Config::get()->readFile(path.c_str(), false);
  unlink(path.c_str());
}

// A scratch installation, an upload session and a connection object used
// by the test thread on one end of a socket pair.
class ImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    useScratchConfig(dir_);
    useRecordedTool(kGenisoimage);
    setItems({{"transferLimitMB", "5000"}});
    session_ = dir_.file("spool/0001");
    putFile(session_ + "/QVLserver.info", "sizeInKBytes=0\nfiles=0\ntracks=1\n");
    std::filesystem::create_directories(track());
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    serverFd_ = fds[0];
    clientFd_ = fds[1];
    server_ = std::make_unique<ImageServer>(serverFd_);
    fdsBefore_ = openFds();
  }
  void TearDown() override {
    expectNothingLeft(fdsBefore_);
    server_.reset();
    close(serverFd_);
    close(clientFd_);
    freeAllWriters();
    Config::get()->getWriters().clear();
    setDirect("imageOnTheFly=on\norganization=unknown\n");
  }

  // The mkisofs of the installation: a front end to program that records
  // the arguments of its last run, NUL-separated (lastArgs).
  void useRecordedTool(const std::string& program) {
    useTool("printf '%s\\0' \"$@\" > " + dir_.file("mkisofs.args") + "\nexec " + program +
            " \"$@\"");
  }
  // The mkisofs of the installation: a shell script with body.
  void useTool(const std::string& body) {
    std::string path = dir_.file("mkisofs");
    writeFile(path, "#!/bin/sh\n" + body + "\n");
    chmod(path.c_str(), 0755);
    setItems({{"mkisofsInternalPath", path.c_str()}});
  }
  void setDirect(const std::string& lines) { setDirectSetting(lines, dir_.path()); }
  // The arguments of the last mkisofs run (without the program).
  std::vector<std::string> lastArgs() const {
    std::string all = readFile(dir_.file("mkisofs.args"));
    std::vector<std::string> args;
    for (size_t at = 0, end; (end = all.find('\0', at)) != std::string::npos; at = end + 1) {
      args.push_back(all.substr(at, end - at));
    }
    return args;
  }
  // Gives the test thread writer 0 with an empty disc of medium in it, as a
  // reservation and the medium check leave it; its image file lies in the
  // scratch directory.
  void holdWriter(const char* medium = "CD-R") {
    WriterInfo info;
    info.device.assign("0,0,0");
    info.imageFile.assign(dir_.file("cdimage0.iso").c_str());
    Config::get()->getWriters().publish({info}, 1, false, "");
    WriterState& w = writerStates()[0];
    w.owner = std::this_thread::get_id();
    w.state = WriterState::kReserved;
    w.disc.mediumType.set(medium);
    w.disc.status = 1;
  }

  std::string track() const { return session_ + "/track001"; }
  // Every path below the session directory.
  std::set<std::string> sessionEntries() const {
    std::set<std::string> entries;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.file("spool"))) {
      entries.insert(e.path().string());
    }
    return entries;
  }

  ScratchDir dir_;
  std::string session_;
  int serverFd_ = -1;
  int clientFd_ = -1;
  std::unique_ptr<ImageServer> server_;
  std::set<int> fdsBefore_;
};

#endif  // QVL_IMAGE_IMAGE_TEST_SUPPORT_H_
