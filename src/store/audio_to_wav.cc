// SPDX-License-Identifier: GPL-2.0-or-later
#include "store/audio_to_wav.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstring>
#include <utility>

#include "config/config.h"
#include "core/byte_source.h"
#include "core/exception.h"
#include "core/string.h"
#include "log/log.h"
#include "process/poller.h"
#include "process/process.h"
#include "store/audio_checks.h"

namespace {

// One wait for the decoder (milliseconds); its standard error is looked at
// between waits.
constexpr int kWaitSliceMs = 1000;
// Characters of the decoder's standard error kept for the log.
constexpr size_t kErrorTextBytes = 1024;
// Bytes of one read of a decoder's standard error or of output that is
// dropped (on the stack).
constexpr size_t kDrainBytes = 4096;
// Reads of the decoder's standard error in one go (of kDrainBytes bytes).
constexpr int kErrorReadsAtOnce = 16;
// Rounds of reading standard error after the decoder's output has ended.
constexpr int kCollectRounds = 4096;

// What sox writes: 16-bit signed stereo samples at 44100 Hz. The encoding
// is given, since sox would keep an 8-bit WAV's unsigned one.
const std::initializer_list<const char*> kSoxCdOutput = {
    "-t", ".raw", "-r", "44100", "-b", "16", "-e", "signed-integer", "-c", "2", "-"};

}  // namespace

// sox reads a WAV file (any sample format it knows) and converts it.
class WAVToWAV : public AudioToWAV {
 public:
  WAVToWAV() : AudioToWAV("soxPath", {"-t", ".wav", "-"}, kSoxCdOutput) {}
};

// mpg123 resamples and mixes to the output form itself.
class MP3ToWAV : public AudioToWAV {
 public:
  MP3ToWAV() : AudioToWAV("mpg123Path", {"-q", "-r", "44100", "-s", "--stereo", "-"}) {}
};

// ogg123 writes a stream's samples at its own rate and channel count:
// only a 44100 Hz stereo stream is taken from it as it is. Any other goes
// as WAV (which tells its form) through sox; sox ignores the length in
// that header, which ogg123 cannot know when it writes into a pipe, and
// seeds its dither the same each time, so that one stream always gives
// the same track.
class OggToWAV : public AudioToWAV {
 public:
  OggToWAV() : ogg123_(decoderPath("ogg123Path")), sox_(decoderPath("soxPath")) {}

 private:
  bool chooseDecoders(const char* head, int length, bool whole) override {
    static const char kPacket[] = "\x01vorbis";  // the identification header packet
    constexpr int kPacketBytes = sizeof kPacket - 1;
    const char* found =
        static_cast<const char*>(memmem(head, static_cast<size_t>(length), kPacket, kPacketBytes));
    bool complete = found != nullptr && head + length - found >= kPacketBytes + kVorbisFieldBytes;
    if (!complete && !whole) return false;
    if (complete && isCdForm(reinterpret_cast<const unsigned char*>(found + kPacketBytes))) {
      addDecoder(ogg123_, {"-d", "raw", "-f", "-", "-q", "-"});
    } else {
      addDecoder(ogg123_, {"-d", "wav", "-f", "-", "-q", "-"});
      addDecoder(sox_, {"-R", "--ignore-length", "-t", ".wav", "-"}, kSoxCdOutput);
    }
    return true;
  }

  static bool isCdForm(const unsigned char* fields) {
    try {
      OggInfo info = vorbisIdentification(fields);
      return info.sampleRate == 44100 && info.channels == 2;
    } catch (Exception* e) {
      delete e;  // ogg123 says what is wrong with it
      return false;
    }
  }

  std::string ogg123_;
  std::string sox_;
};

AudioToWAV* startAudioToWAV(const char* type) {
  if (strcmp(type, "wav") == 0) return new WAVToWAV();
  if (strcmp(type, "mp3") == 0) return new MP3ToWAV();
  if (strcmp(type, "ogg") == 0) return new OggToWAV();
  return nullptr;
}

