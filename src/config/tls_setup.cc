// SPDX-License-Identifier: GPL-2.0-or-later
#include "config/tls_setup.h"

#include <sys/stat.h>

#include "config/config.h"
#include "core/exception.h"
#include "core/log_sink.h"
#include "net/tls_context.h"

namespace {

// Turns the TLS settings of the configuration files into the active TLS context. reloadTls reads
// both file names through fileValue, has checkKeyFileMode test the key's owner and mode, then
// loads the pair and installs it. Failures of the check and the load reach one handler as
// Exception*, which turns TLS off, logs the reason and sets the problem note.
String fileValue(const Config& config, const char* name) {
  return config.getValueText(config.getIndex(name), Config::Slot::kFile);
}

[[noreturn]] void failKeyMode(const Config& config, const String& key, const char* problem) {
  String user(config.getUserName());
  String group(config.getGroupName());
  throw new Exception(EMPTY.append("The TLS key file \"")
                          ->append(&key)
                          ->append("\" ")
                          ->append(problem)
                          ->append(" root and the user \"")
                          ->append(&user)
                          ->append("\": run chown root:")
                          ->append(&group)
                          ->append(' ')
                          ->append(&key)
                          ->append(" and chmod 0640 ")
                          ->append(&key));
}

// The private key stays with root and the daemon's user: no other user
// may read it, and the daemon's user must.
void checkKeyFileMode(const Config& config, const String& key) {
  struct stat st;
  // A missing file is reported by the load, with the library's reason.
  if (stat(key.cstr(), &st) != 0) return;
  uid_t uid = config.getUid();
  gid_t gid = config.getGid();
  // Root's group is accepted here beside the daemon's, but it does not help the daemon to read the
  // key; that is tested separately below.
  bool groupOk = st.st_gid == 0 || st.st_gid == gid;
  bool ownerOk = st.st_uid == 0 || st.st_uid == uid;
  if ((st.st_mode & (S_IROTH | S_IWOTH)) != 0 || !ownerOk ||
      ((st.st_mode & (S_IRGRP | S_IWGRP)) != 0 && !groupOk)) {
    failKeyMode(config, key, "may be read by others than");
  }
  // A root:root key with mode 0640 passes the test above, yet a daemon with another uid and gid
  // cannot read it; with the daemon's group it passes both.
  bool readable = uid == 0 || (st.st_uid == uid && (st.st_mode & S_IRUSR) != 0) ||
                  (st.st_gid == gid && (st.st_mode & S_IRGRP) != 0);
  if (!readable) failKeyMode(config, key, "can be read by none but");
}

}  // namespace

void reloadTls(Config& config) {
  String certificate(fileValue(config, "tlsCertificateFile"));
  String key(fileValue(config, "tlsKeyFile"));
  if (certificate.length() == 0 || key.length() == 0) {
    // One empty name is enough for this; a context from an earlier reload is dropped, and no
    // problem is noted.
    TlsContext::setActive(nullptr);
    writeLog(3, EMPTY.append("Config::reloadTls(): TLS off"));
    return;
  }
  try {
    checkKeyFileMode(config, key);
    TlsContext::setActive(TlsContext::load(certificate.cstr(), key.cstr()));
    writeLog(
        1, EMPTY.append("Config::reloadTls(): TLS on with the certificate ")->append(&certificate));
  } catch (Exception* e) {
    TlsContext::setActive(nullptr);
    writeLog(1, EMPTY.append("Config::reloadTls(): TLS off: ")->append(&e->message));
    config.setProblem(kTlsProblemLevel, e->getMessage(), kTlsHelpPage);
    delete e;
  }
}
