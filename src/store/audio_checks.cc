// SPDX-License-Identifier: GPL-2.0-or-later
#include "store/audio_checks.h"

#include <climits>
#include <cstring>
#include <memory>

#include "core/exception.h"
#include "store/file_byte_source.h"

namespace {

// Bytes read from the file at a time.
constexpr int kReadBytes = 65536;
// How far before the end of an Ogg file the last page is looked for.
constexpr int kOggTailBytes = 16384;
// An Ogg page header up to the end of its granule position: "OggS",
// version, header type and the 64-bit granule.
constexpr int kOggGranuleEnd = 14;

// A file read byte by byte through one buffer.
class BufferedFile {
 public:
  // Throws "Cannot open " + path.
  explicit BufferedFile(const char* path) : file_(path), buffer_(new char[kReadBytes]) {
    if (!file_.isOpen()) throw new Exception(EMPTY.append("Cannot open ")->append(path));
  }

  int64_t size() const { return file_.size(); }
  // Offset of the next byte next() gives.
  int64_t position() const { return bufferStart_ + pos_; }

  // The next byte, -1 at the end of the file (or on a read error).
  int next() {
    if (pos_ == len_ && !fill()) return -1;
    return static_cast<unsigned char>(buffer_[pos_++]);
  }
  // The next n bytes into out; false when the file ends first.
  bool read(unsigned char* out, int n) {
    for (int i = 0; i < n; i++) {
      int c = next();
      if (c < 0) return false;
      out[i] = static_cast<unsigned char>(c);
    }
    return true;
  }
  // Skips past the next occurrence of pattern (which must have no prefix
  // that is also its suffix, as "vorbis" has not); false at the end first.
  bool skipPast(const char* pattern) {
    int length = static_cast<int>(strlen(pattern));
    for (int matched = 0; matched < length;) {
      int c = next();
      if (c < 0) return false;
      if (c == static_cast<unsigned char>(pattern[matched])) {
        matched++;
      } else {
        matched = c == static_cast<unsigned char>(pattern[0]) ? 1 : 0;
      }
    }
    return true;
  }
  bool seek(int64_t offset) {
    if (!file_.seek(offset)) return false;
    bufferStart_ = offset;
    pos_ = len_ = 0;
    return true;
  }
  // Up to n bytes from the current position (a bulk read); the count.
  int readBlock(unsigned char* out, int n) {
    int got = 0;
    while (got < n) {
      if (pos_ == len_ && !fill()) break;
      int take = len_ - pos_ < n - got ? len_ - pos_ : n - got;
      memcpy(out + got, buffer_.get() + pos_, static_cast<size_t>(take));
      pos_ += take;
      got += take;
    }
    return got;
  }

 private:
  bool fill() {
    bufferStart_ += len_;
    pos_ = len_ = 0;
    int r = file_.read(buffer_.get(), kReadBytes);
    if (r <= 0) return false;
    len_ = r;
    return true;
  }

  FileByteSource file_;
  std::unique_ptr<char[]> buffer_;
  int64_t bufferStart_ = 0;  // file offset of buffer_[0]
  int pos_ = 0;
  int len_ = 0;
};

uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

int le16(const unsigned char* p) { return p[0] | p[1] << 8; }

int64_t le64(const unsigned char* p) {
  return static_cast<int64_t>(static_cast<uint64_t>(le32(p)) | static_cast<uint64_t>(le32(p + 4))
                                                                   << 32);
}

int quotient(int64_t amount, int64_t perSecond) {
  if (perSecond <= 0) return -1;
  int64_t q = amount / perSecond;
  return q > INT_MAX ? INT_MAX : static_cast<int>(q);
}

// Bit rates in kbit/s by bit-rate index: MPEG 1 layers I, II, III, then
// MPEG 2 layer I and layers II and III. Index 0 is the free format, 15 is
// reserved.
constexpr int kBitRates[4][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, -1},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, -1},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, -1},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, -1},
};
constexpr int kMpeg2LowerLayers[16] = {0,  8,  16, 24,  32,  40,  48,  56,
                                       64, 80, 96, 112, 128, 144, 160, -1};

int bitRate(int version, int layer, int index) {
  if (layer < 1 || layer > 3) return 0;
  if (version == 1) return kBitRates[layer - 1][index];
  return layer == 1 ? kBitRates[3][index] : kMpeg2LowerLayers[index];
}

int sampleRate(int version, int index) {
  static constexpr int kRates[2][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}};
  return index == 3 ? -1 : kRates[version == 1 ? 0 : 1][index];
}

