// SPDX-License-Identifier: GPL-2.0-or-later
#include "daemon/daemon.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "config/config.h"
#include "core/exception.h"
#include "core/thread.h"
#include "core/version.h"
#include "daemon/connection_pool.h"
#include "daemon/connection_thread.h"
#include "daemon/free_memory.h"
#include "daemon/pid_file.h"
#include "daemon/privileges.h"
#include "daemon/setup_recheck.h"
#include "daemon/signals.h"
#include "engine/engine.h"
#include "log/log.h"
#include "net/server_socket.h"
#include "protocol/reload_request.h"
#include "protocol/server.h"
#include "records/status_history.h"
#include "web/http_response.h"
#include "web/mime_table.h"
#include "web/status_server.h"
#include "writers/leftover_tools.h"
#include "writers/writer_health.h"
#include "writers/writer_queues.h"

namespace {

constexpr const char kDefaultPidFile[] = "/var/run/QVLserver.pid";

struct Options {
  String configFile;
  bool foreground = false;
  bool logToStdout = false;
};

// What the command line asks for.
enum class Request { kRun, kHelp, kVersion, kUnknown };

// Exit status of a command line that cannot be understood.
constexpr int kUsageExitStatus = 2;

void printVersion(FILE* out) {
  fprintf(out, "%s%s %s\n", kProgramName, kProgramEdition, kProgramVersion);
}

void printUsage(FILE* out, const char* name) {
  printVersion(out);
  fprintf(out, "Usage: %s [options]\n", name);
  fprintf(out, "\t--config=FILE\tthe configuration file to use\n");
  fprintf(out, "\t--fg\t\tdo not go to the background (the log also goes to stderr)\n");
  fprintf(out, "\t--stdout\twrite the log to stdout\n");
  fprintf(out, "\t--help\t\tprint this text and exit\n");
  fprintf(out, "\t--version\tprint the version and exit\n");
  fprintf(out, "\n");
}

// Examines the words left to right; the first unknown one, --help or
// --version ends the examination (*stop is that word).
Request parseOptions(int argc, char** argv, Options* options, const char** stop) {
  for (int i = 1; i < argc; i++) {
    const char* arg = argv[i];
    *stop = arg;
    if (strcmp(arg, "--help") == 0) return Request::kHelp;
    if (strcmp(arg, "--version") == 0) return Request::kVersion;
    if (strncmp(arg, "--config=", 9) == 0) {
      options->configFile.assign(arg + 9);
    } else if (strcmp(arg, "--fg") == 0) {
      options->foreground = true;
    } else if (strcmp(arg, "--stdout") == 0) {
      options->logToStdout = true;
    } else {
      return Request::kUnknown;
    }
  }
  return Request::kRun;
}

void goToBackground() {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid > 0) _exit(0);
  // A failed fork leaves the daemon in the foreground of this process.
  Thread::resetMainThread(static_cast<int>(getpid()));
}

// The pid file's path: the environment's, else the default.
const char* pidFilePath() {
  const char* path = getenv("pidFile");
  return path != nullptr ? path : kDefaultPidFile;
}

// The pid file, opened and locked for the rest of the process's life.
PidFile* lockPidFile() {
  static PidFile* pidFile = new PidFile(pidFilePath());
  return pidFile;
}

void removePidFile() { lockPidFile()->remove(); }

// A reload asked for by SIGUSR1: at once when no command connection is
// open, else when the last one closes, as the editor's reload.
void reloadOnSignal() {
  if (requestReload()) return;
  Config::get()->setProblem(95, "Reload config pending", "Close all connections to QVLserver!");
  Log::get().print(1, "sigUsr1Handler: the reload waits until the command connections are closed",
                   LogPriority::kNotice);
}

// Descriptors are what a daemon with one thread per connection runs out of
// first: the soft limit goes up to the hard one.
void raiseDescriptorLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

void logStart() {
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char when[32];
  strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local);
  Log& log = Log::get();
  log.writeAs(1, LogPriority::kNotice,
              EMPTY.append("*** ")
                  ->append(kProgramName)
                  ->append(kProgramEdition)
                  ->append(" ")
                  ->append(kProgramVersion)
                  ->append(", ")
                  ->append(when));
  log.writeAs(1, LogPriority::kNotice,
              EMPTY.append("uid = ")
                  ->append(static_cast<int>(getuid()))
                  ->append(", euid = ")
                  ->append(static_cast<int>(geteuid()))
                  ->append(", gid = ")
                  ->append(static_cast<int>(getgid()))
                  ->append(", egid = ")
                  ->append(static_cast<int>(getegid())));
}

