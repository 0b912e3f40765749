// SPDX-License-Identifier: GPL-2.0-or-later
// PrintWriter sends answers over a descriptor (a client socket, a pipe)
// with a bounded wait: when the peer accepts no data for the time-out
// (60 seconds unless the maker gives another), write throws
// Exception* "timeout". Write errors (the peer has gone) are traced under
// the category "PrintWriter::write" and otherwise ignored.
//
// The writer owns a private close-on-exec duplicate of the descriptor it
// was made for; the original stays with the caller. A writer made for a
// borrowed socket writes to the caller's descriptor itself. One thread
// uses a writer at a time.
#ifndef QVL_LOG_PRINT_WRITER_H_
#define QVL_LOG_PRINT_WRITER_H_

#include <sys/uio.h>

#include "core/string.h"
#include "core/string_buffer.h"

class PrintWriter {
 public:
  // The longest wait for the peer to accept more data, in milliseconds.
  static constexpr int kWriteTimeoutMs = 60000;

  // Duplicates fd. Throws Exception* "PrintWriter::PrintWriter: dup <fd>
  // <error text>" when that fails.
  explicit PrintWriter(int fd, int timeoutMs = kWriteTimeoutMs);
  // Writes to the socket fd itself, without a duplicate: the caller keeps
  // fd open while the writer lives, and close() only lets it go.
  struct BorrowedSocket {};
  PrintWriter(BorrowedSocket, int fd, int timeoutMs = kWriteTimeoutMs);
  // Takes over other's descriptor and time-out, then deletes other (must
  // not be null).
  explicit PrintWriter(PrintWriter* other);
  ~PrintWriter();

  PrintWriter(const PrintWriter&) = delete;
  PrintWriter& operator=(const PrintWriter&) = delete;

  // Writes length bytes of buffer from offset on. Throws Exception*
  // "timeout" when the peer accepts nothing for the time-out; returns
  // early, without error, when a write fails or writes nothing. On a
  // closed writer it does nothing.
  void write(const char* buffer, int offset, int length);
  // strlen(text) bytes; a null text writes nothing.
  void write(const char* text);
  // The characters as bytes; null writes nothing.
  void write(const String* text);
  void write(const StringBuffer* text);

  // Writes the count pieces in order, as few system calls as the
  // descriptor allows (a socket takes up to IOV_MAX pieces per call).
  // Throws Exception* "timeout" like write. Returns true when everything
  // was written, false when a write failed or wrote nothing (the peer has
  // gone) or the writer is closed.
  bool writeGathered(const struct iovec* pieces, int count);

  // Closes the descriptor (again: nothing).
  void close();

  // The private descriptor, -1 when closed.
  int getFd() const { return fd_; }

 private:
  // Waits until fd_ is writable. Throws Exception* "timeout".
  void waitWritable();
  // One write of at most n bytes that does not block; -1 with errno set.
  long writeSome(const char* data, int n);
  // write, telling whether everything was written.
  bool writeAll(const char* data, int length);
  // One sendmsg of the pieces on a socket, not blocking; -1 with errno set.
  long sendSome(const struct iovec* pieces, int count);

  int fd_;
  int timeoutMs_;
  bool socket_;            // sends with MSG_NOSIGNAL | MSG_DONTWAIT
  bool borrowed_ = false;  // fd_ is the caller's
};

#endif  // QVL_LOG_PRINT_WRITER_H_
