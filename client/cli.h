// SPDX-License-Identifier: GPL-2.0-or-later
// The qvl command line: the global options, the table of commands with
// their help, and what every command needs to reach the daemon (address,
// login, renderer, Ctrl-C watch). runQvl is the whole program; main only
// calls it. Each command lives in its own cmd_*.cc file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "arguments.h"
#include "daemon_session.h"
#include "renderer.h"
#include "server_address.h"
#include "upload_plan.h"
#include "user_config.h"

namespace qvl::client {

class InterruptWatch;

// What a command is run with.
class Context {
 public:
  Context(Arguments arguments, InterruptWatch* interrupt, UserConfig settings = {});

  const Arguments& args() const { return args_; }
  // The user's settings file (empty where there is none).
  const UserConfig& userConfig() const { return settings_; }
  InterruptWatch* interrupt() const { return interrupt_; }

  // Connects, chooses the protocol and logs in (or checks that anonymous
  // use is allowed). The server, the user and the password file come
  // from the command line, else the environment ($QVL_SERVER,
  // $QVL_USER), else the settings file. Throws ConnectionError.
  DaemonSession connect() const;
  // A renderer for the output style of this run (terminal, plain, JSON).
  std::unique_ptr<Renderer> renderer() const;
  bool json() const { return args_.flag("json"); }
  bool quiet() const { return args_.flag("quiet"); }
  // Writes to standard output.
  static void out(const std::string& text);
  // Milliseconds of the monotonic clock.
  static int64_t nowMs();
  // nowMs() when the command began.
  int64_t startMs() const { return startMs_; }
  // The longest wait for the daemon's answer to a cancel.
  int cancelWaitMs() const;

 private:
  Arguments args_;
  InterruptWatch* interrupt_;
  UserConfig settings_;
  int64_t startMs_;
};

// Sets TLS on address as --tls, --cacert and --pin ask (either of the two
// last implies TLS). Throws UsageError for both of them, or a pin that is
// not a SHA-256 fingerprint.
void takeTlsOptions(const Arguments& args, ServerAddress* address);

// Throws UsageError when text is not a server address (host[:port]).
void checkServerSetting(const std::string& text);

struct CommandEntry {
  const char* name;
  const char* summary;                                  // one line for "qvl --help"
  std::vector<std::string> usage;                       // the usage lines of "qvl NAME --help"
  std::vector<const std::vector<OptionRule>*> options;  // in groups
  int (*run)(const Context& context);                   // the exit status
};

// The commands, in the order of the help.
const std::vector<CommandEntry>& commands();
// The options every command takes.
const std::vector<OptionRule>& globalOptions();

// The whole program: parses argv, runs the command, prints errors as
// "qvl: ..." on standard error (and with --json as an "error" event with
// the message and the exit status on standard output) and returns the
// exit status.
int runQvl(int argc, char** argv);

// Commands, one per cmd_*.cc file.
int runBurn(const Context& context);
// burn --span: the tree of the upload plan as a set of discs.
int runBurnSpan(const Context& context, const UploadPlan& tree);
int runImage(const Context& context);
int runBlank(const Context& context);
int runCopy(const Context& context);
int runStatus(const Context& context);
int runSessions(const Context& context);
int runProjects(const Context& context);
int runPing(const Context& context);
int runConfig(const Context& context);
// Disc manifest: the check of a disc in the daemon's writer.
int runAudit(const Context& context);

// The option groups of the commands.
extern const std::vector<OptionRule> kBurnOptions;        // burn alone
extern const std::vector<OptionRule> kImageOptions;       // image alone
extern const std::vector<OptionRule> kFileSystemOptions;  // burn, image
extern const std::vector<OptionRule> kDiscOptions;        // medium, speed, laser off
extern const std::vector<OptionRule> kCopiesOptions;      // copies, verify, blank first
extern const std::vector<OptionRule> kPingOptions;
extern const std::vector<OptionRule> kAuditOptions;  // audit

}  // namespace qvl::client
