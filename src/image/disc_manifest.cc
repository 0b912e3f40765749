// SPDX-License-Identifier: GPL-2.0-or-later
#include "image/disc_manifest.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

#include "config/config.h"
#include "core/exception.h"
#include "core/manifest_line.h"
#include "core/path_text.h"
#include "core/sha256.h"
#include "image/mkisofs.h"
#include "image/mkisofs_grafts.h"
#include "protocol/server.h"
#include "store/session.h"

namespace {

// How deep linked directories are followed (a loop of links ends here at
// the latest; mkisofs would not get further either).
constexpr int kMaxLinkDepth = 64;
constexpr size_t kReadBytes = 65536;
// Digests of linked files remembered at most.
constexpr size_t kRememberedDigests = 65536;

using Identity = std::tuple<dev_t, ino_t, off_t, time_t, long>;

std::mutex linkDigestsMutex;
std::map<Identity, std::string> linkDigests;  // guarded by linkDigestsMutex

Identity identityOf(const struct stat& st) {
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

std::string digestOfFile(const std::string& path, const struct stat& st) {
  {
    std::lock_guard<std::mutex> lock(linkDigestsMutex);
    auto it = linkDigests.find(identityOf(st));
    if (it != linkDigests.end()) return it->second;
  }
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) throw new Exception("Cannot read %s on the server", path.c_str());
  Sha256 sha;
  std::vector<char> buffer(kReadBytes);
  ssize_t n;
  while ((n = read(fd, buffer.data(), buffer.size())) > 0) {
    sha.update(buffer.data(), static_cast<size_t>(n));
  }
  close(fd);
  if (n < 0) throw new Exception("Cannot read %s on the server", path.c_str());
  char hex[Sha256::kHexSize];
  sha.finishHex(hex);
  std::lock_guard<std::mutex> lock(linkDigestsMutex);
  if (linkDigests.size() >= kRememberedDigests) linkDigests.clear();
  linkDigests[identityOf(st)] = hex;
  return hex;
}

std::vector<std::string> entriesOf(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) throw new Exception("Cannot read the directory %s on the server", dir.c_str());
  while (struct dirent* entry = readdir(d)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  return names;
}

bool isManifestName(const std::string& name) {
  return strcasecmp(name.c_str(), kManifestFileName) == 0;
}

class ManifestWalk {
 public:
  ManifestWalk(const FileDigests& digests, const LinkTrees& trees)
      : digests_(digests), trees_(trees) {}

  // The spool's own tree: uploaded files carry their digests; a link is
  // followed into what it points to when mkisofs gets that in its place
  // (MkisofsGrafts), else it is no file of the disc.
  void spoolDirectory(const std::string& dir, const std::string& prefix) {
    for (const std::string& name : entriesOf(dir)) {
      std::string path = dir + "/" + name;
      std::string discPath = prefix.empty() ? name : prefix + "/" + name;
      if (prefix.empty() && isManifestName(name)) refuseName();
      struct stat st;
      if (lstat(path.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        spoolDirectory(path, discPath);
      } else if (S_ISREG(st.st_mode)) {
        const std::string* hex = digests_.find(discPath);
        if (hex == nullptr) {
          throw new Exception("No digest of %s: it was stored before setManifest",
                              discPath.c_str());
        }
        lines_[discPath] = *hex;
      } else if (S_ISLNK(st.st_mode)) {
        std::string real;
        if (trees_.resolve(path, &real) != nullptr) linked(real, discPath, 0);
      }
    }
  }

  const std::map<std::string, std::string>& lines() const { return lines_; }

  static void refuseName() {
    throw new Exception(
        "The session holds a file named SHA256SUMS at its root: rename it or write without a "
        "manifest");
  }

 private:
  // A path outside the spool, as mkisofs reads it: a link below it is no
  // file of the disc.
  void linked(const std::string& path, const std::string& discPath, int depth) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return;  // gone: mkisofs leaves it out too
    if (S_ISREG(st.st_mode)) {
      lines_[discPath] = digestOfFile(path, st);
      return;
    }
    if (!S_ISDIR(st.st_mode) || depth >= kMaxLinkDepth) return;
    auto directory = std::make_pair(st.st_dev, st.st_ino);
    if (!onPath_.insert(directory).second) return;  // a loop
    for (const std::string& name : entriesOf(path)) {
      linked(path + "/" + name, discPath + "/" + name, depth + 1);
    }
    onPath_.erase(directory);
  }

  const FileDigests& digests_;
  const LinkTrees& trees_;
  std::map<std::string, std::string> lines_;  // disc path -> hex
  std::set<std::pair<dev_t, ino_t>> onPath_;  // linked directories being walked
};

// The default files go to the image's root beside the session's.
void checkDefaultFiles() {
  std::unique_ptr<String> defaults(
      stripTrailingSlashes(Config::get()->getActiveValue("defaultFilesDir").cstr()));
  struct stat st;
  if (defaults->length() == 0 || stat(defaults->cstr(), &st) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    const char* slash = strrchr(defaults->cstr(), '/');
    if (isManifestName(slash != nullptr ? slash + 1 : defaults->cstr())) ManifestWalk::refuseName();
    return;
  }
  for (const std::string& name : entriesOf(defaults->cstr())) {
    if (isManifestName(name)) ManifestWalk::refuseName();
  }
}

}  // namespace

std::string manifestText(Server& connection, const char* sessionPath) {
  // The digests of the connection's open session, or those its session
  // directory keeps.
  FileDigests kept;
  const FileDigests* digests = &kept;
  Session* session = connection.getSession();
  std::unique_ptr<String> wanted(stripTrailingSlashes(sessionPath));
  if (session != nullptr && strcmp(session->getPath(), wanted->cstr()) == 0) {
    digests = &session->digests();
  } else {
    int fd = open(wanted->cstr(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
      kept.read(fd);
      close(fd);
    }
  }
  LinkTrees trees(sessionPath);
  ManifestWalk walk(*digests, trees);
  walk.spoolDirectory(dataTrackPath(sessionPath), "");
  checkDefaultFiles();
  std::string text;
  for (const auto& [path, hex] : walk.lines()) text += manifestLine(hex, path);
  return text;
}

void writeManifest(Server& connection, const char* sessionPath, bool download) {
  std::string dataTrack = dataTrackPath(sessionPath);
  std::string dir = std::string(sessionPath) + "/QVLserver.manifest";
  std::string path = dir + "/" + kManifestFileName;
  std::string link = dataTrack + "/" + kManifestFileName;
  // The link of an earlier image goes first: a job without a manifest
  // must not carry an old one.
  char target[4096];
  ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
  if (length > 0 && path.compare(0, std::string::npos, target, static_cast<size_t>(length)) == 0) {
    unlink(link.c_str());
  }
  if (connection.getOptions().manifest == 0 || download) return;
  std::string text = manifestText(connection, sessionPath);
  std::string fresh = path + ".new";
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    throw new Exception("Cannot write the disc manifest");
  }
  int fd = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) throw new Exception("Cannot write the disc manifest");
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = close(fd) == 0 && ok;
  if (!ok || rename(fresh.c_str(), path.c_str()) != 0) {
    unlink(fresh.c_str());
    throw new Exception("Cannot write the disc manifest");
  }
  if (symlink(path.c_str(), link.c_str()) != 0)
    throw new Exception("Cannot write the disc manifest");
}