// A tag "ID3" at the start holds text (UTF-16 byte-order marks among it)
// that would pass for a frame header: it is skipped with its declared size
// (four 7-bit bytes after version and flags, plus the 10 header bytes and
// a footer when flag bit 4 says so).
void skipId3Tag(BufferedFile& file) {
  unsigned char head[10];
  if (!file.read(head, 10) || memcmp(head, "ID3", 3) != 0 ||
      ((head[6] | head[7] | head[8] | head[9]) & 0x80) != 0) {
    file.seek(0);
    return;
  }
  int64_t size = static_cast<int64_t>(head[6]) << 21 | head[7] << 14 | head[8] << 7 | head[9];
  size += 10 + ((head[5] & 0x10) != 0 ? 10 : 0);
  if (!file.seek(size)) file.seek(0);
}

}  // namespace

int Mp3Info::durationSeconds() const { return quotient(fileSize, bytesPerSecond); }
int OggInfo::durationSeconds() const { return quotient(totalSamples, sampleRate); }
int WavInfo::durationSeconds() const { return quotient(dataSize, byteRate); }

Mp3Info checkMP3(const char* path) {
  BufferedFile file(path);
  skipId3Tag(file);
  unsigned char h[4] = {255, 0, 0, 0};
  int64_t offset = 0;
  for (int previous = -1;;) {
    int c = file.next();
    if (c < 0) throw new Exception("is not a MP3");
    if (previous == 255 && c >= 240) {
      h[1] = static_cast<unsigned char>(c);
      offset = file.position() - 2;
      break;
    }
    previous = c;
  }
  if (!file.read(h + 2, 2)) throw new Exception("is not a MP3");
  Mp3Info info;
  info.firstFrameOffset = offset;
  info.version = (h[1] & 8) != 0 ? 1 : 2;
  int layerBits = (h[1] >> 1) & 3;
  info.layer = layerBits == 0 ? 0 : 4 - layerBits;
  info.bitRate = bitRate(info.version, info.layer, h[2] >> 4);
  info.sampleRate = sampleRate(info.version, (h[2] >> 2) & 3);
  info.channels = (h[3] >> 6) == 3 ? 1 : 2;
  info.bytesPerSecond = info.bitRate * 125;
  info.fileSize = file.size();
  return info;
}

OggInfo vorbisIdentification(const unsigned char fields[kVorbisFieldBytes]) {
  uint32_t version = le32(fields);
  if (version != 0) throw new Exception("unknown vorbis_version %u", version);
  OggInfo info;
  info.channels = fields[4];
  info.sampleRate = le32(fields + 5);
  return info;
}

OggInfo checkOgg(const char* path) {
  BufferedFile file(path);
  if (!file.skipPast("vorbis")) throw new Exception("no Vorbis identification header");
  unsigned char h[kVorbisFieldBytes];
  if (!file.read(h, sizeof h)) throw new Exception("Unexpected end of input stream");
  OggInfo info = vorbisIdentification(h);

  int64_t tailStart = file.size() > kOggTailBytes ? file.size() - kOggTailBytes : 0;
  std::unique_ptr<unsigned char[]> tail(new unsigned char[kOggTailBytes]);
  int length = file.seek(tailStart) ? file.readBlock(tail.get(), kOggTailBytes) : 0;
  for (int at = length - kOggGranuleEnd; at >= 0; at--) {
    if (memcmp(tail.get() + at, "OggS", 4) == 0) {
      info.totalSamples = le64(tail.get() + at + 6);
      break;
    }
  }
  return info;
}

WavInfo checkWAV(const char* path) {
  BufferedFile file(path);
  unsigned char h[44];
  if (!file.read(h, sizeof h) || memcmp(h, "RIFF", 4) != 0 || memcmp(h + 8, "WAVE", 4) != 0)
    throw new Exception("is not a WAV");
  WavInfo info;
  info.formatTag = le16(h + 20);
  if (info.formatTag != 1) throw new Exception("has an invalid format");
  info.channels = le16(h + 22);
  info.sampleRate = le32(h + 24);
  info.byteRate = le32(h + 28);
  info.blockAlign = le16(h + 32);
  info.dataSize = le32(h + 40);
  return info;
}

const char* audioKind(const char* name) {
  static constexpr struct {
    const char* lower;
    const char* upper;
    const char* kind;
  } kKinds[] = {{".mp3", ".MP3", "MP3"}, {".ogg", ".OGG", "OGG"}, {".wav", ".WAV", "WAV"}};
  size_t length = strlen(name);
  if (length < 4) return nullptr;
  const char* suffix = name + length - 4;
  for (const auto& k : kKinds) {
    if (strcmp(suffix, k.lower) == 0 || strcmp(suffix, k.upper) == 0) return k.kind;
  }
  return nullptr;
}

int audioDurationSeconds(const char* path) {
  const char* kind = audioKind(path);
  if (kind == nullptr) return -1;
  int seconds = -1;
  try {
    if (kind[0] == 'M') {
      seconds = checkMP3(path).durationSeconds();
    } else if (kind[0] == 'O') {
      seconds = checkOgg(path).durationSeconds();
    } else {
      seconds = checkWAV(path).durationSeconds();
    }
  } catch (Exception* e) {
    delete e;
    return -1;
  }
  return seconds > 0 ? seconds : -1;
}
