// SPDX-License-Identifier: GPL-2.0-or-later
#include "user_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "client_error.h"
#include "common/errno_text.h"
#include "common/unique_fd.h"

namespace qvl::client {
namespace {

// Reads, changes and writes back the user's settings, one name = value to a line. load reads the
// file and parse cuts it into lines_, which keeps the text of comments and blank lines too, so
// that save puts back what was not changed. get and entries use a line's name and value, save its
// text, so set must change text and value together. Changes stay in memory until save, which
// writes to the path that load stored. Names are checked for their form here, not against
// userConfigKeys.
constexpr size_t kMaxFileBytes = 65536;

// The carriage return is cut too, so a file with CRLF line ends gives the same names and values.
std::string trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

// Upper case is refused, and so is the empty name, by which parse catches a line without "=".
bool validName(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    if (!(c >= 'a' && c <= 'z') && !(c >= '0' && c <= '9') && c != '-' && c != '.') return false;
  }
  return true;
}

// The folder of path, created with mode 700 where it is missing (one
// level: the configuration home is the user's own).
void makeFolder(const std::string& path) {
  size_t slash = path.rfind('/');
  // A bare file name, or a file directly under "/", has no folder to make.
  if (slash == std::string::npos || slash == 0) return;
  std::string folder = path.substr(0, slash);
  // The folders above it too, where they are missing.
  for (size_t at = folder.find('/', 1); at != std::string::npos; at = folder.find('/', at + 1)) {
    // For the folder "/home/u/.config/qvl" these are "/home", "/home/u" and "/home/u/.config". A
    // failure is passed over here, because the mkdir of the folder itself then fails and reports
    // it.
    std::string parent = folder.substr(0, at);
    if (access(parent.c_str(), F_OK) != 0) mkdir(parent.c_str(), 0700);
  }
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    throw UsageError("cannot make the folder " + folder + ": " + tools::errnoText(errno));
  }
}

// write may take fewer bytes than offered, so it goes on from where the last call stopped.
void writeAll(int fd, const std::string& text, const std::string& where) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw UsageError("cannot write " + where + ": " + tools::errnoText(errno));
    done += static_cast<size_t>(n);
  }
}

}  // namespace

const std::vector<UserConfigKey>& userConfigKeys() {
  static const std::vector<UserConfigKey> keys = {
      {"server", "the daemon to use, [qvls://]host[:port] (as --server)"},
      {"user", "the account to log in as (as --user)"},
      {"password-file", "the file holding the password, mode 600 (as --password-file)"},
  };
  return keys;
}

bool isUserConfigKey(const std::string& name) {
  for (const UserConfigKey& k : userConfigKeys()) {
    if (name == k.name) return true;
  }
  return false;
}

// Null means that the variable is not set. The result is "" when neither folder is absolute; load
// then gives empty settings and save refuses.
std::string UserConfig::defaultPath(const char* xdgConfigHome, const char* home) {
  // A relative $XDG_CONFIG_HOME is not to be used, as the base directory
  // rules say.
  if (xdgConfigHome != nullptr && xdgConfigHome[0] == '/') {
    return std::string(xdgConfigHome) + "/qvl/config";
  }
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.config/qvl/config";
  return "";
}

UserConfig UserConfig::parse(const std::string& text, const std::string& where) {
  UserConfig config;
  std::istringstream in(text);
  int number = 0;
  for (std::string raw; std::getline(in, raw);) {
    // Comments and blank lines count too, so the number in an error is the line's number in the
    // file.
    number++;
    Line line;
    line.text = raw;
    std::string t = trim(raw);
    if (!t.empty() && t[0] != '#' && t[0] != ';') {
      size_t equals = t.find('=');
      // The first "=" divides: "server = a=b" has the value "a=b". A "#" further on in a line
      // belongs to the value.
      std::string name = equals == std::string::npos ? "" : trim(t.substr(0, equals));
      if (!validName(name)) {
        throw UsageError(where + ":" + std::to_string(number) +
                         ": not a setting (name = value): " + t);
      }
      line.name = name;
      line.value = trim(t.substr(equals + 1));
    }
    config.lines_.push_back(std::move(line));
  }
  return config;
}

