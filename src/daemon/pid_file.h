// SPDX-License-Identifier: GPL-2.0-or-later
// PidFile is the daemon's pid file, held for the daemon's whole life: it
// is opened (created when missing) and locked exclusively before the
// daemon goes to the background, written with the daemon's process id
// after that, and stays open and locked until the process ends. A second
// start on the same file finds the lock taken and leaves the file alone,
// so the file always names the daemon that holds it. The lock is the
// kernel's (flock, shared with the background child through the fork); it
// ends with the process, so a file left behind by a daemon that died does
// not stop the next start.
//
// A file that cannot be opened or locked for another reason (no such
// directory, no permission) is no reason to stop: the object then does
// nothing. Main thread only; the descriptor is close-on-exec. At a clean
// end the daemon removes the file (remove); where its directory no longer
// lets it (the daemon runs as its own user by then), the file is emptied
// instead, so that it names no process.
#ifndef QVL_DAEMON_PID_FILE_H_
#define QVL_DAEMON_PID_FILE_H_

class PidFile {
 public:
  // Opens path without following a link and tries the lock without
  // waiting.
  explicit PidFile(const char* path);
  // Closes the file, which ends the lock.
  ~PidFile();

  PidFile(const PidFile&) = delete;
  PidFile& operator=(const PidFile&) = delete;

  // Another running process holds the lock (its daemon is running).
  bool heldByAnother() const { return heldByAnother_; }
  // The process id the file names now (0 when it names none); for the
  // message of a refused start.
  int recordedPid() const;
  // Replaces the content with pid in decimal and a newline. Does nothing
  // unless this object holds the lock.
  void write(int pid);
  // Removes the file, or empties it where it cannot be removed. Does
  // nothing unless this object holds the lock. Async-signal-safe calls
  // only.
  void remove();

 private:
  char path_[4096] = {};
  int fd_ = -1;
  bool locked_ = false;
  bool heldByAnother_ = false;
};

#endif  // QVL_DAEMON_PID_FILE_H_
