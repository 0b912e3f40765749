// SPDX-License-Identifier: GPL-2.0-or-later
// AudioToWAV turns an audio track (WAV, MP3 or Ogg Vorbis) into the
// canonical WAV form the writing tools need (16-bit signed stereo PCM at
// 44100 Hz) by piping it through external decoders: sox for "wav", mpg123
// for "mp3", ogg123 for "ogg" (the configured paths). sox and mpg123 are
// told the output form. ogg123 keeps a stream's own rate and channels, so
// an Ogg track waits for its identification header: a 44100 Hz stereo
// stream is decoded by ogg123 alone, any other (or one whose header is
// not found) by ogg123 writing WAV into sox, which converts it. The
// encoded bytes come from a ByteSource (the client's stream or a linked
// file) in the chunks announced with feed; pump moves them through the
// decoders without ever blocking on their input and hands back the
// decoded output in pieces.
//
// The first piece starts with 44 bytes of room for the WAV header, which
// is written over them when the track is closed (canonicalWavHeader).
//
// A decoder that ends with a failure (or a pipeline that is silent for
// kSilenceLimitMs while the loop waits for it) fails the track; one that
// ends successfully before it has taken all the input (sox stops at the
// end of a WAV's data chunk) leaves a complete track, and the input it did
// not take is read and dropped. Each decoder's standard error is kept
// apart from its output and logged when it ends.
//
// An object belongs to one session and is used by its connection's thread
// only; the destructor ends and reaps every decoder.
#ifndef QVL_STORE_AUDIO_TO_WAV_H_
#define QVL_STORE_AUDIO_TO_WAV_H_

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

class ByteSource;
class Process;

class AudioToWAV {
 public:
  // Size of the canonical header at the start of every track file.
  static constexpr int kHeaderSize = 44;
  // Bytes of the input and of the output buffer: a pipe's capacity, so
  // that one read or write moves what the decoder has or can take.
  static constexpr int kBufferSize = 65536;
  // How long the loop waits for a decoder that neither takes input nor
  // gives output before it ends it (milliseconds, counted in the waits of
  // the process runner's Poller, so that a test's Poller shortens it).
  static constexpr int kSilenceLimitMs = 120000;

  virtual ~AudioToWAV();
  AudioToWAV(const AudioToWAV&) = delete;
  AudioToWAV& operator=(const AudioToWAV&) = delete;

  // Announces length more encoded bytes to be read from in (borrowed; it
  // must stay valid until pump has consumed them).
  void feed(ByteSource* in, int64_t length);
  // All input has been announced: once it is passed on, the decoder's
  // input is closed.
  void finishInput();
  // Runs the converter loop until one of these holds, then returns the
  // decoded bytes it has for the caller to store (*piece points to them,
  // valid until the next call; at most 4096 bytes, possibly 0):
  //  - the output buffer is full;
  //  - the input is still open (finishInput not called) and everything
  //    announced so far has been passed to the decoder: feed more or call
  //    finishInput, then pump again;
  //  - the decoder's output has ended: ended() is true from then on.
  // Throws Exception* "unexpected end of converter" (the rest of the
  // announced input is read and discarded first) or "unexpected end of
  // inStream" (in ended short of what was announced). A converter whose
  // decoder failed stays failed: every later pump reads and drops what
  // was announced and throws again.
  int pump(const char** piece);
  // The decoder's output has ended and the last piece was handed out.
  bool ended() const { return ended_; }
  // The last pump returned because everything announced has been passed
  // on while the input is still open: feed more or call finishInput.
  // (Input held back until the decoders are chosen counts as passed on.)
  bool needsInput() const {
    return state_ == State::kInputOpen && remaining_ == 0 && (inLen_ == 0 || decoders_.empty());
  }
  // Decoded bytes received from the decoder so far.
  uint32_t total() const { return total_; }

 protected:
  // Starts the decoder: the program the configuration item pathItem names,
  // with args followed by more. Throws as startAudioToWAV.
  AudioToWAV(const char* pathItem, std::initializer_list<const char*> args,
             std::initializer_list<const char*> more = {});
  // Starts no decoder: chooseDecoders does once the input has begun.
  AudioToWAV() = default;