UserConfig UserConfig::load(const std::string& path) {
  UserConfig empty;
  empty.path_ = path;
  if (path.empty()) return empty;
  tools::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (!fd.valid()) {
    // A file that is not there yet means no settings. The result still carries the path, so that
    // save can create it.
    if (errno == ENOENT || errno == ENOTDIR) return empty;
    throw UsageError("cannot read " + path + ": " + tools::errnoText(errno));
  }
  std::string text;
  char block[4096];
  for (;;) {
    ssize_t n = read(fd.get(), block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw UsageError("cannot read " + path + ": " + tools::errnoText(errno));
    if (n == 0) break;
    text.append(block, static_cast<size_t>(n));
    // Tested after each block, so a huge file is given up early; exactly 65536 bytes still pass.
    if (text.size() > kMaxFileBytes) throw UsageError(path + " is too long for a settings file");
  }
  UserConfig config = parse(text, path);
  config.path_ = path;
  return config;
}

// A name that is not set gives nullopt, while "user =" gives an empty string.
std::optional<std::string> UserConfig::get(const std::string& name) const {
  std::optional<std::string> value;
  // The last setting of a name counts, as in the daemon's own file.
  for (const Line& l : lines_) {
    if (l.name == name) value = l.value;
  }
  return value;
}

// In file order, with a repeated name listed each time.
std::vector<std::pair<std::string, std::string>> UserConfig::entries() const {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Line& l : lines_) {
    if (!l.name.empty()) out.emplace_back(l.name, l.value);
  }
  return out;
}

void UserConfig::set(const std::string& name, const std::string& value) {
  // save writes the text as it is, so a line break in the value would turn into another line of
  // the file.
  if (value.find('\n') != std::string::npos || value.find('\r') != std::string::npos) {
    throw UsageError("a setting's value is one line");
  }
  std::string text = name + " = " + value;
  bool done = false;
  std::vector<Line> kept;
  // The first line of the name is changed in place and later ones are dropped. As get takes the
  // last, a later one left standing would hide the new value.
  for (Line& l : lines_) {
    if (l.name == name) {
      if (done) continue;  // one line for the name from now on
      l.text = text;
      l.value = value;
      done = true;
    }
    kept.push_back(l);
  }
  if (!done) kept.push_back({text, name, value});
  lines_ = std::move(kept);
}

// Takes out repeated lines as well and tells whether there was one. Comments and blank lines have
// an empty name, so name must not be empty.
bool UserConfig::remove(const std::string& name) {
  size_t before = lines_.size();
  std::erase_if(lines_, [&](const Line& l) { return l.name == name; });
  return lines_.size() != before;
}

// Writes a new file beside the old one and renames it over, so that a failure on the way leaves
// the old settings whole.
void UserConfig::save() const {
  if (path_.empty()) throw UsageError("no place for the settings: set $XDG_CONFIG_HOME or $HOME");
  makeFolder(path_);
  std::string text;
  for (const Line& l : lines_) text += l.text + "\n";
  std::string temporary = path_ + ".new";
  // A file left by a broken-off save would make the O_EXCL below fail.
  unlink(temporary.c_str());
  tools::UniqueFd fd(
      open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.valid()) throw UsageError("cannot write " + temporary + ": " + tools::errnoText(errno));
  try {
    writeAll(fd.get(), text, temporary);
    // The data must be on the disk before the rename, or a crash could leave the name on an
    // incomplete file.
    if (fsync(fd.get()) != 0) {
      throw UsageError("cannot write " + temporary + ": " + tools::errnoText(errno));
    }
  } catch (...) {
    unlink(temporary.c_str());
    throw;
  }
  fd.reset();
  if (rename(temporary.c_str(), path_.c_str()) != 0) {
    // unlink may change errno, so the rename's error is kept first.
    int error = errno;
    unlink(temporary.c_str());
    throw UsageError("cannot write " + path_ + ": " + tools::errnoText(error));
  }
}

}  // namespace qvl::client
