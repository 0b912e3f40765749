// SPDX-License-Identifier: GPL-2.0-or-later
// Process runs one external tool as a child process: it collects the
// argument vector, starts the tool with its standard input, output and
// error on pipes, hands out the tool's output line by line (InStream),
// copies the lines to a log target, and collects and decodes the exit
// status. Subclasses (the cdrecord and cdrdao parsers) override readLine
// to parse each line as it passes.
//
// Ownership: the object owns its arguments, every pipe descriptor, the
// line reader, a per-process log file and the child itself: a child still
// running when the object is destroyed is killed with SIGKILL and
// collected, so no child outlives its Process. Every descriptor is
// close-on-exec; the tool gets only its three standard descriptors.
//
// Threads: a Process is used by one thread (usually on its stack for one
// tool run) and takes no lock; several threads run their own Processes at
// the same time. setLogDir is the one static and may be called from any
// thread. Failures are thrown as Exception* with the messages given at
// each method. Waits for output go through Poller (the time-out seam).
#ifndef QVL_PROCESS_PROCESS_H_
#define QVL_PROCESS_PROCESS_H_

#include <sys/types.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/string.h"
#include "process/in_stream.h"
#include "process/run_cancel.h"

class Process {
 public:
  // Entries of the argument vector, the program path included.
  static constexpr int kMaxArgs = 255;
  // Bytes of a formatted argument, its NUL included.
  static constexpr int kArgBytes = 1024;
  // How long terminate() waits for a tool to end after SIGTERM before it
  // sends SIGKILL.
  static constexpr int kTerminateGraceMs = 30000;
  // How long terminate() and the destructor wait for a tool that refuses
  // signals (a set-user-id tool) to find its cancel file and end, before
  // they give it up.
  static constexpr int kCancelWaitMs = 30000;

