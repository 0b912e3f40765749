// SPDX-License-Identifier: GPL-2.0-or-later
// InStream splits the output of a child process into lines. A line ends
// at a newline, a carriage return (a carriage return followed by a newline
// counts once) or a run of backspaces, so that a tool that redraws its
// progress line delivers every redraw as a line of its own. A backspace
// run hands out the text as it stood and then removes one character per
// backspace from it; what is left starts the next line. 4096 bytes without
// a terminator count as a complete line, so a longer line arrives in
// 4096-byte pieces.
//
// The stream reads its descriptor but does not own it (the Process that
// made the pipe closes it). It reads in large blocks and keeps the lines
// it has not handed out yet. One thread uses a stream at a time.
#ifndef QVL_PROCESS_IN_STREAM_H_
#define QVL_PROCESS_IN_STREAM_H_

class RunCancel;

class InStream {
 public:
  // Bytes without a terminator that make a line.
  static constexpr int kPieceBytes = 4096;

  explicit InStream(int fd);

  InStream(const InStream&) = delete;
  InStream& operator=(const InStream&) = delete;

  // The next line without its terminator, or null at the end of the
  // output. The text belongs to the stream and stays valid until the next
  // call. timeoutSeconds above 0 bounds every wait for more output (through
  // Poller): when it passes without output, throws Exception* "timeout";
  // 0 waits without limit.
  const char* readLine(int timeoutSeconds);

  // Every wait for output also watches cancel (borrowed, may be null): a
  // cancelled run makes readLine throw Exception* kRunCancelled.
  void setCancel(RunCancel* cancel) { cancel_ = cancel; }

  // Whether the bytes already read hold a complete line (or a piece of
  // kPieceBytes), so that readLine returns without waiting.
  bool hasLine() const;

 private:
  // Read buffer; several pieces so that a fast tool is read in few calls.
  static constexpr int kBufferBytes = 16 * kPieceBytes;
  // A carried rest of a backspace run plus a full piece always fit; longer
  // texts are cut here.
  static constexpr int kLineBytes = 2 * kPieceBytes;

  // Where the next carriage return or backspace was seen (offset in
  // buffer_, -1 none), and how far buffer_ was searched for it.
  struct Found {
    int at = -1;
    int scannedTo = 0;
  };

  // Offset (from start_) of the first terminator within the first
  // kPieceBytes unconsumed bytes, or -1; newlines are searched from
  // offset from on.
  int findTerminator(int from);
  // The next c at or after start_ (offset in buffer_) or -1, searching
  // only bytes not searched before.
  int nextOf(char c, Found& found);
  // Reads more output; sets eof_ at the end. Throws "timeout" and
  // kRunCancelled.
  void fill(int timeoutSeconds);
  // One wait for output (timeoutSeconds 0: no limit) that also watches the
  // cancel: true when the output can be read, false when only the cancel's
  // descriptor woke it. Throws "timeout" and kRunCancelled.
  bool waitForOutput(int timeoutSeconds);
  // Drops the newline of a carriage return and newline pair once the byte
  // after the carriage return has arrived.
  void skipPendingNewline();
  // Appends count bytes to the line accumulator (cut at kLineBytes).
  void appendToLine(const char* bytes, int count);

  int fd_;
  RunCancel* cancel_ = nullptr;
  bool eof_ = false;
  // A line ended with a carriage return as the last byte read: a newline
  // that comes next belongs to it.
  bool skipNewline_ = false;
  int start_ = 0;    // first byte not handed out
  int end_ = 0;      // bytes in buffer_
  int scanned_ = 0;  // bytes from start_ known to hold no terminator
  // Length the accumulator takes at the next call (the rest after a
  // backspace run, or 0), or -1.
  int nextLineLength_ = 0;
  int lineLength_ = 0;
  Found nextCr_;
  Found nextBs_;
  char buffer_[kBufferBytes + 1];
  char line_[kLineBytes + 1];
};

#endif  // QVL_PROCESS_IN_STREAM_H_