AudioToWAV::AudioToWAV(const char* pathItem, std::initializer_list<const char*> args,
                       std::initializer_list<const char*> more) {
  addDecoder(decoderPath(pathItem), args, more);
}

AudioToWAV::~AudioToWAV() = default;

std::string AudioToWAV::decoderPath(const char* pathItem) {
  String path(Config::get()->getActiveValue(pathItem));
  return path.cstr();
}

void AudioToWAV::addDecoder(const std::string& program, std::initializer_list<const char*> args,
                            std::initializer_list<const char*> more) {
  // The waits have room for so many.
  if (decoders_.size() >= kMaxDecoders) throw new Exception("internal error: too many decoders");
  Decoder decoder;
  decoder.process.reset(new Process(program.c_str()));
  Process& process = *decoder.process;
  for (const auto& list : {args, more}) {
    for (const char* arg : list) process.addArg("%s", arg);
  }
  process.logArgs();
  if (!decoders_.empty()) process.setStdin(output().getStdoutFd());
  process.start(nullptr, true);
  // Standard error is read here, never through readLine: without blocking,
  // so that a decoder that says much cannot stall on a full pipe.
  int fd = process.getStderrFd();
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  decoders_.push_back(std::move(decoder));
}

bool AudioToWAV::chooseDecoders(const char*, int, bool) { return !decoders_.empty(); }

void AudioToWAV::feed(ByteSource* in, int64_t length) {
  in_ = in;
  if (length > 0) remaining_ += length;
}

void AudioToWAV::finishInput() {
  if (state_ == State::kInputOpen) state_ = State::kInputFinished;
}

int AudioToWAV::pump(const char** piece) {
  *piece = outBuffer_;
  if (handedOut_) {
    outLen_ = 0;
    handedOut_ = false;
  }
  int silentMs = 0;
  for (;;) {
    if (state_ == State::kOutputEnded) return endedPiece();
    if (decoders_.empty()) {
      if (!startFromHead()) return handOut();
      continue;
    }
    bool moved = false;
    ssize_t n =
        output().readStdout(outBuffer_ + outLen_, static_cast<size_t>(kBufferSize - outLen_));
    if (n > 0) {
      outLen_ += static_cast<int>(n);
      total_ += static_cast<uint32_t>(n);
      moved = true;
    } else if (n == 0 || errno != EAGAIN) {
      outputEnded();
      continue;
    }
    bool full = outLen_ == kBufferSize;
    // Input is passed on also before a full piece goes out, so that the
    // decoder has work while the caller stores it; but then only while
    // the decoder took the last block at once.
    if (!full || !stdinFull_) moved = passInput() || moved;
    if (full || needsInput()) return handOut();
    if (moved) {
      silentMs = 0;
    } else {
      waitForDecoder(&silentMs);
    }
  }
}

bool AudioToWAV::startFromHead() {
  try {
    for (;;) {
      bool whole = inLen_ == kBufferSize || (remaining_ == 0 && state_ != State::kInputOpen);
      if (chooseDecoders(inBuffer_, inLen_, whole) || whole) break;
      if (remaining_ == 0) return false;
      refill();
    }
  } catch (Exception* e) {
    Log::get().write(3, EMPTY.append("AudioToWAV: ")->append(e->getMessage()));
    delete e;
    failed_ = true;
  }
  if (decoders_.empty()) {
    // No decoder could be started: the track fails like a failed decoder.
    state_ = State::kOutputEnded;
    failed_ = true;
  }
  return true;
}

