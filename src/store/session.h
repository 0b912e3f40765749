// SPDX-License-Identifier: GPL-2.0-or-later
// Session is one upload session: a directory in the spool into which a
// client puts the files of a data track and any number of audio, image
// or other tracks, with the info file "QVLserver.info" that keeps the
// session's size and counts across connections and restarts.
//
// Layout: tracks are named "track%03d%s" with the track number counted
// from 1 and a suffix by type: a data track ("dir") is a directory without
// suffix holding the uploaded files under their client paths; "image" and
// "iso" give a file ending in ".iso"; "wav", "mp3" and "ogg" a file ending
// in ".wav" holding the decoded audio; any other type a file without
// suffix. "inf" starts no track: it names the information file of the
// current track (its suffix replaced by ".inf": track002.inf for
// track002.wav; a track without suffix gets ".inf" appended).
//
// Client paths are walked one component at a time below the data track
// without following links (a component that is a symbolic link throws
// "file name contains link", a ".." component "file name contains
// /../"), so that no upload, directory, link or removal ever lands outside
// the session directory. Every descriptor is opened close-on-exec.
//
// A data file whose upload does not end (fewer bytes came than were
// announced, a write failed, or it is still open when the session closes)
// is removed, and the counters go back by it. While the session is open
// its directory holds the open mark, so that a run that stops without
// closing it is repaired when the session is opened or the store built
// next (store/session_recovery.h).
//
// Size accounting: every write counts ceil(bytes / 1024) KB against
// maxMBytesPerSession x 1024 ("session to big") and goes through the
// store's write, which accounts the spool as a whole. Counters grow only
// for what was really written.
//
// Streams: every operation that takes a ByteSource and a length consumes
// exactly length bytes from it, also when it fails (the bytes it did not
// store are read and dropped; it stops early only at the end of the
// stream), so that the next command line is where the client put it.
//
// A Session is used by its connection's thread only; its writes go
// through the store, which serialises them with all other uploads. The
// one exception: while a file with a digest is uploaded, the digest's
// worker thread writes that file's bytes (writeThroughStore only).
// Methods throw Exception* with the texts given; the catcher deletes it.
#ifndef QVL_STORE_SESSION_H_
#define QVL_STORE_SESSION_H_

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/string.h"
#include "store/file_digests.h"
#include "store/info_file.h"
#include "store/owned_fd.h"
#include "store/staged_digest.h"

class AudioToWAV;
class ByteSource;
class Exception;
class ServiceWaiter;
class Store;

class Session {
 public:
  // Bytes a stream is copied in: one piece of an upload, filled before it
  // is written, so that the system calls and the store's bookkeeping come
  // once per MB however the client's bytes arrive.
  static constexpr int kChunkBytes = 1 << 20;
  // Bytes dropped at a time where an upload's bytes are not kept.
  static constexpr int kDiscardBytes = 16384;
  // Bytes of zeros a dummy file is filled up with at a time.
  static constexpr int kDummyBlockBytes = 65536;

  // Opens the session directory path (trailing slashes removed; its last
  // component is not followed when it is a link), creating it with its
  // missing parents and an empty info file when they are missing, and
  // reads the counters from the info file. owner (borrowed; may be null)
  // is the connection whose key the store's waiting line holds; dirName is
  // the directory name in the spool (copied). Writes go through the store
  // that was current at construction until a store registers the session
  // (then through that one). Throws Exception*
  // "Cannot get session directory.", "internal error: Cannot create
  // infofile.", "internal error: Cannot read sessionInfo.".
  Session(ServiceWaiter* owner, const char* dirName, const char* path);
  // Closes the session when close was not called.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Finishes the audio track, ends an open file (its mode and times left
  // as they are), writes the info file, sets the directory's times to now
  // (it was just used: eviction takes it last), unregisters from the store
  // and, with removeSessions on, removes the directory from the spool.
  // Never throws (failures are logged); a second call does nothing.
  void close();

  // --- Data track ----------------------------------------------------------

