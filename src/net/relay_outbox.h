// SPDX-License-Identifier: GPL-2.0-or-later
// RelayOutbox holds the bytes a relay has for one side until that side
// takes them: appended at the back, written from the front. The front only
// moves on and the rest only grows, as a retried TLS write needs. One
// thread (the relay's) uses an object.
#ifndef QVL_NET_RELAY_OUTBOX_H_
#define QVL_NET_RELAY_OUTBOX_H_

#include <cstddef>
#include <string>

class RelayOutbox {
 public:
  // Bytes sent from the front are dropped once they reach this many
  // (bytes), so the box does not move its content at every write.
  static constexpr size_t kCompactBytes = 65536;

  size_t size() const { return data_.size() - sent_; }
  const char* front() const { return data_.data() + sent_; }
  void append(const char* p, size_t n) { data_.append(p, n); }
  // n bytes of the front were sent.
  void consume(size_t n) {
    sent_ += n;
    if (sent_ == data_.size()) {
      data_.clear();
      sent_ = 0;
    } else if (sent_ >= kCompactBytes) {
      data_.erase(0, sent_);
      sent_ = 0;
    }
  }
  void clear() {
    data_.clear();
    sent_ = 0;
  }

 private:
  std::string data_;
  size_t sent_ = 0;
};

#endif  // QVL_NET_RELAY_OUTBOX_H_
