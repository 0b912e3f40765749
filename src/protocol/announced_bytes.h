// SPDX-License-Identifier: GPL-2.0-or-later
// AnnouncedBytes are the file data bytes that an upload command (putFile,
// putFileContinue, putTrack) announces: exactly that many follow its
// command line on the connection's input. Reads through this object never
// go beyond them, and what a command leaves unread (because it failed
// before or while reading them) is read and discarded afterwards, so that
// the next command line is found where the client put it.
//
// One per connection, used by its thread; the input is borrowed.
#ifndef QVL_PROTOCOL_ANNOUNCED_BYTES_H_
#define QVL_PROTOCOL_ANNOUNCED_BYTES_H_

#include <cstdint>

#include "core/byte_source.h"

class AnnouncedBytes : public ByteSource {
 public:
  // Unread bytes are discarded in pieces of this size.
  static constexpr int kDiscardChunk = 16384;

  // The command being run announces length bytes on in; (null, 0): none.
  void announce(ByteSource* in, int64_t length);
  // Bytes announced and not read yet.
  int64_t remaining() const { return remaining_; }
  // Up to n of the remaining bytes, waiting for at least one; 0 once all
  // are read or at the end of input, -1 on an error of the input.
  int read(char* data, int n) override;
  // Reads and discards the remaining bytes; stops early at the end of
  // input or on an error. Never throws.
  void discardRest();

 private:
  ByteSource* in_ = nullptr;
  int64_t remaining_ = 0;
};

#endif  // QVL_PROTOCOL_ANNOUNCED_BYTES_H_
