// SPDX-License-Identifier: GPL-2.0-or-later
// The reference of the qvl burn benchmark: the least a client can do to
// have a tree written, in the same protocol exchange as qvl (hand-over,
// protocol 5, anonymous, newSession, the file system options, mkdir and
// putFile or putFileStart/Continue/End in 1 MiB pieces, burnSession) with
// one blocking call per step and no progress shown.
//
// Usage: minimal_burn_client PORT DIR
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr size_t kPiece = 1 << 20;
int g_fd = -1;
std::string g_in;

void die(const std::string& why) {
  std::fprintf(stderr, "minimal_burn_client: %s\n", why.c_str());
  std::exit(1);
}

void sendAll(const char* data, size_t n) {
  while (n > 0) {
    ssize_t k = send(g_fd, data, n, MSG_NOSIGNAL);
    if (k <= 0) die("send");
    data += k;
    n -= static_cast<size_t>(k);
  }
}

std::string line() {
  for (;;) {
    size_t lf = g_in.find('\n');
    if (lf != std::string::npos) {
      std::string l = g_in.substr(0, lf);
      g_in.erase(0, lf + 1);
      return l;
    }
    char block[65536];
    ssize_t k = read(g_fd, block, sizeof block);
    if (k <= 0) die("the daemon closed the connection");
    g_in.append(block, static_cast<size_t>(k));
  }
}

// The final reply of the command just sent; other lines are read past.
std::string final() {
  for (;;) {
    std::string l = line();
    if (l.rfind("OK", 0) == 0) return l;
    if (l.rfind("ERR", 0) == 0) die(l);
  }
}

void command(const std::string& text) {
  std::string l = text + "\n";
  sendAll(l.data(), l.size());
  final();
}

// Blanks and percent signs are all the bench tree's names need.
std::string word(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == ' ')
      out += "%20";
    else if (c == '%')
      out += "%25";
    else
      out += c;
  }
  return out;
}

void putFile(const std::string& path, const std::string& name, const struct stat& st) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) die("cannot read " + path);
  std::vector<char> data(kPiece);
  std::string mode = std::to_string(0), time = std::to_string(st.st_mtime);
  char octal[16];
  std::snprintf(octal, sizeof octal, "%o", static_cast<unsigned>(st.st_mode & 07777));
  mode = octal;
  ssize_t n = read(fd, data.data(), kPiece);
  if (n < static_cast<ssize_t>(kPiece)) {
    std::string head =
        "putFile " + word(name) + " " + std::to_string(n) + " " + mode + " " + time + "\n";
    sendAll(head.data(), head.size());
    sendAll(data.data(), static_cast<size_t>(n));
    final();
  } else {
    command("putFileStart " + word(name));
    for (; n > 0; n = read(fd, data.data(), kPiece)) {
      std::string head = "putFileContinue " + std::to_string(n) + "\n";
      sendAll(head.data(), head.size());
      sendAll(data.data(), static_cast<size_t>(n));
      final();
    }
    command("putFileEnd " + mode + " " + time);
  }
  close(fd);
}

void upload(const std::string& dir, const std::string& prefix) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) die("cannot read " + dir);
  std::vector<std::string> names;
  for (struct dirent* e; (e = readdir(d)) != nullptr;) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    std::string path = dir + "/" + n;
    std::string name = prefix.empty() ? n : prefix + "/" + n;
    struct stat st;
    if (stat(path.c_str(), &st) != 0) die("cannot stat " + path);
    if (S_ISDIR(st.st_mode)) {
      char octal[16];
      std::snprintf(octal, sizeof octal, "%o", static_cast<unsigned>(st.st_mode & 07777));
      std::string mkdir = "mkdir " + word(name) + " " + octal + " " + std::to_string(st.st_mtime);
      command(mkdir);
      upload(path, name);
      command(mkdir);  // its time, after its contents (qvl does the same)
    } else {
      putFile(path, name, st);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) die("usage: minimal_burn_client PORT DIR");
  g_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[1])));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(g_fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a) != 0) die("connect");
  int on = 1;
  setsockopt(g_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  std::string hello = "QVLP client minimal\n";
  sendAll(hello.data(), hello.size());
  final();  // the greeting
  final();  // client
  command("setProtocol 5");
  command("newSession");
  command("setVolumeID tree");
  command("setJoliet");
  command("setRockRidge");
  command("setCloseCD");
  upload(argv[2], "");
  std::string burn = "burnSession\n";
  sendAll(burn.data(), burn.size());
  std::string result = final();
  std::printf("%s\n", result.c_str());
  return 0;
}
