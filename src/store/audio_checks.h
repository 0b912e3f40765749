// SPDX-License-Identifier: GPL-2.0-or-later
// The header checks of audio files: whether a file is a valid MP3, Ogg
// Vorbis or WAV file and how long it plays, in whole seconds. The file
// commands show these durations for the entries of the export directory.
//
// The checks only read (never change) the file, in bounded buffers. They
// throw Exception* (deleted by the catcher): "Cannot open " + path when the
// file cannot be opened (or is not a regular file), and the messages given
// at each check. Any thread; they keep no state.
#ifndef QVL_STORE_AUDIO_CHECKS_H_
#define QVL_STORE_AUDIO_CHECKS_H_

#include <cstdint>

// The first MPEG audio frame header of a file.
struct Mp3Info {
  int64_t firstFrameOffset = 0;  // bytes from the start of the file
  int version = 0;               // MPEG 1 or 2
  int layer = 0;                 // 1 to 3; 0 reserved
  int bitRate = 0;               // kbit/s; 0 free format, -1 reserved index
  int sampleRate = 0;            // Hz; -1 reserved
  int channels = 0;              // 1 or 2
  int bytesPerSecond = 0;        // bitRate x 125
  int64_t fileSize = 0;          // bytes

  // fileSize / bytesPerSecond; -1 when bytesPerSecond is not positive.
  int durationSeconds() const;
};

// The identification header of an Ogg Vorbis file and its last granule.
struct OggInfo {
  int channels = 0;
  int64_t sampleRate = 0;    // Hz
  int64_t totalSamples = 0;  // granule position of the last page; 0 when none was found

  // totalSamples / sampleRate; -1 when sampleRate is not positive.
  int durationSeconds() const;
};

// The canonical 44-byte header of a WAV file (other layouts are read as if
// they were that one).
struct WavInfo {
  int formatTag = 0;  // 1: PCM
  int channels = 0;
  int64_t sampleRate = 0;  // Hz
  int64_t byteRate = 0;    // bytes per second
  int blockAlign = 0;
  int64_t dataSize = 0;  // bytes

  // dataSize / byteRate; -1 when byteRate is not positive.
  int durationSeconds() const;
};

// Bytes of a Vorbis identification header after its word "vorbis": the
// 32-bit version, the channel count and the 32-bit sample rate.
constexpr int kVorbisFieldBytes = 9;
// Those fields read into channels and sampleRate. Throws "unknown
// vorbis_version " + the version for a version other than 0.
OggInfo vorbisIdentification(const unsigned char fields[kVorbisFieldBytes]);

// The first frame header: a byte 255 followed by one of 240 or more (after
// a leading ID3v2 tag, which is skipped). Throws "is not a MP3" when the
// file ends before one.
Mp3Info checkMP3(const char* path);
// Throws "no Vorbis identification header", "Unexpected end of input
// stream" or "unknown vorbis_version " + the version.
OggInfo checkOgg(const char* path);
// Throws "is not a WAV" (fewer than 44 bytes, no "RIFF" or "WAVE") or "has
// an invalid format" (a format tag other than PCM).
WavInfo checkWAV(const char* path);

// "MP3", "OGG" or "WAV" for a name ending in ".mp3"/".MP3", ".ogg"/".OGG"
// or ".wav"/".WAV"; null for any other name.
const char* audioKind(const char* name);
// The duration in seconds of the audio file path of the kind its name
// gives (audioKind); -1 when the name is of no audio kind, the check
// fails or the duration is not positive. Never throws.
int audioDurationSeconds(const char* path);

#endif  // QVL_STORE_AUDIO_CHECKS_H_