  // The program the configuration item pathItem names; throws its name
  // followed by " does not exist" when there is no such item.
  static std::string decoderPath(const char* pathItem);
  // Starts program with args followed by more, its standard error apart
  // from its output, reading the output of the decoder started before it
  // (if any). Throws Exception* when it cannot be started.
  void addDecoder(const std::string& program, std::initializer_list<const char*> args,
                  std::initializer_list<const char*> more = {});
  // For a converter made without a decoder: looks at the first length
  // bytes of the input (whole: no more will come before the choice) and
  // starts its decoders with addDecoder, or returns false to see more
  // input first. Must start at least one decoder when whole.
  virtual bool chooseDecoders(const char* head, int length, bool whole);

 private:
  enum class State { kInputOpen, kInputFinished, kDecoderInputClosed, kOutputEnded };
  // The most decoders in one pipeline.
  static constexpr int kMaxDecoders = 2;

  // One decoding tool of the pipeline and what it said on standard error.
  struct Decoder {
    std::unique_ptr<Process> process;
    bool errorsOpen = true;   // its standard error has not ended
    std::string errorText;    // the start of what it wrote there
    bool outputLost = false;  // it wrote on after the decoder reading it ended
  };

  // The decoder that takes the input and the one that gives the output.
  Process& input() { return *decoders_.front().process; }
  Process& output() { return *decoders_.back().process; }
  // Reads the input into the input buffer until chooseDecoders has
  // started the decoders (true) or everything announced is held (false).
  bool startFromHead();
  // Closes the decoder's input once all of it is passed on, refills the
  // input buffer when it is empty and writes it without blocking; true
  // when something moved.
  bool passInput();
  // Hands the output buffer out as the next piece.
  int handOut();
  // The pipeline's output has ended: collects the decoders and judges
  // them.
  void outputEnded();
  // After the end: drops the input not passed on, then throws for a failed
  // decoder or hands out the last piece.
  int endedPiece();
  // Adds input from in_ to the input buffer (after what it holds); throws
  // "unexpected end of inStream".
  void refill();
  // Reads and drops the rest of the announced input; false when the
  // stream ended first.
  bool discardInput();
  // Waits one slice for the decoders; ends them after kSilenceLimitMs.
  void waitForDecoder(int* silentMs);
  // Takes what the decoder wrote to its standard error (non-blocking);
  // true when something was read or the pipe ended.
  static bool drainErrors(Decoder& decoder);
  // Waits (bounded) until the decoder's standard error ends, then collects
  // its result. With dropOutput (its reader has ended) what it still
  // writes is read and dropped, so that it cannot stall on a full pipe.
  static int collectDecoder(Decoder& decoder, bool dropOutput);
  // Logs what the decoder said and a failure; true when it failed or lost
  // output.
  static bool judge(Decoder& decoder, int result);

  ByteSource* in_ = nullptr;       // borrowed
  std::vector<Decoder> decoders_;  // the pipeline; empty until chosen
  int64_t remaining_ = 0;          // announced bytes not yet read from in_
  int inPos_ = 0;
  int inLen_ = 0;
  int outLen_ = kHeaderSize;  // the first piece starts with the header room
  uint32_t total_ = 0;
  State state_ = State::kInputOpen;
  bool handedOut_ = false;  // the last pump handed the output buffer out
  bool ended_ = false;      // the last piece was handed out
  bool failed_ = false;     // the decoder failed: the track cannot be stored
  bool stdinGone_ = false;  // the decoder stopped taking input
  bool stdinFull_ = false;  // the last write found its pipe full
  char inBuffer_[kBufferSize];
  char outBuffer_[kBufferSize] = {};
};

// Starts the decoder for type "wav", "mp3" or "ogg"; null for any other
// type. Throws Exception* when the decoder's path item is missing
// (its name followed by " does not exist") or the decoder cannot start.
AudioToWAV* startAudioToWAV(const char* type);

// The canonical 44-byte header of a WAV file holding total data bytes.
void canonicalWavHeader(uint32_t total, unsigned char header[AudioToWAV::kHeaderSize]);

#endif  // QVL_STORE_AUDIO_TO_WAV_H_
