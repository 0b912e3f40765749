// SPDX-License-Identifier: GPL-2.0-or-later
// Where the daemon listens: the --server argument [qvls://]HOST[:PORT] (an
// IPv6 address in brackets, [::1]:12411; "qvls://" asks for TLS on the
// same port, "qvl://" is the plain connection), and the default port, which is the
// portNo of the daemon's configuration file on this machine when that file
// is readable ($QVLserverConfig, else /etc/QVLserver/config, then the root
// file beside it) and the daemon's built-in 12411 otherwise.
#pragma once

#include <string>

namespace qvl::client {

// The daemon's built-in portNo.
inline constexpr int kDefaultPort = 12411;

struct ServerAddress {
  std::string host = "localhost";
  int port = kDefaultPort;
  // TLS, and how the daemon's certificate is checked (net/tls_client.h):
  // the CA file ("" for the system's trust store) or the pin (the 64
  // lowercase hex digits of its SHA-256 fingerprint).
  bool tls = false;
  std::string caFile;
  std::string pin;

  std::string text() const;  // host:port, IPv6 in brackets
};

// Parses [qvls://|qvl://]HOST[:PORT]; a missing port is defaultPort.
// Throws UsageError.
ServerAddress parseServerAddress(const std::string& text, int defaultPort);

// The portNo set in the configuration file text (the daemon's syntax: '#'
// in the first column starts a comment, the name is matched without case,
// blanks, tabs and '=' separate it from the value); 0 when none is set or
// the value is not a port.
int portFromConfigText(const std::string& text);

// The default port of this machine, as the header comment says. configEnv
// is the value of $QVLserverConfig (null when unset).
int configuredPort(const char* configEnv);

}  // namespace qvl::client
