// SPDX-License-Identifier: GPL-2.0-or-later
// Store owns the spool directory (configuration item spoolDir): it names
// and creates session directories, limits how many sessions are open at
// once (maxOpenSessions slots, with a waiting line of connections), keeps
// the running total of spooled kilobytes, makes room by deleting the least
// recently modified inactive session when the disk or the quota
// (maxMBytesInSpoolDir) runs short, and performs every write of uploaded
// bytes so that these figures stay right.
//
// A session directory lies directly in spoolDir, is named by
// directoryName and counts as a session only while it holds the info file
// "QVLserver.info". Removal and eviction work below a descriptor of
// spoolDir and never follow a symbolic link: nothing outside spoolDir is
// ever deleted, and names that are not single entries of spoolDir are
// refused.
//
// Process-wide instance: get() is the store built from the configuration
// by the last rebuild() (null before the first one, or when the last build
// failed). A rebuild replaces it by a new store; the old object is kept
// (never deleted) so that every pointer handed out stays valid, and the
// sessions registered with it unregister there. Rebuilds run only at
// start and when no command connection is open, so a kept store holds no
// open session in practice; each kept store costs a few KB.
//
// Threads: every method may be called from any thread. The store's mutex
// guards the slots, the figures and the spool directory work; the waiting
// for a slot happens before it is taken (the Queue has its own lock). The
// figures for the status page are atomics read without the mutex. No
// Store lock is held while a write waits for a burning writer.
#ifndef QVL_STORE_STORE_H_
#define QVL_STORE_STORE_H_

#include <atomic>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "config/writer_list.h"
#include "core/string.h"
#include "store/info_file.h"
#include "store/owned_fd.h"
#include "store/queue.h"

class ServiceWaiter;
class Session;

class Store {
 public:
  // Builds the store from the current configuration: the slots, the
  // waiting line, the block accounting of the spool's file system, the
  // image files of the writers (unless images are made on the fly) and the
  // totals of the sessions found in spoolDir (a session that a stopped run
  // left open is repaired and recounted first, unless the store this one
  // replaces holds it open). Throws Exception* "spoolDir
  // does not exist", "can't create imageFile", "can't stat imageFile",
  // "can't stat spoolDir".
  Store();
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // --- Process-wide ------------------------------------------------------

  // The current store, or null.
  static Store* get();
  // Builds a new store from the configuration and makes it current (the
  // old one stays current while the new one is built). A failing build is
  // logged at level 1 and leaves no store. Any thread; rebuilds are
  // serialised.
  static void rebuild();
  // Installs the question "which writer is burning (state 4) below 100
  // percent?" (its index, -1 for none) that write asks before it writes
  // (null: never). The engine installs it; the store knows nothing of
  // writers' states.
  static void setBurningProbe(int (*probe)());
  // Milliseconds write sleeps between two questions (1 second; tests
  // shorten the sleep through Env).
  static constexpr int kBurningPollMs = 1000;
  // A paused upload's client hears of the pause again after this many
  // questions (10 seconds), so that it never waits long in silence.
  static constexpr int kPauseNewsPolls = 10;
  // A write asks statfs at most once; while the last answer left more than
  // this many bytes above what must stay free, only once per this many
  // bytes written.
  static constexpr long long kStatfsEveryBytes = 1 << 20;

  // The directory name of the session name of owner, one-to-one: owner,
  // "-" and name for an owner of fewer than 63 bytes without "_", "-" or
  // "/" (the names such owners always had), else owner, "--" and name; in
  // both parts every '%', '-' and '/' is written as '%' and two hex digits
  // (so "-" parts the two and no '/' is left). Owners of the first kind
  // keep the directories of earlier spools; the directories that earlier
  // spools gave the others (they cut owners at 63 bytes and turned "-" and
  // "/" into "_") are never handed out. The result is never empty, "." or
  // ".."; a name too long for the file system makes the session fail to
  // open. New String owned by the caller.
  static String* directoryName(const char* owner, const char* name);

  // --- Sessions ----------------------------------------------------------

  // Returns a new Session (owned by the caller, who closes it) registered
  // as active. Waits through connection until it is among the first
  // maxOpenSessions of the waiting line (the client sees its rank and may
  // cancel), then opens the session directory: with create an existing
  // session of that name is removed first and a new empty one made;
  // without create an existing session is reopened (its times set to now,
  // so that it counts as recently used). The connection's key stays in
  // the waiting line until the session unregisters. Throws Exception*
  // "Waiting for session cancelled.", "too many users at the same time",
  // "The session ID is already active.", "Cannot get session directory."
  // and the session's own messages; the key is taken out of the line then.
  Session* createSession(ServiceWaiter& connection, const char* name, const char* owner,
                         bool create);
  // Clears the session's slot and takes its owner's key out of the waiting
  // line. A session that is not registered logs "internal error in
  // Store::unregister" at level 3 (its key is taken out all the same).
  void unregister(Session* session);
  // Whether an open session has that directory name.
  bool isActive(const char* dirName);
  // Removes the session directory dirName. Throws Exception* "Cannot
  // remove an active session." when it is open.
  void remove(const char* dirName);
  // Removes the directory dirName from the spool; when it was a session the
  // totals go down by it. A name that is not a single entry of spoolDir
  // is refused (logged, nothing removed).
  void removeDirectory(const char* dirName);
  // Appends to out the names of at most max sessions of userID (their
  // directory names begin with directoryName(userID, ""); the rest, its
  // escapes turned back into characters, is the name). Throws Exception* "can't open spoolDir".
  void listSessions(const char* userID, std::vector<std::string>& out, int max);
  // The counters of the info file of the session name of owner; zeros when
  // there is none.
  SessionInfo sessionInfo(const char* owner, const char* name);

