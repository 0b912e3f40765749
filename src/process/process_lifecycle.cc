// Process: starting the child, collecting it, ending it early.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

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

std::string recordDirectory(std::string logDir) {
  while (!logDir.empty() && logDir.back() == '/') logDir.pop_back();
  return logDir + "/childs";
}

}  // namespace

void Process::start(const char* dir, bool separateErrors) {
  if (started_) throw new Exception("Process::start: started twice");
  started_ = true;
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

  pid_ = fork();
  if (pid_ == 0) plan.runChild();
  if (reporting) close(report[1]);
  if (pid_ < 0) {
    pid_ = -1;
    if (reporting) close(report[0]);
    throw new Exception("fork failed");
  }
  Log::get().trace("Process", "start() %s %d", argv_[0], static_cast<int>(pid_));
  closeFd(stdinPipe_[0]);
  closeFd(stdoutPipe_[1]);
  closeFd(stderrPipe_[1]);
  if (reporting) {
    logLaunchFailure(report[0], dir);
    close(report[0]);
  }
  inStream_ = new InStream(separateErrors ? stderrPipe_[0] : stdoutPipe_[0]);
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
  delete inStream_;
  inStream_ = nullptr;
  // Nothing more is read or written: a child still blocked on one of these
  // pipes sees it closed and ends, so the wait below cannot hang on us.
  closeFd(stdinPipe_[1]);
  closeFd(stdoutPipe_[0]);
  closeFd(stderrPipe_[0]);
  int status = 0;
  pid_t r;
  while ((r = waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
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

int Process::terminate() {
  if (pid_ <= 0 || result_ >= 0) return result_;
  ::kill(pid_, SIGTERM);
  if (!waitForEnd(kTerminateGraceMs)) ::kill(pid_, SIGKILL);
  return getResult();
}

void Process::kill() {
  if (pid_ <= 0 || result_ >= 0) return;
  Log& log = Log::get();
  int pid = static_cast<int>(pid_);
  log.write(5, EMPTY.append("kill ")->append(pid));
  int r = ::kill(pid_, SIGTERM);
  int err = errno;
  log.write(5, EMPTY.append("kill ")->append(pid)->append(" = ")->append(r));
  if (r == 0) return;
  log.write(5, EMPTY.append("kill ")->append(err)->append(" ")->append(errnoText(err)));
  // The tool may run with other privileges: it looks for this file instead.
  // A file or link planted under the name is neither followed nor emptied.
  char path[64];
  snprintf(path, sizeof path, "/tmp/QVLcancel-%d", pid);
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd >= 0) {
    close(fd);
  } else {
    err = errno;
    log.write(
        2,
        EMPTY.append("kill: cannot create ")->append(path)->append(": ")->append(errnoText(err)));
  }
}

Process::~Process() {
  if (pid_ > 0 && result_ < 0) {
    ::kill(pid_, SIGKILL);
    getResult();
  }
  Log::get().trace("Process", "~Process() %s %d result = %d", argv_[0], static_cast<int>(pid_),
                   result_);
  closeLogFile();
  delete inStream_;
  for (int i = 0; i < argc_; i++) delete[] argv_[i];
  closePipe(stdinPipe_);
  closePipe(stdoutPipe_);
  closePipe(stderrPipe_);
}