bool AudioToWAV::passInput() {
  Process& decoder = input();
  if (remaining_ == 0 && inLen_ == 0 && state_ == State::kInputFinished) {
    decoder.closeStdin();
    state_ = State::kDecoderInputClosed;
  }
  bool moved = false;
  if (inLen_ == 0 && remaining_ > 0) {
    refill();
    moved = true;
  }
  if (inLen_ == 0 || stdinGone_) return moved;
  ssize_t n = decoder.writeStdin(inBuffer_ + inPos_, static_cast<size_t>(inLen_));
  stdinFull_ = n < 0 && errno == EAGAIN;
  if (n > 0) {
    inPos_ += static_cast<int>(n);
    inLen_ -= static_cast<int>(n);
    return true;
  }
  if (!stdinFull_) {
    // The decoder takes no more input; its output tells how it ends.
    stdinGone_ = true;
    decoder.closeStdin();
    return true;
  }
  return moved;
}

int AudioToWAV::handOut() {
  handedOut_ = true;
  return outLen_;
}

void AudioToWAV::outputEnded() {
  state_ = State::kOutputEnded;
  // Nothing more is passed on: a first decoder that waits for input ends.
  input().closeStdin();
  // The last decoder first: the ones before it lost their reader with it.
  for (size_t i = decoders_.size(); i-- > 0;) {
    Decoder& decoder = decoders_[i];
    if (judge(decoder, collectDecoder(decoder, i + 1 < decoders_.size()))) failed_ = true;
  }
}

bool AudioToWAV::judge(Decoder& decoder, int result) {
  Log& log = Log::get();
  std::string& text = decoder.errorText;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  const char* name = decoder.process->getArg(0);
  if (!text.empty()) {
    log.write(3, EMPTY.append("AudioToWAV: ")->append(name)->append(": ")->append(text.c_str()));
  }
  if (decoder.outputLost) {
    // What it wrote after the next decoder had ended is missing from the
    // track.
    log.write(
        3, EMPTY.append("AudioToWAV: ")->append(name)->append(": output after its reader ended"));
  }
  if (result != 0) {
    log.write(3,
              EMPTY.append("AudioToWAV: ")->append(name)->append(" ended with ")->append(result));
  }
  return result != 0 || decoder.outputLost;
}

int AudioToWAV::endedPiece() {
  bool complete = discardInput();
  if (failed_) throw new Exception("unexpected end of converter");
  if (!complete) throw new Exception("unexpected end of inStream");
  ended_ = true;
  return handOut();
}

void AudioToWAV::refill() {
  if (inLen_ == 0) inPos_ = 0;
  int room = kBufferSize - inPos_ - inLen_;
  int want = remaining_ < room ? static_cast<int>(remaining_) : room;
  int n = in_ == nullptr ? -1 : in_->read(inBuffer_ + inPos_ + inLen_, want);
  if (n <= 0) {
    remaining_ = 0;
    throw new Exception("unexpected end of inStream");
  }
  inLen_ += n;
  remaining_ -= n;
}

bool AudioToWAV::discardInput() {
  inPos_ = inLen_ = 0;
  while (remaining_ > 0) {
    int want = remaining_ < kBufferSize ? static_cast<int>(remaining_) : kBufferSize;
    int n = in_ == nullptr ? -1 : in_->read(inBuffer_, want);
    if (n <= 0) {
      remaining_ = 0;
      return false;
    }
    remaining_ -= n;
  }
  return true;
}

