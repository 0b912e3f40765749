// SPDX-License-Identifier: GPL-2.0-or-later
#include "process/child_launch.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

extern char** environ;

namespace {

// Moves fd to a number above the standard descriptors, close-on-exec, so
// that redirecting 0, 1 and 2 cannot overwrite it. Async-signal-safe.
int above2(int fd) {
  if (fd < 0) return -1;
  return fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

// Errors after which the PATH search goes on with the next directory, as a
// shell does.
bool tryNext(int err) {
  return err == ENOENT || err == ENOTDIR || err == EACCES || err == ELOOP || err == ENAMETOOLONG ||
         err == ESTALE || err == ENODEV || err == ETIMEDOUT;
}

}  // namespace

LaunchPlan::LaunchPlan(const char* program, char* const* argv,
                       const std::vector<std::string>& extraEnv)
    : argv_(argv), envp_(environ), parent_(static_cast<int>(getpid())) {
  if (strchr(program, '/') != nullptr) {
    programs_.emplace_back(program);
  } else {
    const char* path = getenv("PATH");
    std::string dirs = path != nullptr ? path : "/bin:/usr/bin";
    size_t from = 0;
    for (;;) {
      size_t colon = dirs.find(':', from);
      std::string dir =
          dirs.substr(from, colon == std::string::npos ? std::string::npos : colon - from);
      programs_.push_back((dir.empty() ? std::string(".") : dir) + "/" + program);
      if (colon == std::string::npos) break;
      from = colon + 1;
    }
  }
  if (!extraEnv.empty()) {
    for (char** e = environ; e != nullptr && *e != nullptr; e++) {
      const char* eq = strchr(*e, '=');
      size_t nameLength = eq == nullptr ? strlen(*e) : static_cast<size_t>(eq - *e);
      bool replaced = false;
      for (const std::string& extra : extraEnv) {
        if (extra.compare(0, nameLength + 1, std::string(*e, nameLength) + "=") == 0)
          replaced = true;
      }
      if (!replaced) envStorage_.emplace_back(*e);
    }
    for (const std::string& extra : extraEnv) envStorage_.push_back(extra);
    for (std::string& e : envStorage_) env_.push_back(e.data());
    env_.push_back(nullptr);
    envp_ = env_.data();
  }
}

void LaunchPlan::setRecordDirectory(const char* dir) {
  recordPath_ = dir;
  while (recordPath_.size() > 1 && recordPath_.back() == '/') recordPath_.pop_back();
  recordPath_ += '/';
}

void LaunchPlan::record(int fd, char step) const {
  if (fd < 0) return;
  char line[2] = {step, '\n'};
  ssize_t ignored = write(fd, line, 2);
  (void)ignored;
}

void LaunchPlan::report(int stage, int error) const {
  if (reportFd_ < 0) return;
  LaunchReport r = {stage, error};
  ssize_t ignored = write(reportFd_, &r, sizeof r);
  (void)ignored;
}

void LaunchPlan::runChild() const {
  // The child goes when the launcher thread goes, which is when the
  // daemon goes. A daemon that ended before this call is already gone:
  // then the child is an orphan and ends at once. (A set-user-id tool
  // loses the request at its exec; it has its cancel file.)
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent_) _exit(kExitNoExec);
  // The tool starts with default signal handling and nothing blocked, so
  // that terminate() reaches it and a closed pipe ends it, whatever the
  // daemon's threads have set up for themselves.
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; sig++) {
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  int rec = -1;
  if (!recordPath_.empty()) {
    // "<dir>/" + pid, put together on the stack.
    char path[4096];
    size_t n = recordPath_.size();
    if (n + 24 < sizeof path) {
      memcpy(path, recordPath_.data(), n);
      char digits[24];
      int count = 0;
      for (unsigned long pid = static_cast<unsigned long>(getpid()); pid > 0 || count == 0;
           pid /= 10)
        digits[count++] = static_cast<char>('0' + pid % 10);
      while (count > 0) path[n++] = digits[--count];
      path[n] = '\0';
      int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
      rec = above2(fd);
      if (fd >= 0) close(fd);
    }
  }
  record(rec, '1');

  int in = above2(in_);
  int out = above2(out_);
  int err = above2(err_);
  if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) {
    report(LaunchReport::kRedirect, errno);
    _exit(kExitNoExec);
  }
  record(rec, '2');
  close(in);
  close(out);
  close(err);
  for (int fd : closeFds_) close(fd);
  // Whatever else is open (a library that forgot close-on-exec) is closed
  // by exec: the tool gets its three standard descriptors and the ones
  // passed to it only.
  close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  for (int fd : keepFds_) fcntl(fd, F_SETFD, 0);
  record(rec, '3');

  if (dir_ != nullptr && chdir(dir_) != 0) {
    report(LaunchReport::kChangeDirectory, errno);
    _exit(kExitNoDirectory);
  }
  record(rec, '4');

  int failure = ENOENT;
  bool denied = false;
  for (const std::string& program : programs_) {
    execve(program.c_str(), argv_, envp_);
    failure = errno;
    if (failure == EACCES) denied = true;
    if (!tryNext(failure)) break;
  }
  if (denied && tryNext(failure)) failure = EACCES;
  record(rec, '5');
  if (rec >= 0) close(rec);
  report(LaunchReport::kExecute, failure);
  _exit(kExitNoExec);
}

namespace {

// The launcher thread and the forks it is asked for. One object per
// process: a process forked since the object was made (the daemon going
// into the background) makes its own, since the thread was not copied.
class Launcher {
 public:
  // The thread starts with every signal blocked: the process-wide ones
  // (a stop, the log's reopening) are the main thread's, and the children
  // set their own mask.
  Launcher() : owner_(getpid()) {
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    std::thread([this] { run(); }).detach();
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  int fork(const LaunchPlan& plan) {
    Request request{&plan};
    std::unique_lock<std::mutex> lock(mutex_);
    requests_.push_back(&request);
    wake_.notify_all();
    done_.wait(lock, [&request] { return request.done; });
    errno = request.error;
    return request.pid;
  }

  pid_t owner() const { return owner_; }

 private:
  struct Request {
    const LaunchPlan* plan;
    int pid = -1;
    int error = 0;
    bool done = false;
  };

  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !requests_.empty(); });
      Request* request = requests_.front();
      requests_.pop_front();
      pid_t pid = ::fork();
      if (pid == 0) request->plan->runChild();
      request->pid = static_cast<int>(pid);
      request->error = pid < 0 ? errno : 0;
      request->done = true;
      done_.notify_all();
    }
  }

  const pid_t owner_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Request*> requests_;  // guarded by mutex_
};

std::mutex g_launcherMutex;
Launcher* g_launcher = nullptr;  // guarded by g_launcherMutex; never freed

}  // namespace

int forkChild(const LaunchPlan& plan) {
  Launcher* launcher;
  {
    std::lock_guard<std::mutex> lock(g_launcherMutex);
    // The one of a process this one was forked from has no thread here.
    if (g_launcher == nullptr || g_launcher->owner() != getpid()) g_launcher = new Launcher();
    launcher = g_launcher;
  }
  return launcher->fork(plan);
}
