// SPDX-License-Identifier: GPL-2.0-or-later
// PAM4QVLserver checks a login's password against the system's PAM service
// "qvlserver". The PAM library is never used from two threads at once: one
// process-wide mutex serialises every check, and is released on every path.
// Callable from any thread.
#ifndef QVL_PROTOCOL_PAM4QVLSERVER_H_
#define QVL_PROTOCOL_PAM4QVLSERVER_H_

class PAM4QVLserver {
 public:
  static constexpr const char* kService = "qvlserver";

  // Returns when PAM accepts the password. Throws Exception* "Cannot
  // initialize PAM subsystem !" or "Could not authenticate with PAM".
  static void check(const char* user, const char* password);
};

#endif  // QVL_PROTOCOL_PAM4QVLSERVER_H_
