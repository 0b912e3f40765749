// SPDX-License-Identifier: GPL-2.0-or-later
// LocalLink compares an upload from a client on the server's own machine
// with the local file the client says it is (putFileStart's second
// argument). While the uploaded bytes equal the file's, they are kept in
// a compare buffer instead of being stored; once kCompareSize bytes have
// matched of a file that every user of the machine may read (read
// permission for others, in directories that others may search), the
// session can take the rest of the file from the local copy instead of
// the upload. On the first difference the kept bytes go into a normal
// upload; an upload that ends while everything matched is stored from
// the kept bytes, which are then all of it.
//
// The peer check (127.0.0.1) says only that the client runs on this
// machine, not as whom: a file the client's user might not read is never
// taken from the local copy, so that no bytes reach the session that the
// client did not already have. The rest of the file is read through the
// descriptor opened (and compared) at the start, never again by its path:
// a file or link swapped in under the path later is never read, and the
// session holds a copy, not a link the path could be turned away by.
//
// Owned by its connection and used by its thread; holds the file open
// while comparing.
#ifndef QVL_PROTOCOL_LOCAL_LINK_H_
#define QVL_PROTOCOL_LOCAL_LINK_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class LocalLink {
 public:
  // Bytes compared before the upload is replaced by a link.
  static constexpr int kCompareSize = 1048576;

  enum class State {
    kIdle,       // no comparison: uploads are plain
    kComparing,  // every byte so far matched; nothing stored yet
    kLinked,     // the session holds the local copy; later data is discarded
  };

  LocalLink() = default;
  ~LocalLink();
  LocalLink(const LocalLink&) = delete;
  LocalLink& operator=(const LocalLink&) = delete;

  // Starts comparing the upload of name with the local file path. False
  // (and idle) when path cannot be opened or may not be used.
  bool start(const char* name, const char* path);
  // Back to idle: the file is closed and the buffer freed.
  void reset();
  // The session holds the local copy: the file is closed.
  void setLinked();

  State state() const { return state_; }
  const std::string& name() const { return name_; }
  // The local file's real path.
  const std::string& target() const { return target_; }

  // How many more upload bytes may be compared before the limit.
  int room() const { return kCompareSize - kept_; }
  // Compares the next n upload bytes (n <= room()) with the file and keeps
  // them. False on a difference or when the file ends first.
  bool compare(const char* data, int n);
  // The upload bytes kept so far (all of them matched, except perhaps the
  // last n passed to a failed compare).
  const char* kept() const { return buffer_.get(); }
  int keptLength() const { return kept_; }
  // Whether the session may take the rest of the file from the local copy
  // now that kCompareSize bytes have matched: everyone may read it, and it
  // is still the file opened at the start under the target path.
  bool mayLinkAtLimit() const;
  // Hands the file's bytes after the kept ones, read through the opened
  // descriptor up to its end, to sink in pieces. Throws Exception*
  // "Cannot read " + target + " on the server" when a read fails, and
  // what sink throws.
  void copyRest(const std::function<void(const char* data, int length)>& sink) const;

 private:
  State state_ = State::kIdle;
  int fd_ = -1;
  std::string name_;
  std::string target_;
  std::unique_ptr<char[]> buffer_;
  int kept_ = 0;

  // Whether the target path still names the opened file, without links.
  bool stillTheFile() const;
};

#endif  // QVL_PROTOCOL_LOCAL_LINK_H_
