// SPDX-License-Identifier: GPL-2.0-or-later
// FileDigests holds the SHA-256 digest of every file uploaded into the data
// track of a session, by the file's path on the disc (the client's path
// with empty and "." components dropped, no leading slash). The session
// computes them while the bytes arrive and keeps them across connections
// and restarts in the file "QVLserver.sha256" beside the info file, in the
// manifest line format (core/manifest_line.h): the info file's own line
// syntax trims blanks and cuts long lines, which paths may not suffer. The
// file's presence also says that the session digests its uploads.
//
// Used by the session's connection thread, and by the job of that
// connection (which reads it while the connection waits). Not locked.
#ifndef QVL_STORE_FILE_DIGESTS_H_
#define QVL_STORE_FILE_DIGESTS_H_

#include <map>
#include <string>

class FileDigests {
 public:
  // The file in the session directory.
  static constexpr char kFileName[] = "QVLserver.sha256";

  // The disc path of a client name.
  static std::string discPath(const char* name);

  // Records the digest (64 hex digits) of the file at path.
  void set(const std::string& path, const std::string& hex);
  // Forgets path and everything below it.
  void erase(const std::string& path);
  // The digest of path, or null.
  const std::string* find(const std::string& path) const;
  const std::map<std::string, std::string>& all() const { return digests_; }

  // Reads the file of the session directory sessionFd, replacing what is
  // held. False when there is none (nothing is held then); a line of
  // another form is skipped.
  bool read(int sessionFd);
  // Rewrites the file. False on any failure.
  bool write(int sessionFd) const;

 private:
  std::map<std::string, std::string> digests_;  // disc path -> hex
};

#endif  // QVL_STORE_FILE_DIGESTS_H_
