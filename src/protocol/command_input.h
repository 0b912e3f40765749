// SPDX-License-Identifier: GPL-2.0-or-later
// CommandInput reads one command connection: the command lines for the
// dispatcher and, later, the raw file data that follows an upload command
// on the same stream. Everything goes through one buffer, so data that
// arrived together with a command line is not lost.
//
// Bytes that someone else already read from the connection (the HTTP side
// hands a connection over after reading its request line) are given to the
// constructor and delivered before anything read from the descriptor.
//
// The descriptor is borrowed: the connection's Socket closes it. Reads
// block until the peer sends or closes; once the end of input was seen no
// further read is attempted. One thread (the connection's) uses an object.
//
// The buffer is small while command lines are read and grows for the data
// of an upload; a wait for the next command with nothing buffered gives the
// large buffer back, so that an idle connection holds little memory.
#ifndef QVL_PROTOCOL_COMMAND_INPUT_H_
#define QVL_PROTOCOL_COMMAND_INPUT_H_

#include <cstdint>

#include "core/byte_source.h"

class CommandInput : public ByteSource {
 public:
  // The buffer while data follows an upload command (bytes).
  static constexpr int kBufferSize = 16384;
  // The buffer while only command lines are read: a line of 1023 bytes,
  // the LF after it and what came along (bytes). An idle connection holds
  // this much, not kBufferSize.
  static constexpr int kCommandBufferSize = 2048;
  static constexpr int64_t kNoDeadline = INT64_MAX;
  static constexpr int kTimedOut = -2;

  // preread (may be null) holds prereadLength bytes that are the start of
  // the input; they are copied.
  CommandInput(int fd, const char* preread = nullptr, int prereadLength = 0);
  ~CommandInput() override;

  CommandInput(const CommandInput&) = delete;
  CommandInput& operator=(const CommandInput&) = delete;

  // Reads one line into line (size bytes, at least 2) and NUL-terminates
  // it: the bytes up to and including the first LF, or size - 1 bytes when
  // no LF comes before. A line cut at size - 1 bytes whose very next bytes
  // are its LF (or CR LF) takes them along, so that a line of exactly
  // size - 1 bytes is one line. Returns the number of bytes stored (which may hold NULs), or
  // -1 at the end of input; a last line that the peer did not finish with
  // a LF before closing is not a complete command and also gives -1.
  int readLine(char* line, int size);
  // The same with a limit: when no complete line has arrived by deadlineMs
  // on Env's monotonic clock (looked at every Env::clockLookMs), returns
  // kTimedOut. With the real Env the thread sleeps until input comes or
  // the deadline passes. kNoDeadline waits as long as the peer likes.
  int readLine(char* line, int size, int64_t deadlineMs);

  // Reads up to n bytes, waiting for at least one. Returns the count, 0 at
  // the end of input. A client silent for the silence limit counts as
  // gone: 0, and the input is at its end from then on (fellSilent).
  int read(char* data, int n) override;

  // The longest wait of read for the next byte (milliseconds on Env's
  // monotonic clock); kNoDeadline (the default) waits as long as the peer
  // likes.
  void setSilenceLimitMs(int64_t ms) { silenceLimitMs_ = ms; }
  // A read gave up on a silent client.
  bool fellSilent() const { return fellSilent_; }

  // True when a byte can be read at once, or within timeoutMs, or when the
  // connection reports its end or an error (a read then returns at once).
  bool available(int timeoutMs);

  bool atEnd() const { return ended_; }
  // The size of the buffer now (bytes).
  int bufferSize() const { return capacity_; }

  // True when a whole line (as readLine(line, size) reads it) or the end
  // of input is buffered, so that readLine returns at once; reads what
  // arrives within timeoutMs (through Env) to find out. A line the client
  // has only begun stays buffered for later: the polls of a running job
  // never wait for a client that stops in the middle of a line. A wait
  // also ends (false) when wakeFd (unless -1) becomes readable.
  bool lineReady(int size, int timeoutMs, int wakeFd = -1);

 private:
  // Gives the buffer capacity bytes, keeping the unread ones (which fit).
  void resize(int capacity);
  // Moves the unread bytes to the front and reads more behind them.
  // False at the end of input, or when deadline_ passes first (timedOut_).
  bool fill();
  // Waits for input until deadline_; false when it passed.
  bool waitForInput();
  // The byte ahead bytes after the read position, reading as needed; -1 at
  // the end of input.
  int peek(int ahead);
  // A whole line of at most size - 1 bytes, or the end, is buffered.
  bool lineBuffered(int size) const;
  // One read of up to n bytes from the descriptor into into, under the
  // silence limit: the count, 0 at the end of input or when the client
  // fell silent (fellSilent_), -1 on an error.
  int receive(char* into, int n);

  int fd_;
  char* buf_;
  int capacity_;
  int count_;
  int pos_;
  bool ended_;
  int64_t deadline_ = kNoDeadline;  // of the readLine in progress
  bool timedOut_ = false;
  int64_t silenceLimitMs_ = kNoDeadline;  // of each read
  bool fellSilent_ = false;
  bool isSocket_ = true;  // until a receive finds that it is not
};

#endif  // QVL_PROTOCOL_COMMAND_INPUT_H_