  // --- Uploads -------------------------------------------------------------

  // Writes length bytes of data to fd (a session's file): the only way
  // uploaded bytes reach the disk. Waits while a writer burns
  // (pauseWhileWriting, telling client), counts ceil(length / 1024) KB,
  // makes room (freeSpace), writes on after partial writes and, on ENOSPC,
  // evicts a session and retries. Throws Exception* "out of disk space",
  // "can't open spoolDir", "bad file descriptor", "file to big", "hardware
  // error", "unknown error"; the KB are counted only when bytes were
  // written.
  void write(int fd, const char* data, int length, ServiceWaiter* client = nullptr);
  // write without the wait: for the worker that writes what a connection
  // has received, when that connection's thread pauses for it.
  void writeUnpaused(int fd, const char* data, int length);
  // While the item pauseUploadsWhileWriting is on and a writer burns,
  // sleeps kBurningPollMs and asks again; client (may be null; called on
  // this thread) hears of the writer when the wait begins, when the writer
  // changes and every kPauseNewsPolls questions. Holds no lock.
  void pauseWhileWriting(ServiceWaiter* client);
  // Gives back kb KB of the total: a file the store wrote was removed
  // again (the total never goes below 0).
  void release(int kb);
  // Makes sure the spool may grow: enough free blocks on its file system
  // (reservedMBytes and room for the image files on it) and the total
  // within the quota, evicting the least recently modified inactive
  // session until both hold. Throws Exception* "out of disk space" (no
  // session left to evict) or "can't open spoolDir".
  void freeSpace();

  // --- Figures (the status page; no lock) -----------------------------------

  int getSessionsTotal() const { return sessionsTotal_.load(std::memory_order_relaxed); }
  int getSizeInKBytes() const { return sizeInKBytes_.load(std::memory_order_relaxed); }
  int getMaxSizeInKBytes() const { return maxSizeInKBytes_.load(std::memory_order_relaxed); }
  int getOpenSessions() const { return openSessions_.load(std::memory_order_relaxed); }
  const String& getSpoolDir() const { return spoolDir_; }
  int getMaxOpenSessions() const { return maxOpenSessions_; }

 private:
  // One writer's image file on the spool's file system.
  struct ImageFile {
    std::string path;
    bool sameDevice = false;
  };

  // The steps of building the store.
  void accountImageFiles(int maxMBytesPerSession);
  void scanSpool();

  // Caller holds mutex_.
  Session* createSession3(ServiceWaiter& connection, const char* dirName, bool create);
  bool isActiveLocked(const char* dirName) const;
  void removeDirectoryLocked(const char* dirName);
  // Blocks that must stay free now: reservedBlocks_ and the room still
  // missing for the image files on the spool's file system.
  long long neededBlocks() const;
  // Removes the least recently modified inactive session; throws "out of
  // disk space" when there is none.
  void evictOldest();
  // freeSpace with room for pendingBytes more on the disk beyond what must
  // stay free; returns how many sessions it evicted.
  int freeSpaceLocked(long long pendingBytes = 0);
  // The free blocks of the spool's file system: from statfs when fresh, when
  // kStatfsEveryBytes were written since the last one, or when the estimate
  // (the last figure less what was written since) comes within
  // kStatfsEveryBytes of needed; else the estimate.
  long long freeBlocks(long long needed, bool fresh);
  void writeLocked(int fd, const char* data, int length);
  void addKBytes(int kb);

  String spoolDir_;
  OwnedFd spoolFd_;  // the spool directory, opened at build
  int maxOpenSessions_;
  Queue waiting_;  // connections waiting for a slot (its own lock)
  long long blockSize_;
  long long reservedBlocks_;
  long long imageBlocks_;  // blocks of maxMBytesPerSession MB
  std::vector<ImageFile> images_;

  std::mutex mutex_;
  // Guarded by mutex_.
  std::vector<Session*> active_;      // slots; null when free
  long long seenFreeBlocks_ = -1;     // the last statfs figure, -1: none yet
  long long writtenSinceStatfs_ = 0;  // bytes this store wrote since
  // Written under mutex_, read without it.
  std::atomic<int> openSessions_{0};
  std::atomic<int> sessionsTotal_{0};
  std::atomic<int> sizeInKBytes_{0};
  std::atomic<int> maxSizeInKBytes_{0};
};

#endif  // QVL_STORE_STORE_H_