void AudioToWAV::waitForDecoder(int* silentMs) {
  // The input of the first decoder, the output of the last and what each
  // one says on its standard error.
  struct pollfd fds[2 + kMaxDecoders];
  Decoder* talking[2 + kMaxDecoders] = {};
  int count = 0;
  int in = input().getStdinFd();
  if (in >= 0) fds[count++] = {in, POLLOUT, 0};
  fds[count++] = {output().getStdoutFd(), POLLIN, 0};
  for (Decoder& decoder : decoders_) {
    if (!decoder.errorsOpen) continue;
    talking[count] = &decoder;
    fds[count++] = {decoder.process->getStderrFd(), POLLIN, 0};
  }
  int ready = Poller::get()->poll(fds, count, kWaitSliceMs);
  // Standard error is read only when there is something (or its end).
  for (int i = 0; i < count && ready > 0; i++) {
    if (talking[i] != nullptr && fds[i].revents != 0) drainErrors(*talking[i]);
  }
  if (ready > 0) return;
  *silentMs += kWaitSliceMs;
  if (*silentMs < kSilenceLimitMs) return;
  Log::get().write(1, EMPTY.append("AudioToWAV: ")
                          ->append(output().getArg(0))
                          ->append(" silent for ")
                          ->append(kSilenceLimitMs / 1000)
                          ->append(" seconds, ended"));
  for (Decoder& decoder : decoders_) decoder.process->terminate();
  state_ = State::kOutputEnded;
  failed_ = true;
}

bool AudioToWAV::drainErrors(Decoder& decoder) {
  bool any = false;
  char text[kDrainBytes];
  // At most a pipe's worth at a time: a decoder that never stops talking
  // still lets the loop go on.
  for (int reads = 0; decoder.errorsOpen && reads < kErrorReadsAtOnce; reads++) {
    ssize_t n;
    while ((n = read(decoder.process->getStderrFd(), text, sizeof text)) < 0 && errno == EINTR) {
    }
    if (n < 0 && errno == EAGAIN) break;
    any = true;
    if (n <= 0) {
      decoder.errorsOpen = false;
    } else {
      size_t keep = kErrorTextBytes - decoder.errorText.size();
      decoder.errorText.append(text, static_cast<size_t>(n) < keep ? static_cast<size_t>(n) : keep);
    }
  }
  return any;
}

int AudioToWAV::collectDecoder(Decoder& decoder, bool dropOutput) {
  Process& process = *decoder.process;
  // The decoder's standard error closes when it ends, so waiting for its
  // end there bounds the wait for the result.
  int silentMs = 0;
  bool outputOpen = dropOutput;
  char dropped[kDrainBytes];
  for (int rounds = 0; decoder.errorsOpen; rounds++) {
    // One that goes on talking (or writing) there without end is ended as
    // well.
    if (rounds >= kCollectRounds) return process.terminate();
    bool moved = drainErrors(decoder);
    for (int reads = 0; outputOpen && reads < kErrorReadsAtOnce; reads++) {
      ssize_t n = process.readStdout(dropped, sizeof dropped);
      if (n < 0 && errno == EAGAIN) break;
      moved = true;
      outputOpen = n > 0;
      if (n > 0) decoder.outputLost = true;
    }
    if (moved) continue;
    struct pollfd fds[2] = {{process.getStderrFd(), POLLIN, 0}, {process.getStdoutFd(), POLLIN, 0}};
    if (Poller::get()->poll(fds, outputOpen ? 2 : 1, kWaitSliceMs) > 0) continue;
    silentMs += kWaitSliceMs;
    if (silentMs >= kSilenceLimitMs) return process.terminate();
  }
  return process.getResult();
}

void canonicalWavHeader(uint32_t total, unsigned char header[AudioToWAV::kHeaderSize]) {
  auto put32 = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; i++) header[at + i] = static_cast<unsigned char>(v >> (8 * i));
  };
  auto put16 = [&](int at, uint32_t v) {
    header[at] = static_cast<unsigned char>(v);
    header[at + 1] = static_cast<unsigned char>(v >> 8);
  };
  memcpy(header, "RIFF", 4);
  put32(4, total + 36);
  memcpy(header + 8, "WAVEfmt ", 8);
  put32(16, 16);
  put16(20, 1);       // PCM
  put16(22, 2);       // channels
  put32(24, 44100);   // samples per second
  put32(28, 176400);  // bytes per second
  put16(32, 4);       // block align
  put16(34, 16);      // bits per sample
  memcpy(header + 36, "data", 4);
  put32(40, total);
}
