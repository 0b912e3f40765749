#include "config/id_lookup.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <vector>

#include "core/exception.h"

namespace {

constexpr size_t kFirstBufferBytes = 4096;
constexpr size_t kMaxBufferBytes = 1 << 20;

// Calls lookup (a getpwnam_r or getgrnam_r) with a growing buffer. Returns
// false when the name is unknown or the lookup fails.
template <typename Entry, typename Lookup>
bool lookupEntry(const char* name, Entry* entry, Lookup lookup) {
  std::vector<char> buffer(kFirstBufferBytes);
  for (;;) {
    Entry* found = nullptr;
    int err = lookup(name, entry, buffer.data(), buffer.size(), &found);
    if (err == ERANGE && buffer.size() < kMaxBufferBytes) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    return err == 0 && found != nullptr;
  }
}

}  // namespace

uid_t lookupUserId(const char* name) {
  struct passwd entry;
  if (!lookupEntry(name, &entry, getpwnam_r)) {
    throw new Exception(EMPTY.append("Unknown user: ")->append(name));
  }
  return entry.pw_uid;
}

gid_t lookupGroupId(const char* name) {
  struct group entry;
  if (!lookupEntry(name, &entry, getgrnam_r)) {
    throw new Exception(EMPTY.append("Unknown group: ")->append(name));
  }
  return entry.gr_gid;
}
