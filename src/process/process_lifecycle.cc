// SPDX-License-Identifier: GPL-2.0-or-later
// Process: starting the child, collecting it, ending it early.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "core/errno_text.h"
#include "core/exception.h"
#include "core/helpers.h"
#include "log/log.h"
#include "process/child_launch.h"
#include "process/poller.h"
#include "process/process.h"

namespace {

// Capacity asked for the standard output pipe, in bytes.
constexpr int kPipeBytes = 256 * 1024;

// Bounds the sleeps of waitForEnd where a pid descriptor is not available.
constexpr int kEndPollMs = 10;

std::mutex g_abandonedMutex;
std::vector<pid_t> g_abandoned;  // guarded by g_abandonedMutex

// The children started and not yet reaped: a pid is taken out before it
// is reaped, under the mutex, so a pid found here is never another
// process's.
std::mutex g_childrenMutex;
std::vector<pid_t> g_children;  // guarded by g_childrenMutex

void addChild(pid_t pid) {
  std::lock_guard<std::mutex> lock(g_childrenMutex);
  g_children.push_back(pid);
}

// Reaps the ended child pid (options as for waitpid) after taking it out
// of the children; what waitpid returns.
pid_t reapChild(pid_t pid, int* status, int options) {
  std::lock_guard<std::mutex> lock(g_childrenMutex);
  pid_t r = waitpid(pid, status, options);
  if (r == pid || (r < 0 && errno == ECHILD)) {
    for (auto it = g_children.begin(); it != g_children.end(); ++it) {
      if (*it == pid) {
        g_children.erase(it);
        break;
      }
    }
  }
  return r;
}

// Whether the child pid has ended (it is left to be reaped).
bool hasEnded(pid_t pid) {
  siginfo_t info = {};
  int r = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
  return r != 0 || info.si_pid == pid;
}

std::string cancelFileName(pid_t pid) {
  return "/tmp/QVLcancel-" + std::to_string(static_cast<int>(pid));
}

std::string recordDirectory(std::string logDir) {
  while (!logDir.empty() && logDir.back() == '/') logDir.pop_back();
  return logDir + "/childs";
}

}  // namespace

void Process::start(const char* dir, bool separateErrors) {
  if (started_) throw new Exception("Process::start: started twice");
  started_ = true;
  reapAbandoned(0);
  if (stdinPipe_[0] < 0 && pipe2(stdinPipe_, O_CLOEXEC) != 0) throw new Exception("outPipe failed");
  if (pipe2(stdoutPipe_, O_CLOEXEC) != 0) throw new Exception("inPipe failed");
  // A larger pipe halves the switches between a fast tool and its reader
  // (an image streamed on the fly, say); where it is refused the default
  // size stays.
  fcntl(stdoutPipe_[0], F_SETPIPE_SZ, kPipeBytes);
  if (separateErrors && pipe2(stderrPipe_, O_CLOEXEC) != 0) throw new Exception("errPipe failed");

  // Everything the child needs is made here: after the fork it may not
  // allocate.
  LaunchPlan plan(argv_[0], argv_, env_);
  plan.setStandardFds(stdinPipe_[0], stdoutPipe_[1],
                      separateErrors ? stderrPipe_[1] : stdoutPipe_[1]);
  for (int* pipe : {stdinPipe_, stdoutPipe_, stderrPipe_}) {
    plan.addFdToClose(pipe[0]);
    plan.addFdToClose(pipe[1]);
  }
  for (int fd : passedFds_) plan.addFdToKeep(fd);
  plan.setDirectory(dir);
  if (Log::get().tracing("Process::start")) {
    std::string logDirectory = logDir();
    if (!logDirectory.empty()) {
      std::string records = recordDirectory(logDirectory);
      mkdirs((records + "/").c_str());
      plan.setRecordDirectory(records.c_str());
    }
  }
  int report[2];
  bool reporting = pipe2(report, O_CLOEXEC) == 0;
  if (reporting) plan.setReportFd(report[1]);

  pid_ = forkChild(plan);
  if (reporting) close(report[1]);
  if (pid_ < 0) {
    pid_ = -1;
    if (reporting) close(report[0]);
    throw new Exception("fork failed");
  }
  addChild(pid_);
  Log::get().trace("Process", "start() %s %d", argv_[0], static_cast<int>(pid_));
  for (int& fd : passedFds_) closeFd(fd);
  passedFds_.clear();
  closeFd(stdinPipe_[0]);
  closeFd(stdoutPipe_[1]);
  closeFd(stderrPipe_[1]);
  if (reporting) {
    logLaunchFailure(report[0], dir);
    close(report[0]);
  }
  inStream_ = new InStream(separateErrors ? stderrPipe_[0] : stdoutPipe_[0]);
  inStream_->setCancel(cancel_);
}

