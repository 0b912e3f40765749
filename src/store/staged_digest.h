// SPDX-License-Identifier: GPL-2.0-or-later
// StagedDigest computes the SHA-256 digest of an uploaded file on a worker
// thread while the connection's thread goes on reading the next bytes from
// the client, and, given a sink, has a second worker write the bytes to the
// spool at the same time: the connection's thread then only receives, and
// the upload runs as a pipeline that keeps pace with an upload without a
// digest when processors are free. The bytes are never copied for it: the
// upload reads each chunk straight into one of a ring of kStages stages of
// kStageBytes (room, commit), and a full stage is handed to the workers
// while the next one fills; both only read it. Bytes that come from memory
// (update) are copied into the stages. A file smaller than one stage is
// hashed (and written) on the caller's thread at finishHex and starts no
// thread.
//
// Handing a stage over is a store of a counter, no system call: an idle
// worker naps for a bounded time and looks again, and is woken only when
// half of the ring waits for it. The owner waits only when the ring is
// full, and at finishHex.
//
// The sink gets every byte once, in order, and may throw. The first
// exception it throws stops all further writing; it is thrown again, once,
// on the owner's thread by the next room, commit, update or finishHex.
//
// Owned and used by one connection thread (the owner); the workers touch
// only the stages handed to them, the hasher the hash state and the writer
// the sink. handed_ is written by the owner, each worker's done count by
// that worker; a stage and its filled_ count belong to the owner unless
// handed and not yet done by every worker. mutex_ guards the sleeping (the
// condition variables) and failure_.
#ifndef QVL_STORE_STAGED_DIGEST_H_
#define QVL_STORE_STAGED_DIGEST_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/sha256.h"

class StagedDigest {
 public:
  // Where the bytes go once hashed.
  using Sink = std::function<void(const char* data, size_t length)>;

  // Bytes of one stage.
  static constexpr size_t kStageBytes = size_t{1} << 20;
  static constexpr int kStages = 8;

  // sink may be empty: the bytes are only hashed.
  explicit StagedDigest(Sink sink = {});
  // Stops and joins the workers; the digest and the bytes not yet written
  // are dropped.
  ~StagedDigest();
  StagedDigest(const StagedDigest&) = delete;
  StagedDigest& operator=(const StagedDigest&) = delete;

  // Room for want bytes (at most kStageBytes) that follow the bytes so far;
  // the caller fills some of it and calls commit with their count before
  // asking for room again.
  char* room(size_t want);
  void commit(size_t length);
  // Bytes from elsewhere.
  void update(const char* data, size_t length);
  // Writes what is left and gives the digest of all bytes as 64 lower-case
  // hex digits. The object may not be used afterwards.
  void finishHex(char hex[Sha256::kHexSize]);

 private:
  // Stages waiting for the worker at which a napping worker is woken.
  static constexpr uint64_t kWakeAt = kStages / 2;
  // The idle worker's naps: the first, doubled while nothing comes, up to
  // the longest (a file left open by a client that pauses costs the
  // workers ten looks a second; when bytes come again, half a ring wakes
  // them at once).
  static constexpr std::chrono::microseconds kFirstNap{50};
  static constexpr std::chrono::microseconds kLongestNap{100000};
  // The owner's wait for the workers, who notify it; the bound only
  // guards against the unforeseen.
  static constexpr std::chrono::milliseconds kOwnerWaitSlice{10};

  char* stage(uint64_t n) { return ring_.get() + (n % kStages) * kStageBytes; }
  size_t& filled(uint64_t n) { return filled_[n % kStages]; }
  enum Role { kHasher, kWriter, kRoles };
  struct Worker {
    std::thread thread;
    std::atomic<uint64_t> done{0};  // stages it is done with
  };

  // Hands the current stage to the workers (waiting while every other
  // stage is still theirs) and makes the next one current.
  void handOver();
  // The count of stages every worker is done with.
  uint64_t doneByAll() const;
  // Waits until every worker is done with the first done stages.
  void waitDone(uint64_t done);
  // Throws the sink's failure on the owner's thread, once.
  void throwFailure();
  // Writes one piece to the sink; false once the sink has failed.
  bool write(const char* data, size_t length);
  void work(Role role);

  Sink sink_;
  int roles_;  // the workers in use: the hasher, and the writer with a sink
  std::unique_ptr<char[]> ring_;
  size_t filled_[kStages] = {};
  std::atomic<uint64_t> handed_{0};  // stages handed; stage handed_ is the current one
  Worker workers_[kRoles];
  std::atomic<bool> ownerWaiting_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> failed_{false};  // the sink threw: nothing more is written
  std::exception_ptr failure_;       // GUARDED_BY(mutex_): what it threw, until thrown again
  std::mutex mutex_;
  std::condition_variable workerWake_;
  std::condition_variable ownerWake_;
  Sha256 sha_;  // the hasher's while stages are handed and not hashed, the owner's otherwise
};

#endif  // QVL_STORE_STAGED_DIGEST_H_
