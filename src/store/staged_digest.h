// StagedDigest computes the SHA-256 digest of an uploaded file on a worker
// thread while the connection's thread goes on reading the next bytes from
// the client and writing them into the spool, so that the digest costs an
// upload next to nothing when a processor is free. The bytes are never
// copied for it: the upload reads each chunk straight into one of a ring of
// kStages stages of kStageBytes (room, commit), and a full stage is handed
// to the worker while the next one fills; the ring gives a worker that was
// held up some slack before the upload waits for it. Bytes that come from memory (update)
// are copied into the stages. A file smaller than one stage is hashed on
// the caller's thread at finishHex and starts no thread.
//
// Owned and used by one connection thread; the worker touches only the
// stage handed to it and the hash state, under mutex_'s hand-over.
#ifndef QVL_STORE_STAGED_DIGEST_H_
#define QVL_STORE_STAGED_DIGEST_H_

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <thread>

#include "core/sha256.h"

class StagedDigest {
 public:
  // Bytes of one stage.
  static constexpr size_t kStageBytes = size_t{1} << 20;
  static constexpr int kStages = 8;

  StagedDigest();
  // Stops and joins the worker (the digest is dropped).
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
  // The digest of all bytes as 64 lower-case hex digits. The object may
  // not be used afterwards.
  void finishHex(char hex[Sha256::kHexSize]);

 private:
  // Hands the current stage to the worker (waiting while every other stage
  // is still its) and makes the next one current.
  void handOver();
  void work();

  std::unique_ptr<char[]> stages_[kStages];
  size_t filled_[kStages] = {};
  int current_ = 0;
  std::thread worker_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int pending_ = 0;        // GUARDED_BY(mutex_): stages handed and not hashed yet
  bool stopping_ = false;  // GUARDED_BY(mutex_)
  Sha256 sha_;             // the worker's while a stage is handed, the owner's otherwise
};

#endif  // QVL_STORE_STAGED_DIGEST_H_
