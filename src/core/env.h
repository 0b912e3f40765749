// SPDX-License-Identifier: GPL-2.0-or-later
// Env is the daemon's one seam to the outside world's time: the wall
// clock, a monotonic clock, sleeping and the wait for a client's line. Production code asks
// Env::get(); tests install their own Env (a clock that jumps to midnight, a sleep that returns at
// once) with Env::set and put the previous one back afterwards. Later subsystems add their
// outside-world operations here.
//
// The installed Env must outlive every caller; its methods may be called
// from any thread.
#ifndef QVL_CORE_ENV_H_
#define QVL_CORE_ENV_H_

#include <cstdint>
#include <ctime>

struct pollfd;

class Env {
 public:
  virtual ~Env() = default;

  // Seconds since the epoch.
  virtual time_t now();
  // Milliseconds of a clock that never jumps.
  virtual int64_t monotonicMillis();
  // Sleeps for ms milliseconds (restarted when interrupted).
  virtual void sleepMillis(int ms);
  // poll(2) over count descriptors for at most timeoutMs milliseconds
  // (negative: no limit); an interrupted wait goes on for the time that is
  // left. Returns the number of ready descriptors, 0 when the time ran
  // out, -1 with errno on failure.
  virtual int poll(struct pollfd* fds, int count, int timeoutMs);
  // poll on fd alone: true when it can be read, or reports its end or an
  // error, within timeoutMs.
  bool waitReadable(int fd, int timeoutMs);
  // The longest a wait for a deadline on monotonicMillis may go before it
  // looks at the clock again. The real clock only moves with time, so the
  // real Env waits the whole time in one (an idle thread is not woken);
  // an Env of a test, whose clock may jump while a thread waits, has its
  // waits look every second (the default of a derived Env).
  virtual int clockLookMs();

  // The process-wide Env (the real one unless a test installed another).
  static Env* get();
  // Installs env (null: the real one); returns the previous Env.
  static Env* set(Env* env);
};

#endif  // QVL_CORE_ENV_H_