  // path: the program, argv[0]; searched in PATH when it holds no slash.
  explicit Process(const char* path);
  // Kills (SIGKILL) and collects a child that still runs (a child that
  // may not be signalled is treated as by terminate); closes every
  // descriptor, the log file and frees the arguments. Writes the trace
  // line "~Process() <path> <pid> result = <result>" (category Process).
  virtual ~Process();

  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // Adds one argument formatted printf-style (cut to kArgBytes - 1
  // characters). Pass outside text only through "%s". Throws
  // "Process::addArg: to many args" when kMaxArgs entries are used, and
  // adds nothing then.
  void addArg(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Adds the text of the temporary as one argument, uncut, and releases it
  // (String::free), also when it throws as above. Null adds "<null>".
  void addArg(String* text);
  // Adds every word of text (split at blanks and tabs, empty words
  // dropped) as an argument: the configured extra arguments of a tool.
  // Throws like addArg.
  void addWords(const char* text);
  // Gives the child name=value in its environment in place of the
  // daemon's value (the rest of the daemon's environment is inherited).
  // Use this rather than setenv, which races with other threads.
  void setEnv(const char* name, const char* value);

  // The child reads its standard input from fd (the output of another
  // started Process, say). The Process keeps its own close-on-exec
  // duplicate; the caller keeps and closes fd. start then makes no stdin
  // pipe. Call before start; throws "outPipe failed" when fd cannot be
  // duplicated.
  void setStdin(int fd);
  // Takes over fd (a descriptor of the caller's, close-on-exec): the child
  // finds it open under the same number, so that it can name what fd
  // refers to as "/proc/self/fd/" + fd. The Process closes its copy once
  // the child has started, or when it is destroyed. Call before start.
  void passDescriptor(int fd);
  // Every read of the tool's output also watches cancel (borrowed, may be
  // null; it must outlive the run): once it says the run is cancelled, the
  // read ends the tool (terminate) and throws Exception* kRunCancelled.
  // Call before start.
  void setCancel(RunCancel* cancel) { cancel_ = cancel; }
  RunCancel* getCancel() const { return cancel_; }

  // The parent's read ends of the stdout and stderr pipes (-1 when there is
  // none: before start, stderr without separated errors, after getResult).
  // With separated errors the caller reads standard output itself here.
  int getStdoutFd() const { return stdoutPipe_[0]; }
  int getStderrFd() const { return stderrPipe_[0]; }
  // The parent's write end of the stdin pipe (-1 when there is none or it
  // is closed), for waiting on several tools of a pipeline at once.
  int getStdinFd() const { return stdinPipe_[1]; }

  // Where readLine copies the lines. With a name and a log level above 9
  // the file name (missing parent directories made with mode 0700) opened
  // for writing; otherwise, also when the file cannot be opened, the main
  // log at level 5. Without a call the lines go nowhere.
  void setLogFile(const char* name);
  // Writes the argument vector to the main log at level 4: "Process:
  // \"argv0\"", then per argument i "      [ ]i: \"arg\"" (one more blank
  // when i is below 10).
  void logArgs() const;

  // Starts the tool, in dir when it is not null; with separateErrors its
  // standard error has a pipe of its own and readLine reads that pipe,
  // otherwise standard output and error share one pipe. Throws "outPipe
  // failed", "inPipe failed", "errPipe failed", "fork failed", or
  // "Process::start: started twice". A tool that cannot be executed exits
  // with 128, a directory that cannot be entered gives 129 (getResult);
  // both are also logged at level 2 with the reason. With the trace filter
  // naming "Process::start" the child records its start-up steps in
  // "<logDir>/childs/<pid>".
  void start(const char* dir, bool separateErrors);

  // The next output line (owned by the stream, valid until the next read),
  // or null at the end of the output or when no stream is open. With
  // timeoutSeconds above 0 a wait for output longer than that throws
  // "timeout"; 0 waits without limit. A cancelled run (setCancel) ends
  // the tool and throws kRunCancelled. Subclasses call this first and then
  // parse the line.
  virtual const char* readLine(int timeoutSeconds);
  // Whether the next readLine returns without waiting for the tool.
  bool hasLine() const { return inStream_ != nullptr && inStream_->hasLine(); }

  // start(null, false), readLine(0) to the end of the output, getResult().
  int run();
  // Waits for the child and returns its decoded result: the exit code 0 to
  // 255, 256 when waiting failed, 257 for a stopped child, 1000 + signal
  // for a child ended by a signal; -1 when never started. Collected once,
  // then the stored result is returned. Before waiting it closes the
  // parent's ends of all pipes, so a child blocked on a pipe ends instead
  // of hanging the caller. Writes the trace line "getResult() <pid>
  // <result>" (category Process).
  int getResult();
  // Ends a started, uncollected child: SIGTERM, then SIGKILL when it has
  // not ended within kTerminateGraceMs; returns getResult(). Otherwise
  // returns the stored result without doing anything. A child that may not
  // be signalled (EPERM) gets its cancel file and kCancelWaitMs to end;
  // one that does not end then is given up: logged at level 1, left
  // uncollected (reaped later, without waiting, once it has ended), and
  // its result is 256.
  int terminate();
  // The cancel path for a tool that may run with other privileges: sends
  // SIGTERM to a started, uncollected child and logs it at level 5 ("kill
  // <pid>", "kill <pid> = <r>"); when the signal cannot be sent, logs
  // "kill <errno> <text>" and creates the empty file "/tmp/QVLcancel-<pid>"
  // (never following a link there, never truncating a file). Does not wait.
  void kill();

  // Non-blocking pipe helpers for the audio decoders (writeStdin never
  // raises SIGPIPE: a tool gone gives -1 with EPIPE). writeStdin and
  // readStdout make their pipe end non-blocking and return what write(2) /
  // read(2) return (-1 with EAGAIN when the pipe is full / empty, -1 with
  // EBADF when the pipe is closed). waitIo waits until standard output is
  // readable or standard input writable (timeoutMs negative: no limit) and
  // returns the number of ready pipes. closeStdin closes the write end so
  // that the tool sees the end of its input.
  ssize_t writeStdin(const void* data, size_t n);
  ssize_t readStdout(void* buffer, size_t n);
  int waitIo(int timeoutMs = -1);
  void closeStdin();

  // The child's pid; -1 before start (and after a failed fork).
  int getPid() const { return pid_; }
  // Entries used in the argument vector, argv[0] included, and entry i
  // (null at argc).
  int getArgc() const { return argc_; }
  const char* getArg(int i) const { return i >= 0 && i < argc_ ? argv_[i] : nullptr; }

  // The daemon's stop: every running child gets SIGTERM, and those still
  // running after graceMs get SIGKILL; they are left to their owners to
  // collect. (A tool started later, the mail program of a job notice say,
  // is not waited for: it dies with the daemon.) Returns how many were
  // running. Any thread.
  static int endAllChildren(int graceMs);

  // The log directory for the start-up records, pushed in by the
  // configuration (item logDir); at most 1023 characters are kept. Until
  // set no records are written. Any thread.
  static void setLogDir(const char* dir);

 protected:
  // Sends signal to the child: kill(2)'s result, errno set on failure. A
  // seam for tests, which stand in a child that refuses signals.
  virtual int sendSignal(int signal);

 private:
  enum class LogTarget { kNone, kMainLog, kFile };

  // A copy of the log directory set with setLogDir.
  static std::string logDir();
  void addArgText(const char* text);
  // Reads the child's launch report and logs a failure to start the tool.
  void logLaunchFailure(int reportFd, const char* dir) const;
  void closeLogFile();
  // Copies a line read to the log target.
  void copyToLog(const char* line);
  // Waits up to timeoutMs for the child to end (it is not collected).
  bool waitForEnd(int timeoutMs);
  // Sends signal; when the child may not be signalled, asks it through the
  // cancel file to end and waits a bounded time (see terminate). Returns
  // true when the child is to be collected with getResult, false when it
  // was given up.
  bool endChild(int signal, int graceMs);
  // Creates "/tmp/QVLcancel-<pid>" (never through a link, never emptying
  // a file found there); failures are logged.
  void createCancelFile() const;
  // Stops reading and writing the child's pipes (getResult's first step).
  void closeParentEnds();
  // Reaps the children given up before that have ended since; without
  // waiting.
  static void reapAbandoned(pid_t more);
  static void closeFd(int& fd);
  static void closePipe(int* pipe);

  int argc_ = 1;
  char* argv_[kMaxArgs + 1];      // owned, argv_[argc_] null
  std::vector<std::string> env_;  // "NAME=value" for the child
  pid_t pid_ = -1;
  int result_ = -1;
  bool started_ = false;
  bool abandoned_ = false;  // given up uncollected (a child that refused signals)
  int stdinPipe_[2] = {-1, -1};
  int stdoutPipe_[2] = {-1, -1};
  int stderrPipe_[2] = {-1, -1};
  std::vector<int> passedFds_;  // owned until the start (passDescriptor)
  bool stdinNonBlocking_ = false;
  bool stdoutNonBlocking_ = false;
  InStream* inStream_ = nullptr;  // owned
  RunCancel* cancel_ = nullptr;   // borrowed
  LogTarget logTarget_ = LogTarget::kNone;
  FILE* logFile_ = nullptr;  // owned, with LogTarget::kFile
};

#endif  // QVL_PROCESS_PROCESS_H_
