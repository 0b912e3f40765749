#include "store/staged_digest.h"

#include <algorithm>
#include <cstring>

StagedDigest::StagedDigest() {
  for (auto& stage : stages_) stage.reset(new char[kStageBytes]);
}

StagedDigest::~StagedDigest() {
  if (!worker_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

char* StagedDigest::room(size_t want) {
  if (want > kStageBytes) want = kStageBytes;
  if (kStageBytes - filled_[current_] < want) handOver();
  return stages_[current_].get() + filled_[current_];
}

void StagedDigest::commit(size_t length) {
  filled_[current_] += length;
  if (filled_[current_] == kStageBytes) handOver();
}

void StagedDigest::update(const char* data, size_t length) {
  while (length > 0) {
    size_t take = std::min(length, kStageBytes - filled_[current_]);
    memcpy(stages_[current_].get() + filled_[current_], data, take);
    commit(take);
    data += take;
    length -= take;
  }
}

void StagedDigest::handOver() {
  if (filled_[current_] == 0) return;
  if (!worker_.joinable()) worker_ = std::thread(&StagedDigest::work, this);
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return pending_ < kStages - 1; });
    pending_++;
  }
  changed_.notify_all();
  current_ = (current_ + 1) % kStages;
  filled_[current_] = 0;
}

void StagedDigest::work() {
  int stage = 0;  // the oldest stage handed
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || pending_ > 0; });
    if (stopping_) return;
    lock.unlock();
    sha_.update(stages_[stage].get(), filled_[stage]);
    stage = (stage + 1) % kStages;
    lock.lock();
    pending_--;
    changed_.notify_all();
  }
}

void StagedDigest::finishHex(char hex[Sha256::kHexSize]) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return pending_ == 0; });
  }
  sha_.update(stages_[current_].get(), filled_[current_]);
  filled_[current_] = 0;
  sha_.finishHex(hex);
}
