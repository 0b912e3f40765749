// SPDX-License-Identifier: GPL-2.0-or-later
#include "daemon/signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "core/exception.h"
#include "core/thread.h"
#include "log/log.h"
#include "process/process.h"
#include "records/notifier.h"

namespace {

constexpr unsigned char kOffMainThread = 0x80;
// How long a stop waits for job notices still queued or on their way.
constexpr int kNoticeDrainMs = 10000;
// How long the tools still running at a stop have to end after SIGTERM
// before they are killed (milliseconds).
constexpr int kToolStopGraceMs = 5000;

int g_pipe[2] = {-1, -1};
void (*g_clean_exit_hook)() = nullptr;
void (*g_reload_hook)() = nullptr;

// Runs the reload hook once, then ends.
class ReloadThread : public Thread {
 public:
  void run() override { g_reload_hook(); }
};

void startReload() {
  if (g_reload_hook == nullptr) return;
  ReloadThread* thread = new ReloadThread();
  if (thread->start() != 0) {
    delete thread;
    Log::get().print(1, "sigUsr1Handler: cannot start the reload");
  }
}
pthread_t g_main_thread;
// Seconds east of UTC, for the crash line's time of day (localtime may not
// be called in a signal handler).
long g_utc_offset = 0;

// Formats value into out as digits decimal digits with leading zeros.
void putDigits(char* out, long value, int digits) {
  for (int i = digits - 1; i >= 0; i--) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// The crash line in the log's layout, "hhmmss T00000 L1 text\n", built
// with async-signal-safe calls only.
void writeCrashLine(const char* text) {
  char line[160];
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  long day = (now.tv_sec + g_utc_offset) % 86400;
  if (day < 0) day += 86400;
  putDigits(line, day / 3600, 2);
  putDigits(line + 2, day / 60 % 60, 2);
  putDigits(line + 4, day % 60, 2);
  line[6] = ' ';
  line[7] = 'T';
  Thread* self = Thread::currentThread();
  putDigits(line + 8, self == nullptr ? 0 : self->getId() % 100000, 5);
  int n = 13;
  const char level[] = " L1 ";
  for (const char* p = level; *p != '\0'; p++) line[n++] = *p;
  for (const char* p = text; *p != '\0' && n < static_cast<int>(sizeof line) - 1; p++) {
    line[n++] = *p;
  }
  line[n++] = '\n';
  int fd = Log::get().descriptorForCrash();
  if (fd >= 0) (void)!write(fd, line, static_cast<size_t>(n));
}

void onCrash(int sig) {
  const char* text = sig == SIGABRT  ? "sigAbrtHandler: preparing for termination"
                     : sig == SIGBUS ? "sigBusHandler: preparing for termination"
                                     : "sigSegvHandler: preparing for termination";
  writeCrashLine(text);
  // The status a shell gives a process killed by the signal: a supervisor
  // must not take a crash for a clean end.
  _exit(128 + sig);
}

void onSignal(int sig) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(sig);
  if (!pthread_equal(pthread_self(), g_main_thread)) byte |= kOffMainThread;
  // Non-blocking: with the pipe full the signal is dropped, never waited on.
  (void)!write(g_pipe[1], &byte, 1);
  errno = saved;
}

// The normal end on SIGTERM. Connection threads may still be parsing a
// request or running a command: the process-wide objects they use must
// stay, so no static destructor runs. The log is written without a
// buffer; closing it makes later entries of those threads go nowhere
// instead of after the last line.
[[noreturn]] void endProcess() {
  if (g_clean_exit_hook != nullptr) g_clean_exit_hook();
  Log::get().close();
  fflush(nullptr);
  _exit(0);
}

// The tools of the jobs end with the daemon: a writer is not left to a
// tool that nobody reads, and the next daemon finds it free. (After the
// notices, whose mail program is a tool as well.)
void endTools() {
  int ended = Process::endAllChildren(kToolStopGraceMs);
  if (ended > 0) {
    Log::get().writeAs(1, LogPriority::kNotice,
                       EMPTY.append("sigTermHandler: tools ended: ")->append(ended));
  }
}

// A job that ended just before the stop still reaches its owner: notices
// queued or on their way are delivered first, for a bounded time.
void deliverPendingNotices() {
  JobNotifier& notifier = JobNotifier::get();
  if (notifier.waitIdle(0)) return;
  Log::get().print(2, "sigTermHandler: delivering job notices");
  if (!notifier.waitIdle(kNoticeDrainMs)) {
    Log::get().print(1, "sigTermHandler: job notices not delivered", LogPriority::kWarning);
  }
}

// Carries out what the handlers asked for, on an ordinary thread.
class SignalWatcher : public Thread {
 public:
  void run() override {
    for (;;) {
      unsigned char byte;
      ssize_t n = read(g_pipe[0], &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      handle(byte & ~kOffMainThread, (byte & kOffMainThread) == 0);
    }
  }

 private:
  static void handle(int sig, bool onMainThread) {
    Log& log = Log::get();
    switch (sig) {
      case SIGHUP:
        log.print(1, "sigHupHandler: reopening the log file", LogPriority::kNotice);
        log.reopen();
        break;
      case SIGPIPE:
        log.print(5, "sigPipeHandler: broken pipe");
        break;
      case SIGUSR1:
        log.print(1, "sigUsr1Handler: reloading the configuration", LogPriority::kNotice);
        startReload();
        break;
      case SIGTERM:
        if (onMainThread) {
          log.print(1, "sigTermHandler: preparing for termination", LogPriority::kNotice);
          deliverPendingNotices();
          endTools();
          endProcess();
        }
        log.print(1, "sigTermHandler: not main thread", LogPriority::kNotice);
        deliverPendingNotices();
        endTools();
        if (g_clean_exit_hook != nullptr) g_clean_exit_hook();
        _exit(0);
      default:
        break;
    }
  }
};

void install(int sig, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // the handler stays installed
  sigaction(sig, &action, nullptr);
}

}  // namespace

void setCleanExitHook(void (*hook)()) { g_clean_exit_hook = hook; }

void setReloadHook(void (*hook)()) { g_reload_hook = hook; }

void installSignalHandlers() {
  g_main_thread = pthread_self();
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  g_utc_offset = local.tm_gmtoff;
  if (pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw new Exception("cannot make the signal pipe");
  }
  // The watcher's end blocks; only the handlers' end must never block.
  fcntl(g_pipe[0], F_SETFL, 0);
  SignalWatcher* watcher = new SignalWatcher();
  if (watcher->start() != 0) {
    delete watcher;
    throw new Exception("cannot start the signal watcher");
  }
  install(SIGHUP, &onSignal);
  install(SIGPIPE, &onSignal);
  install(SIGUSR1, &onSignal);
  install(SIGTERM, &onSignal);
  install(SIGABRT, &onCrash);
  install(SIGBUS, &onCrash);
  install(SIGSEGV, &onCrash);
}
