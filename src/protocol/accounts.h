// SPDX-License-Identifier: GPL-2.0-or-later
// Accounts reads and rewrites the daemon's own accounts file: one line
// "ID:hash:e-mail" per account, the hash being one of the stored forms of
// password_hash.h. The daemon shares one object among all connection
// threads; the account tools make their own.
//
// Every operation holds the object's mutex from its first to its last file
// access, so concurrent logins, password changes and new accounts never
// interleave their reads and rewrites; the costly hashing of a login runs
// after the lookup, outside the mutex. Nothing is cached between
// operations: edits made by the tools while the daemon runs are seen at the
// next lookup. Errors are thrown as Exception* with the messages below.
#ifndef QVL_PROTOCOL_ACCOUNTS_H_
#define QVL_PROTOCOL_ACCOUNTS_H_

#include <sys/stat.h>

#include <cstddef>
#include <mutex>
#include <string>

#include "core/string.h"

// The built-in path; the account tools never read the configuration.
inline constexpr const char kAccountsPath[] = "/etc/QVLserver/accounts";

// Longest user ID of an account (characters); IDs also name directories.
inline constexpr size_t kMaxUserIDLength = 255;
// Longest e-mail address of an account (characters). With the longest ID
// and the hash an account line stays well within the 1024 bytes a line is
// read back with, so no line is ever split.
inline constexpr size_t kMaxEMailLength = 512;

// Whether userID can be stored as the ID of one account line and read back
// as it was: not empty, no control character, at most kMaxUserIDLength.
bool isStorableID(const char* userID);
// The same for an e-mail address, which may be empty.
bool isStorableEMail(const char* eMail);

class Accounts {
 public:
  explicit Accounts(const char* path = kAccountsPath);

  Accounts(const Accounts&) = delete;
  Accounts& operator=(const Accounts&) = delete;

  // Appends the account. Throws "invalid user name" or "invalid eMail
  // address" for what the file cannot keep as one line (isStorableID,
  // isStorableEMail), "ID already in use.", "Cannot open PATH." (no file: it
  // is not created) or "Cannot write to the accounts file.".
  void add(const char* userID, const char* passwordHash, const char* eMail);
  // Throws "Unknown user." or "Invalid password." unless password (as
  // typed) matches the stored hash; returns that hash. An unknown user
  // takes as long as a wrong password.
  std::string check(const char* userID, const char* password);
  // Whether the file has an account of the ID. Throws "Cannot open PATH.".
  bool exists(const char* userID);
  // Replaces the hash, keeping the e-mail address. An unknown ID changes
  // nothing and reports nothing here; the result says whether the ID was
  // found.
  bool changePassword(const char* userID, const char* passwordHash);
  // Removes every line of the ID.
  void remove(const char* userID);
  // Takes back an add: removes the last line that is exactly the line add
  // wrote for these three texts, and nothing else.
  void removeAdded(const char* userID, const char* passwordHash, const char* eMail);

  // The lookup behind the operations; the caller holds the mutex. Copies the
  // first matching line's hash and e-mail into the two buffers of size
  // bytes (cut to size - 1); both are empty when no line matches. Throws
  // "Accounts::getByID: size = N." for size < 20 and "Cannot open PATH.".
  void getByID(const char* userID, char* hashOut, char* eMailOut, int size);

  const char* path() const { return path_.cstr(); }

  // The e-mail address stored with userID: empty when the ID has no
  // account or no address, or the file cannot be read. Takes the mutex.
  std::string eMailOf(const char* userID);

 private:
  // Replaces every line that begins with userID + ":" by newLine (which
  // ends in LF, or is empty to remove the line). The new content goes to a
  // temporary file beside the old one, which is renamed over it with the
  // old owner and mode, so a failure half-way loses nothing.
  void replaceLine(const char* userID, const char* newLine);
  // Rewrites the file with content (keeping owner and mode).
  void rewrite(const std::string& content, const struct stat& st);
  // The whole file; st gets its status.
  std::string readAll(struct stat* st);

  std::mutex mutex_;
  String path_;
};

// Field text as stored: every ':' replaced by '_'. Caller owns the result.
String* accountField(const char* text);
// The line add writes for an account, LF included.
std::string accountLine(const char* userID, const char* passwordHash, const char* eMail);

#endif  // QVL_PROTOCOL_ACCOUNTS_H_