void Process::logLaunchFailure(int reportFd, const char* dir) const {
  // The report pipe closes at the exec; only a failing child writes to it.
  LaunchReport r;
  ssize_t n;
  while ((n = read(reportFd, &r, sizeof r)) < 0 && errno == EINTR) {
  }
  if (n != static_cast<ssize_t>(sizeof r)) return;
  String* text;
  if (r.stage == LaunchReport::kChangeDirectory) {
    text = EMPTY.append("Process::start: cannot change into ")->append(dir);
  } else if (r.stage == LaunchReport::kExecute) {
    text = EMPTY.append("Process::start: cannot execute ")->append(argv_[0]);
  } else {
    text = EMPTY.append("Process::start: cannot redirect the standard descriptors of ")
               ->append(argv_[0]);
  }
  Log::get().write(2, text->append(": ")->append(errnoText(r.error)));
}

int Process::getResult() {
  if (pid_ <= 0 || result_ >= 0) return result_;
  closeParentEnds();
  // The wait leaves the child to be reaped under the children's mutex.
  siginfo_t info = {};
  while (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  int status = 0;
  pid_t r;
  while ((r = reapChild(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  if (r < 0) {
    result_ = 256;
  } else if (WIFEXITED(status)) {
    result_ = WEXITSTATUS(status);
  } else if (WIFSTOPPED(status)) {
    result_ = 257;
  } else if (WIFSIGNALED(status)) {
    result_ = 1000 + WTERMSIG(status);
  } else {
    result_ = 256;
  }
  Log::get().trace("Process", "getResult() %d %d", static_cast<int>(pid_), result_);
  return result_;
}

void Process::closeParentEnds() {
  delete inStream_;
  inStream_ = nullptr;
  // Nothing more is read or written: a child still blocked on one of these
  // pipes sees it closed and ends, so a wait for it cannot hang on us.
  closeFd(stdinPipe_[1]);
  closeFd(stdoutPipe_[0]);
  closeFd(stderrPipe_[0]);
}

int Process::sendSignal(int signal) { return ::kill(pid_, signal); }

bool Process::waitForEnd(int timeoutMs) {
  // A pid descriptor becomes readable when the child ends (close-on-exec
  // by itself).
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  if (fd >= 0) {
    struct pollfd p = {fd, POLLIN, 0};
    int r = Poller::get()->poll(&p, 1, timeoutMs);
    close(fd);
    return r > 0;
  }
  // No pid descriptors: look at the child between short sleeps.
  for (int waited = 0;; waited += kEndPollMs) {
    siginfo_t info = {};
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid_)
      return true;
    if (waited >= timeoutMs) return false;
    Poller::get()->poll(nullptr, 0, kEndPollMs);
  }
}

bool Process::endChild(int signal, int graceMs) {
  if (sendSignal(signal) == 0) {
    if (graceMs > 0 && !waitForEnd(graceMs)) return endChild(SIGKILL, 0);
    return true;
  }
  // ESRCH: the child has ended already, getResult tells how.
  if (errno != EPERM) return true;
  int err = errno;
  Log& log = Log::get();
  int pid = static_cast<int>(pid_);
  log.write(2, EMPTY.append("Process: cannot signal ")
                   ->append(argv_[0])
                   ->append(" ")
                   ->append(pid)
                   ->append(" (")
                   ->append(errnoText(err))
                   ->append("), asking it to cancel"));
  createCancelFile();
  closeParentEnds();
  if (waitForEnd(kCancelWaitMs)) {
    // Before the child is collected no other process can have its pid:
    // a file it did not find goes with it.
    unlink(cancelFileName(pid_).c_str());
    return true;
  }
  log.write(1, EMPTY.append("Process: ")
                   ->append(argv_[0])
                   ->append(" ")
                   ->append(pid)
                   ->append(" refuses signals and did not end on its cancel file; given up "
                            "without its result"));
  abandoned_ = true;
  result_ = 256;
  return false;
}

int Process::terminate() {
  if (pid_ <= 0 || result_ >= 0) return result_;
  if (!endChild(SIGTERM, kTerminateGraceMs)) return result_;
  return getResult();
}

void Process::reapAbandoned(pid_t more) {
  std::lock_guard<std::mutex> lock(g_abandonedMutex);
  if (more > 0) g_abandoned.push_back(more);
  for (auto it = g_abandoned.begin(); it != g_abandoned.end();) {
    siginfo_t info = {};
    int r = waitid(P_PID, static_cast<id_t>(*it), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r == 0 && info.si_pid == 0) {
      ++it;  // still running
      continue;
    }
    if (r == 0) {
      unlink(cancelFileName(*it).c_str());
      reapChild(*it, nullptr, WNOHANG);
    }
    it = g_abandoned.erase(it);
  }
}

void Process::createCancelFile() const {
  // The tool may run with other privileges: it looks for this file instead.
  // A file or link planted under the name is neither followed nor emptied.
  std::string path = cancelFileName(pid_);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd >= 0) {
    close(fd);
    return;
  }
  int err = errno;
  Log::get().write(2, EMPTY.append("kill: cannot create ")
                          ->append(path.c_str())
                          ->append(": ")
                          ->append(errnoText(err)));
}

void Process::kill() {
  if (pid_ <= 0 || result_ >= 0) return;
  Log& log = Log::get();
  int pid = static_cast<int>(pid_);
  log.write(5, EMPTY.append("kill ")->append(pid));
  int r = sendSignal(SIGTERM);
  int err = errno;
  log.write(5, EMPTY.append("kill ")->append(pid)->append(" = ")->append(r));
  if (r == 0) return;
  log.write(5, EMPTY.append("kill ")->append(err)->append(" ")->append(errnoText(err)));
  createCancelFile();
}

Process::~Process() {
  if (pid_ > 0 && result_ < 0 && endChild(SIGKILL, 0)) getResult();
  if (abandoned_) reapAbandoned(pid_);
  Log::get().trace("Process", "~Process() %s %d result = %d", argv_[0], static_cast<int>(pid_),
                   result_);
  closeLogFile();
  delete inStream_;
  for (int i = 0; i < argc_; i++) delete[] argv_[i];
  closePipe(stdinPipe_);
  closePipe(stdoutPipe_);
  closePipe(stderrPipe_);
  for (int& fd : passedFds_) closeFd(fd);
}

int Process::endAllChildren(int graceMs) {
  std::vector<pid_t> running;
  {
    std::lock_guard<std::mutex> lock(g_childrenMutex);
    for (pid_t pid : g_children) {
      if (!hasEnded(pid)) {
        ::kill(pid, SIGTERM);
        running.push_back(pid);
      }
    }
  }
  if (running.empty()) return 0;
  for (int waited = 0;; waited += kEndPollMs) {
    int left = 0;
    {
      std::lock_guard<std::mutex> lock(g_childrenMutex);
      for (pid_t pid : g_children) {
        if (hasEnded(pid)) continue;
        if (waited >= graceMs) {
          ::kill(pid, SIGKILL);
        } else {
          left++;
        }
      }
    }
    if (left == 0) break;
    Poller::get()->poll(nullptr, 0, kEndPollMs);
  }
  return static_cast<int>(running.size());
}
