// SPDX-License-Identifier: GPL-2.0-or-later
// InputStream reads bytes from a descriptor through a buffer, with mark and
// reset so that a parser can look one byte (or more) ahead. It does not own
// the descriptor. One thread at a time.
#ifndef QVL_NET_INPUT_STREAM_H_
#define QVL_NET_INPUT_STREAM_H_

class InputStream {
 public:
  InputStream(int fd, int size);
  ~InputStream();

  InputStream(const InputStream&) = delete;
  InputStream& operator=(const InputStream&) = delete;

  // The next byte as 0..255, or -1 at end of input or on a read error.
  int readByte();
  // Remembers the position; up to readLimit bytes may be read before the
  // mark may be dropped. Grows the buffer to readLimit + 1024 if needed.
  void mark(int readLimit);
  // Returns to the mark and the number of bytes stepped back. When more
  // than the read limit was read since the mark, the mark is dropped and
  // the position stays.
  int reset();
  // True when a byte can be read without blocking, or the descriptor
  // reports an error, within timeoutMs.
  bool available(int timeoutMs);

  // When nothing is buffered and no mark is set, reads what the socket
  // holds now without waiting. True when bytes are buffered afterwards.
  bool takeWaiting();

  // Bytes read from the descriptor but not yet delivered. They belong to
  // whoever reads the connection next (a hand-over to another protocol).
  int buffered() const { return count_ - pos_; }
  const char* bufferedData() const { return buf_ + pos_; }
  // Marks n buffered bytes as delivered.
  void skip(int n);
  // Gives the buffer back when nothing is buffered, and drops the mark
  // (what was delivered stays delivered): a connection handed to a protocol
  // that reads the descriptor itself does not hold it while it lasts. A
  // later read takes a new buffer.
  void releaseBuffer();

  int getFd() const { return fd_; }

 private:
  // A buffer of capacity_ bytes again after releaseBuffer.
  void ensureBuffer();

  int fd_;
  char* buf_;  // null after releaseBuffer
  int capacity_;
  int count_;
  int pos_;
  int markPos_;
  int markLimit_;
};

#endif  // QVL_NET_INPUT_STREAM_H_
