// SPDX-License-Identifier: GPL-2.0-or-later
// DaemonSession is one command connection to the daemon as the client
// uses it: the "QVLP" hand-over (the daemon greets at once instead of
// after ten seconds of silence), the greeting, the protocol version, the
// login and then commands with their final replies. Lines that come
// before a final reply go to the caller's handler. Single-threaded.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "connection.h"
#include "greeting.h"
#include "protocol_text.h"
#include "server_address.h"

namespace qvl::client {

inline constexpr char kClientVersion[] = "2.6.8";

struct Timeouts {
  int connectMs = 10000;  // to reach the daemon
  int replyMs = 120000;   // of silence within a command's reply
};

using LineHandler = std::function<void(const ReplyLine&)>;

class DaemonSession {
 public:
  // Connects and reads the greeting up to its final reply. Throws
  // ConnectionError when the daemon cannot be reached, refuses the
  // connection (its ERR text) or does not speak the command protocol.
  static DaemonSession open(const ServerAddress& address, const Timeouts& timeouts);

  const Greeting& greeting() const { return greeting_; }
  const ServerAddress& address() const { return address_; }
  int protocol() const { return protocol_; }
  const Timeouts& timeouts() const { return timeouts_; }
  Connection& connection() { return connection_; }

  // setProtocol; later lines are read as that version speaks.
  void useProtocol(int version);
  // Logs in; throws ConnectionError with the daemon's reason when it
  // refuses. The password goes only into the login line.
  void login(const std::string& user, const std::string& password);
  // Throws ConnectionError when the daemon does not allow anonymous use.
  void requireAnonymousUse() const;

  // Sends the command of words (see commandLine) and returns its final
  // reply; other lines go to onLine. Throws ConnectionError when the line
  // is lost or silent for the reply time-out.
  ReplyLine call(const std::vector<std::string>& words, const LineHandler& onLine = nullptr);
  // call() for a command that must succeed: the OK text, or JobError with
  // the ERR text.
  std::string expectOk(const std::vector<std::string>& words, const LineHandler& onLine = nullptr);

  // The final reply of a command sent before (with sendLine or send).
  ReplyLine finalReply(const LineHandler& onLine = nullptr);
  // Writes one command line and its LF.
  void sendLine(const std::string& line);
  // Writes raw bytes (the data after an upload command).
  void send(std::string_view bytes);
  // The next line, parsed; false at the end of input. timeoutMs as in
  // Connection::readLine.
  bool nextLine(ReplyLine* reply, int timeoutMs);

 private:
  DaemonSession(Connection connection, const ServerAddress& address, const Timeouts& timeouts);
  void readGreeting();

  Connection connection_;
  ServerAddress address_;
  Timeouts timeouts_;
  Greeting greeting_;
  int protocol_ = 1;
};

}  // namespace qvl::client
