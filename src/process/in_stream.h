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

  // Whether the bytes already read hold a complete line (or a piece of
  // kPieceBytes), so that readLine returns without waiting.
  bool hasLine() const;

 private:
  // Read buffer; several pieces so that a fast tool is read in few calls.
  static constexpr int kBufferBytes = 16 * kPieceBytes;
  // A carried rest of a backspace run plus a full piece always fit; longer
  // texts are cut here.
  static constexpr int kLineBytes = 2 * kPieceBytes;

  // Offset (from start_) of the first terminator within the first
  // kPieceBytes unconsumed bytes, or -1.
  int findTerminator(int from) const;
  // Reads more output; sets eof_ at the end. Throws "timeout".
  void fill(int timeoutSeconds);
  // Drops the newline of a carriage return and newline pair once the byte
  // after the carriage return has arrived.
  void skipPendingNewline();
  // Appends count bytes to the line accumulator (cut at kLineBytes).
  void appendToLine(const char* bytes, int count);

  int fd_;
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
  char buffer_[kBufferBytes + 1];
  char line_[kLineBytes + 1];
};

#endif  // QVL_PROCESS_IN_STREAM_H_
