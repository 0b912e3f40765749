// SPDX-License-Identifier: GPL-2.0-or-later
// The user's own settings for qvl, in "$XDG_CONFIG_HOME/qvl/config"
// ("~/.config/qvl/config" without it): one "name = value" a line, '#' or
// ';' starting a comment line, blanks around the name and the value not
// kept. The names qvl knows are listed in userConfigKeys(); a name it does
// not know is kept as it stands when the file is written and passed over
// when it is read, so that a file written by a later qvl still works.
// The settings count below the command line and the environment. The file
// is written whole into a temporary file beside it and renamed, with mode
// 600 (it names a password file). Single-threaded.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qvl::client {

struct UserConfigKey {
  const char* name;
  const char* help;
};

// The settings qvl reads from the file.
const std::vector<UserConfigKey>& userConfigKeys();
bool isUserConfigKey(const std::string& name);

class UserConfig {
 public:
  // The file's path from $XDG_CONFIG_HOME and $HOME (null when unset);
  // empty when neither is set.
  static std::string defaultPath(const char* xdgConfigHome, const char* home);

  // Reads the file at path; a missing file is an empty configuration.
  // Throws UsageError when it cannot be read or a line is not of the form.
  static UserConfig load(const std::string& path);

  const std::string& path() const { return path_; }
  // The value of name, if set.
  std::optional<std::string> get(const std::string& name) const;
  // The settings in the order of the file.
  std::vector<std::pair<std::string, std::string>> entries() const;

  // Sets or removes name (a known one); remove returns whether it was set.
  void set(const std::string& name, const std::string& value);
  bool remove(const std::string& name);
  // Writes the file (and its folder, mode 700) as said above. Throws
  // UsageError when it cannot.
  void save() const;

  // Parses the text of a file; where names the file in errors.
  static UserConfig parse(const std::string& text, const std::string& where);

 private:
  struct Line {
    std::string text;  // as read: comments, blank lines, unknown settings
    std::string name;  // empty for a line that is not a setting
    std::string value;
  };
  std::string path_;
  std::vector<Line> lines_;
};

}  // namespace qvl::client
