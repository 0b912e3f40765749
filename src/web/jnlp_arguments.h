// SPDX-License-Identifier: GPL-2.0-or-later
// Arguments for the client program passed as the query of a launch
// description (JNLP) request: kept for a while, so that the launcher's
// later fetch of the same file without the query still carries them.
//
// Process-wide state under one mutex (jnlpLock); every function may be
// called from any web thread. The waits sleep through Env, never while
// holding the lock.
#ifndef QVL_WEB_JNLP_ARGUMENTS_H_
#define QVL_WEB_JNLP_ARGUMENTS_H_

#include <functional>

#include "core/string.h"
#include "core/string_buffer.h"

// How long stored arguments keep a newer set waiting (seconds), and how
// long they are inserted for the peer that sent them (seconds).
constexpr int kJnlpHoldSeconds = 10;
constexpr int kJnlpUseSeconds = 20;
// The longest a request waits for the stored arguments to expire
// (seconds; enough for one hold and the sleep that notices its end), and
// how many requests may wait at once.
constexpr int kJnlpWaitLimitSeconds = kJnlpHoldSeconds + 5;
constexpr int kJnlpMaxWaiting = 4;

// What became of the arguments of a request.
enum class JnlpCapture {
  kNone,        // the target carries no arguments
  kStored,      // stored for the peer
  kClientGone,  // the client closed its connection while the request waited
  kRefused,     // kJnlpMaxWaiting requests wait already, or the wait limit passed
};

// When uri contains ".jnlp?", cuts the query off (*uri ends with ".jnlp")
// and stores each "&"-separated part (empty ones too) as an argument
// element for peer, its text escaped for XML, after waiting, in 1-second
// sleeps, until arguments stored earlier are older than kJnlpHoldSeconds.
// The wait is bounded (see JnlpCapture): before each sleep clientGone (may
// be empty) is asked whether the client has closed its connection.
// Otherwise nothing.
JnlpCapture captureJnlpArguments(const char* peer, String* uri,
                                 const std::function<bool()>& clientGone = {});

// Inserts the stored argument elements in front of the first
// "<argument>" of text when peer stored them less than kJnlpUseSeconds
// ago; they stay stored. Logs "Insert args: " and the elements at level
// 1. Returns whether it inserted.
bool insertJnlpArguments(const char* peer, StringBuffer* text);

// Forgets the stored arguments (tests).
void clearJnlpArguments();

#endif  // QVL_WEB_JNLP_ARGUMENTS_H_