void giveFreeMemoryBackQuietly() { giveFreeMemoryBack(); }

// The connection threads accept the connections themselves; the main
// thread accepts while none of them does.
[[noreturn]] void acceptLoop(ServerSocket* server) {
  // The connection threads; they live as long as the process. When they
  // fall quiet after a burst, the memory it needed goes back.
  ConnectionPool* threads = new ConnectionPool(&serveConnection, ConnectionPool::kMaxIdle,
                                               ConnectionPool::kIdleMs, &giveFreeMemoryBackQuietly);
  threads->acceptFrom(server);
  // Only a pool that was told to end stops accepting; the daemon's never is.
  throw new Exception("the accept loop has ended");
}

// After every reload: the writer queues, rebuilt with the spool store, and
// the writers' health records (with their quarantines), read again when
// the log directory has changed.
void afterReload() {
  WriterQueues::rebuild();
  String logDir(Config::get()->getActiveValue("logDir"));
  WriterHealth& health = WriterHealth::get();
  if (health.dir() != logDir.cstr()) health.load(logDir.cstr());
}

}  // namespace

void serverInit() {
  setReloadedHook(&afterReload);
  reloadConfiguration();
  // A writer that a tool of an earlier daemon still drives waits for it.
  checkLeftoverTools();
  HTTPResponse::setMimeLookup(&configuredMimeType);
  Server::setPendingReloadHook(&runPendingReload);
  // The job history of the status page, from the sessions log, then the
  // status port.
  Status::get().loadHistory();
  // Never destroyed: detached connection threads may use it while the
  // process exits.
  static Engine* engine = new Engine();
  JobEngine::set(engine);
  StatusServer::startIfConfigured();
  SetupRecheck::startForDaemon(&requestReload);
}

int runDaemon(int argc, char** argv) {
  Options options;
  const char* word = "";
  switch (parseOptions(argc, argv, &options, &word)) {
    case Request::kHelp:
      printUsage(stdout, argv[0]);
      return 0;
    case Request::kVersion:
      printVersion(stdout);
      return 0;
    case Request::kUnknown:
      fprintf(stderr, "%s: unknown option \"%s\"\n", kProgramName, word);
      printUsage(stderr, argv[0]);
      return kUsageExitStatus;
    case Request::kRun:
      break;
  }
  // Before the first connection thread takes an arena of its own.
  limitAllocatorArenas();
  Config* config = Config::get();
  try {
    config->load(options.configFile.cstr());
  } catch (Exception* e) {
    printf("Config::load(): %s\n", e->getMessage());
    delete e;
  }
  String::setLog(&Log::get());
  raiseDescriptorLimit();
  // Locked before the fork, so that the starting process itself learns of
  // a daemon already running on this pid file.
  PidFile* pidFile = lockPidFile();
  if (pidFile->heldByAnother()) {
    fprintf(stderr, "%s: the pid file %s is locked by a running daemon (pid %d); not started\n",
            kProgramName, pidFilePath(), pidFile->recordedPid());
    return 1;
  }
  if (!options.foreground) goToBackground();
  pidFile->write(static_cast<int>(getpid()));
  config->chownLogFiles();
  try {
    int port = config->getActiveInt("portNo");
    // The listening socket lives as long as the process.
    String address(config->getActiveValue("listenAddress"));
    ServerSocket* server = new ServerSocket(static_cast<uint16_t>(port), address.cstr());
    dropPrivileges(config->getUid(), config->getGid());
    umask(077);
    unsetenv("HOME");
    Log::get().open(options.logToStdout);
    // Under a supervisor standard error is the journal.
    if (options.foreground && !options.logToStdout) Log::get().mirrorToJournal(STDERR_FILENO);
    logStart();
    serverInit();
    setCleanExitHook(&removePidFile);
    setReloadHook(&reloadOnSignal);
    installSignalHandlers();
    acceptLoop(server);
  } catch (Exception* e) {
    // No port, no privilege switch, no accept: the daemon cannot serve.
    fprintf(stderr, "%s: %s\n", kProgramName, e->getMessage());
    Log::get().write(1, EMPTY.append("Exception: ")->append(e->getMessage()));
    delete e;
    removePidFile();
    return 1;
  }
}
