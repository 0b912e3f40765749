// SPDX-License-Identifier: GPL-2.0-or-later
// qvl config: the user's own settings (server, user, password file), read
// and changed as one reads and changes a version control tool's settings.
#include "cli.h"
#include "client_error.h"
#include "json_text.h"
#include "user_config.h"

namespace qvl::client {
namespace {

// Joins the names with ", "; the separator is left out while the string is still empty, so none
// leads the list.
std::string knownNames() {
  std::string s;
  for (const UserConfigKey& k : userConfigKeys()) s += std::string(s.empty() ? "" : ", ") + k.name;
  return s;
}

// Only "set" calls this. "get" and "unset" look the name up as given and answer an absent one with
// exit status 1.
void requireKnown(const std::string& name) {
  if (!isUserConfigKey(name)) {
    throw UsageError("'" + name + "' is not a qvl setting; the settings are " + knownNames());
  }
}

// One pass over the entries builds both forms, and json() picks the one printed. The plain text
// passes values through printable(), while the JSON form quotes them unchanged.
int list(const Context& context, const UserConfig& config) {
  std::string text;
  JsonObject o;
  o.add("event", "config").add("file", config.path());
  std::string members = "{";
  for (const auto& [name, value] : config.entries()) {
    text += name + "=" + printable(value) + "\n";
    // The opening brace alone has size 1, so a comma precedes each member but the first; without
    // entries the result is "{}".
    if (members.size() > 1) members += ',';
    members += jsonString(name) + ":" + jsonString(value);
  }
  if (context.json()) {
    Context::out(o.addRaw("settings", members + "}").text() + "\n");
  } else {
    Context::out(text);
  }
  return 0;
}

}  // namespace

int runConfig(const Context& context) {
  const std::vector<std::string>& words = context.args().operands();
  std::string verb = words.empty() ? "" : words[0];
  // A copy, since the context is const: changes stay in it until save() is called.
  UserConfig config = context.userConfig();
  if (verb == "list" && words.size() == 1) return list(context, config);
  if (verb == "get" && words.size() == 2) {
    std::optional<std::string> value = config.get(words[1]);
    // Nothing set is exit status 1 without a word, as scripts expect.
    if (!value) return static_cast<int>(ExitStatus::kJobFailed);
    if (context.json()) {
      Context::out(
          JsonObject().add("event", "config").add("name", words[1]).add("value", *value).text() +
          "\n");
    } else {
      Context::out(printable(*value) + "\n");
    }
    return 0;
  }
  if (verb == "set" && words.size() == 3) {
    requireKnown(words[1]);
    // Checked before set() and save(), so a malformed address throws while the stored settings are
    // still untouched.
    if (words[1] == "server") checkServerSetting(words[2]);
    config.set(words[1], words[2]);
    config.save();
    return 0;
  }
  if (verb == "unset" && words.size() == 2) {
    // When there was nothing to remove, nothing is saved either.
    if (!config.remove(words[1])) return static_cast<int>(ExitStatus::kJobFailed);
    config.save();
    return 0;
  }
  // A known verb with the wrong number of words also ends here, such as "set server" without a
  // value, as does a call with no words.
  throw UsageError(
      "usage: qvl config get <name> | set <name> <value> | unset <name> | list\n"
      "The settings are " +
      knownNames() + ".");
}

}  // namespace qvl::client