  // Ends an open file, starts a data track when the current track is not
  // one, checks name and creates the file (and its missing directories)
  // for writing; files grows by one. Throws "file name contains link",
  // "file name contains /../" or "cannot open file".
  void putFileStart(const char* name);
  // Appends to the open file; a failure removes it. Without one, "no open
  // file" is thrown (the stream form reads and drops length bytes first).
  void putFileContinue(const char* data, int length);
  void putFileContinue(ByteSource& in, int64_t length);
  // Closes the open file (nothing without one); when mode is not negative
  // sets its permission bits (mode & 0777) and its access and modification
  // times to time. A file with a digest is written to its end first: a
  // failed write throws the store's message (the file is closed all the
  // same).
  void putFileEnd(int mode, time_t time);
  // putFileStart, size bytes from in, putFileEnd. A failure removes the
  // file: it never stays with part of its bytes.
  void putFile(const char* name, int64_t size, int mode, time_t time, ByteSource& in);
  // A file of size bytes that begins with header and is filled up with
  // zero bytes; mode and time as putFileEnd. One larger than the session
  // may still take is refused before anything is written ("session to
  // big"); a later failure removes the file.
  void putDummy(const char* name, int64_t size, int mode, time_t time, const char* header);
  // Creates the directory name with its missing parents (mode & 0777, the
  // owner's rights always kept, so that it can be filled and removed) and
  // sets its times. Throws the link messages or "cannot create directory".
  void mkdir(const char* name, int mode, time_t time);
  // Makes name (its missing parents created) a symbolic link to source.
  // Returns the link's path (track path, "/", name without leading '/'),
  // a new String owned by the caller. Throws the link messages or "cannot
  // create link".
  String* linkFile(const char* source, const char* name);
  // Deletes name, a directory with everything below it. A link is removed
  // itself, never followed. A missing name is no error. Throws the link
  // messages (for the directories on the way) or "cannot remove file".
  void remove(const char* name);

  // --- Tracks ------------------------------------------------------------------

  // Finishes the current audio track, then starts a track of type (see the
  // class comment); "wav", "mp3" and "ogg" start the decoder. Throws the
  // decoder's start messages, or "cannot store track" for "inf" without a
  // current track or when a data track directory cannot be made.
  void startTrack(const char* type);
  // Appends length bytes from in to the current track, through the
  // decoder for an audio track. Throws "cannot store track" (after the
  // rest of the bytes was read and dropped).
  void continueTrack(ByteSource& in, int64_t length);
  // A track of type ("wav", "mp3" or "ogg") from the server's file source,
  // finished at once (closeAudioTrack). Throws "Cannot open track " +
  // source + " on the server", or as startTrack, continueTrack and
  // closeAudioTrack; the failures of earlier tracks (see putTrack) come
  // first.
  void linkTrack(const char* source, const char* type);
  // The putTrack command: type "continue" appends length bytes from in to
  // the current track (refused for an audio track that is finished), any
  // other type starts a track of that type with them. An audio track that
  // is ended by starting the next one, and fails then, is dropped without
  // harm to the new track; its failure ("audio track N not stored: "
  // and the reason) is thrown by this or the next track command, after
  // that command's own track was stored ("; this track is stored as track
  // N" follows), or by finishTracks. A failure of the command's own comes
  // after the earlier ones in the message.
  void putTrack(const char* type, ByteSource& in, int64_t length);
  // Finishes the conversion of the current audio track and writes the WAV
  // header at the start of its file. Without a decoder it only logs.
  // Throws "audio track N not stored: " followed by the converter's or
  // the copy's message, "unexpected end of converter" when the decoder
  // made no samples or "shorter than 4 seconds" (the writing tools take no
  // shorter audio track); a track that fails so (or while it is fed) is
  // removed from the session, and the tracks counter goes back by it.
  void closeAudioTrack();
  // Makes every track file complete before a job or a listing reads them:
  // finishes the running audio track, if there is one. Throws as
  // closeAudioTrack, and the failures of earlier tracks not reported yet.
  void finishTracks();
  // Decoded bytes of the shortest audio track: 4 seconds of 16-bit stereo
  // at 44100 Hz.
  static constexpr uint32_t kMinAudioBytes = 4 * 176400;

  // --- Digests of the data files (the disc manifest) ---------------------------

  // From now on every file stored into the data track gets its SHA-256
  // digest, computed from the bytes as they are written, kept by disc path
  // (a removed or overwritten file loses its digest) and saved with the
  // info file. The choice is saved with them. Returns false when files
  // were stored before without digests (they have none).
  bool keepDigests();
  bool keepsDigests() const { return digesting_; }
  const FileDigests& digests() const { return digests_; }

  // --- State -------------------------------------------------------------------

  const char* getPath() const { return path_.cstr(); }
  const char* getDirName() const { return dirName_.cstr(); }
  int getFiles() const { return info_.files; }
  int getTracks() const { return info_.tracks; }
  int getSizeInKBytes() const { return info_.sizeKB; }
  // Path of the current track (file or data directory), or null.
  const char* getTrackPath() const { return trackName_.empty() ? nullptr : trackPath_.cstr(); }
  bool hasOpenFile() const { return file_.valid(); }
  // Full paths of the session's tracks ("track001", "track002.wav", ...) in
  // the order of their numbers; the info file and ".inf" files are left
  // out. Requires finished tracks (finishTracks): with an audio track
  // still being converted it throws "internal error: audio track not
  // finished", since that track's file is not a WAV file yet.
  std::vector<std::string> items() const;

  // Reads and drops up to length bytes from in; returns how many were
  // read (fewer only at the end of the stream or on a read error).
  static int64_t discard(ByteSource& in, int64_t length);

 private:
  friend class Store;

