// SPDX-License-Identifier: GPL-2.0-or-later
// The command line in the manner of git: options before the operands or
// among them, "--name value", "--name=value", "-x value", "-xvalue",
// "--no-name" for the options that can be switched off, "--" to end the
// options, and "-h"/"--help". Each command describes its options in a
// table, which also gives its help text.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qvl::client {

struct OptionRule {
  enum class Type {
    kFlag,    // --name
    kSwitch,  // --name and --no-name
    kValue,   // --name VALUE
  };
  const char* name;  // long name without "--"
  char shortName;    // 0 for none
  Type type;
  const char* valueName;  // in the help: "<n>" (kValue only)
  const char* help;
};

class Arguments {
 public:
  // Whether the option was given; for a switch, whether it was given on.
  bool flag(const std::string& name) const;
  // The setting of a switch: on, off or not given.
  std::optional<bool> switchSetting(const std::string& name) const;
  // The last value given for the option.
  std::optional<std::string> value(const std::string& name) const;
  // The value as a whole number from min to max; throws UsageError.
  std::optional<int> number(const std::string& name, int min, int max) const;

  const std::vector<std::string>& operands() const { return operands_; }
  bool help() const { return help_; }

  // Parses args against optionTables (one or more tables). Throws UsageError for
  // an unknown option, a missing or unwanted value.
  static Arguments parse(const std::vector<std::string>& args,
                         const std::vector<const std::vector<OptionRule>*>& optionTables);

 private:
  std::map<std::string, bool> flags_;
  std::map<std::string, std::string> values_;
  std::vector<std::string> operands_;
  bool help_ = false;
};

// The help text: "usage: " + usage lines, a blank line, then one line per
// option with its help aligned as git aligns it.
std::string helpText(const std::vector<std::string>& usage,
                     const std::vector<const std::vector<OptionRule>*>& optionTables);

}  // namespace qvl::client
