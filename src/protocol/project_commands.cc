// SPDX-License-Identifier: GPL-2.0-or-later
// The project commands: a project is a text file of recorded commands,
// kept per user in the projects directory.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "config/config.h"
#include "core/exception.h"
#include "core/helpers.h"
#include "core/path_text.h"
#include "log/log.h"
#include "protocol/argument_codec.h"
#include "protocol/check_path.h"
#include "protocol/server.h"
#include "store/store.h"

namespace {

// A project file's lines are sent in pieces of at most this many bytes.
constexpr int kProjectLineSize = 1024;
// Longest path of a project file.
constexpr size_t kMaxProjectPath = 1023;

// Whether text names nothing but one entry of the directory it is joined
// to: not empty, no "/", neither "." nor "..".
bool isPlainName(const char* text) {
  return *text != '\0' && strchr(text, '/') == nullptr && strcmp(text, ".") != 0 &&
         strcmp(text, "..") != 0;
}

// How many entries the directory path holds (0 when it cannot be read).
int entriesOf(const std::string& path) {
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) return 0;
  int count = 0;
  while (struct dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) count++;
  }
  closedir(dir);
  return count;
}

[[noreturn]] void cannotOpen(const char* what, const std::string& path) {
  throw new Exception(EMPTY.append(what)->append(path.c_str()));
}

}  // namespace

// The user's directory below projectsDir. The user ID comes from the login
// (or the client's own description for anonymous listings): one that would
// name another directory is refused.
std::string Server::projectDirectory() const {
  if (!isPlainName(userID_.cstr())) throw new Exception("invalid user name");
  String root(Config::get()->getActiveValue("projectsDir"));
  std::unique_ptr<String> dir(joinPath(root.cstr(), userID_.cstr()));
  return dir->cstr();
}

// The project file of name: one entry of the user's directory.
std::string Server::projectPath(const char* name) const {
  checkPath(name);
  if (!isPlainName(name)) throw new Exception("invalid project name");
  std::string path = projectDirectory() + "/" + name;
  if (path.size() > kMaxProjectPath) cannotOpen("Cannot open ", path);
  return path;
}

void Server::cmdSaveProject(Command& command) {
  closeProjectFile();
  std::string path = projectPath(command.argument(1));
  mkdirs(path.c_str());
  // A user keeps a bounded number of projects: a new one beyond it is
  // refused, an existing one may be saved again.
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 && entriesOf(projectDirectory()) >= kMaxProjectsPerUser) {
    throw new Exception("too many projects");
  }
  FILE* file = fopen(path.c_str(), "we");
  if (file == nullptr) cannotOpen("Cannot open ", path);
  setProjectFile(file);
  Log::get().printf3("project %s started", path.c_str());
  sendOK();
}

void Server::cmdLoadProject(Command& command) {
  closeProjectFile();
  std::string path = projectPath(command.argument(1));
  FILE* file = fopen(path.c_str(), "re");
  if (file == nullptr) cannotOpen("Cannot open ", path);
  char line[kProjectLineSize];
  while (fgets(line, sizeof line, file) != nullptr) sendLine("HINT", "%s", line);
  fclose(file);
  sendOK();
}

void Server::cmdListProjects(Command&) {
  std::string path = projectDirectory();
  DIR* dir = opendir(path.c_str());
  if (dir == nullptr) cannotOpen("Cannot open the directory ", path);
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, closedir);
  Store* store = Store::get();
  std::string owner = sessionOwner();
  while (struct dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    struct stat st = {};
    fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW);
    SessionInfo info;
    if (store != nullptr) info = store->sessionInfo(owner.c_str(), name);
    std::unique_ptr<String> shown(encodeName(name));
    sendLine("HINT", "%s %d %d %d %lld", shown->cstr(), info.sizeKB, info.files, info.tracks,
             static_cast<long long>(st.st_mtime));
  }
  sendOK();
}

// removeProject name: the user's project file and kept session of that
// name both go; either alone is enough. An open session is not removed.
void Server::cmdRemoveProject(Command& command) {
  closeProjectFile();
  const char* name = command.argument(1);
  std::string path = projectPath(name);
  Store* store = Store::get();
  if (store == nullptr) throw new Exception("Cannot get session directory.");
  std::unique_ptr<String> dirName(Store::directoryName(sessionOwner().c_str(), name));
  std::string session = std::string(store->getSpoolDir().cstr()) + "/" + dirName->cstr();
  struct stat st;
  bool kept = lstat(session.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (kept) store->remove(dirName->cstr());
  bool saved = unlink(path.c_str()) == 0;
  if (!kept && !saved) throw new Exception("no such project");
  Log::get().printf3("project %s removed", path.c_str());
  sendOK();
}