  // The counters of the info file.
  void readInfo();
  void writeInfo();
  // A data track is current, or is started.
  void ensureDataTrack();
  // The data track's directory, opened below the session directory.
  OwnedFd openDataTrack();
  // Opens the current track's file for writing (created when missing),
  // at its end when append.
  OwnedFd openTrackFile(bool append);
  void setTrack(const char* name);
  // Checks the limit, writes length bytes of data to fd through the store
  // and counts them. Throws "session to big", "Session::copy: fd == -1"
  // and the store's messages.
  void copy(int fd, const char* data, int length);
  // Copies length bytes from in to fd in chunks of kChunkBytes (a smaller
  // file gets a buffer of its own size). Throws
  // "session to big", "Session::copy2: fd == -1", "unexpected end of
  // inStream" and the store's messages.
  void copy2(int fd, ByteSource& in, int64_t length);
  // Whether kb more KB stay within the per-project limit.
  void checkLimit(int64_t kb) const;
  // Stores every piece the decoder hands out until it wants more input
  // or its output has ended.
  void pumpConverter(int fd);
  // Pumps the decoder to its end and writes the header (closeAudioTrack).
  void finishConversion();
  // copy for the current audio track, whose KB are kept apart.
  void copyAudio(int fd, const char* data, int length);
  // Ends the decoder of a failed audio track and removes the track; the
  // counters of the session and the store go back by what it stored.
  void dropAudioTrack();
  // e with the failures of earlier tracks before its message (they are
  // reported then); e is deleted when a new exception is returned.
  Exception* withEarlierFailures(Exception* e);
  // Throws the failures of earlier tracks, if any (then forgotten); with
  // stored, the message adds the number of the track just stored.
  void reportEarlierFailures(bool stored);
  // Removes the audio track files of an earlier run that never got their
  // header (the run stopped while storing them).
  void dropUnfinishedTracks();
  // A reopened session whose last track is a data track goes on with it:
  // files added later belong to the same disc tree.
  void continueLastDataTrack();
  // Writes through the store, pausing while a writer burns (the owner
  // hears of it); the open file's digest worker writes with pause false,
  // since the connection's thread pauses (pauseForWriters) before it
  // hands the worker each piece.
  void writeThroughStore(int fd, const char* data, int length, bool pause = true);
  // The store's pause while a writer burns, on the connection's thread.
  void pauseForWriters();
  // Runs step, a call of the open file's digest; when it throws (a write
  // failed), the digest is dropped and the exception goes on.
  template <typename Step>
  void onDigest(Step step);
  // Removes the open file, whose bytes did not all arrive: it is closed
  // (its digest dropped) and unlinked, and the counters of the session and
  // the store go back by it. Nothing without an open file.
  void dropOpenFile();
  // Closes the open file and forgets it; the open mark names no upload.
  void forgetOpenFile();
  // The open mark names the upload of name into the current data track.
  void markUpload(const char* name);
  void unregisterAndRemove();
  void closeStep(void (Session::*step)(), const char* name);
  // The digest of the open file writes what it holds and is recorded (or
  // dropped when its bytes were not all seen). Throws when a write fails.
  void finishDigest();

  int ownerKey_;          // the owner's key in the store's waiting line, -1: none
  ServiceWaiter* owner_;  // the connection (outlives the session), or null
  String dirName_;
  String path_;
  OwnedFd dirFd_;          // the session directory
  OwnedFd mark_;           // its open mark (store/session_recovery.h)
  OwnedFd file_;           // the data file being uploaded
  OwnedFd fileParent_;     // the directory that holds it
  std::string fileEntry_;  // its name there
  int fileKB_ = 0;         // the KB counted for it
  String fileName_;        // its client path
  String trackPath_;
  std::string trackName_;  // the current track's entry in the directory
  int trackNo_;
  SessionInfo info_;
  std::unique_ptr<AudioToWAV> converter_;
  bool trackFailed_;  // the audio track failed: the rest of it is refused
  // The first bytes of a WAV track as they came (headSeen_ of them; at
  // kWavHeadBytes for a track that is not WAV or was looked at).
  static constexpr int kWavHeadBytes = 12;
  char wavHead_[kWavHeadBytes] = {};
  int headSeen_ = kWavHeadBytes;
  int audioKB_ = 0;  // the KB the current audio track counted
  // The failures of earlier audio tracks that no command reported yet.
  std::string earlierFailure_;
  Store* store_;     // where the writes go: the registering store, or the current one
  bool registered_;  // a store holds the session in a slot
  bool closed_;
  // Digests: whether they are kept, the digest of the open file (null when
  // none is computed) and its disc path.
  bool digesting_;
  bool undigested_;  // files were stored before the digests were kept
  std::unique_ptr<StagedDigest> digest_;
  std::string digestPath_;
  FileDigests digests_;
};

#endif  // QVL_STORE_SESSION_H_
