// SPDX-License-Identifier: GPL-2.0-or-later
// Thread is the base of every thread the daemon starts. A subclass
// overrides run(); start() runs it on a new detached native thread, which
// deletes the object when run() returns. Nobody joins threads.
//
// A process-wide registry counts live Thread objects and gives each an id:
// the main thread's object takes the process id and new objects count
// upwards from there. currentThread() finds the object of the caller.
// The registry mutex guards the count and the next id; currentThread reads
// the count without it.
#ifndef QVL_CORE_THREAD_H_
#define QVL_CORE_THREAD_H_

#include <pthread.h>

#include <cstddef>

class Thread {
 public:
  Thread();
  virtual ~Thread();

  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // The stack of a thread started here (bytes). The daemon's deepest
  // work (a job with its tool runs, a page with its templates) uses a few
  // tens of KB; a thousand idle connections then reserve 256 MB of
  // address space instead of 8 GB, and the sanitizer builds, whose frames
  // are several times larger, run the suite within it.
  static constexpr size_t kStackBytes = 256 * 1024;

  // Starts the detached thread (kStackBytes of stack), with SIGHUP, SIGTERM, SIGINT and SIGUSR1
  // blocked in it so that those reach the main thread. Returns 0, after which the object belongs to
  // the new thread and the caller must not touch it; or the platform's error number, in which case
  // the caller still owns the object.
  int start();

  virtual void run() {}

  int getId() const { return id_; }

  // The caller's Thread object: null while no object exists, or for a
  // native thread not started through Thread.
  static Thread* currentThread();

  // Called in the daemon's child right after the fork: when the main object
  // is the only one and its id differs from pid, it is replaced by a new
  // main object that takes pid as its id.
  static void resetMainThread(int pid);

  // Number of live Thread objects.
  static int count();
  // The Thread object that stands for the main thread.
  static Thread* mainThread();

 private:
  static void* body(void* self);

  pthread_t handle_;
  int id_;
};

#endif  // QVL_CORE_THREAD_H_
