// SPDX-License-Identifier: GPL-2.0-or-later
// A small HTTP/1.1 client that POSTs one body to an "http://" or
// "https://" address and reads back the answer's status: the daemon's job
// notifications use it. Over https the server's certificate is checked as
// net/tls_client.h says, against the system's trust store (or a CA file
// given, for tests), and the host of the address; a server that fails the
// check gets nothing.
//
// Every step after name resolution (connect, TLS handshake, send, receive) runs against
// one deadline of timeoutMs in all, measured on Env's monotonic clock and
// waited through Env::poll; a peer that never answers costs at most that
// much. Name resolution is the system's (getaddrinfo), bounded by the
// resolver's own time-outs; an address written as digits needs none.
//
// An address may carry a secret (a token in its user-info or query): only
// HttpURL::loggable() may reach a log or a page. The functions are
// reentrant; one call uses one socket of its own, opened close-on-exec.
#ifndef QVL_NET_HTTP_POST_H_
#define QVL_NET_HTTP_POST_H_

#include <string>

// Total time one POST may take from the connect on (milliseconds).
inline constexpr int kHttpPostTimeoutMs = 10000;

struct HttpURL {
  bool tls = false;      // https
  std::string host;      // a name or an address (IPv6 without brackets)
  int port = 80;         // 443 for https without a port
  std::string target;    // path and query as sent, at least "/"
  std::string userInfo;  // the part before '@' as written (percent-encoded), "" for none

  // "http://host:port/path" (or https): the address without user-info and
  // query, fit for the log.
  std::string loggable() const;
};

// Parses text as "http://[user-info@]host[:port][/path][?query][#fragment]"
// or the same with "https://" (the scheme in any case; the fragment is
// dropped). False for any other scheme, an empty host, a port outside
// 1..65535, and blanks or control characters anywhere (they would end the
// request line).
bool parseHttpURL(const char* text, HttpURL* url);

// The loggable form of text, or "(not an http:// or https:// address)".
std::string loggableURL(const char* text);

struct HttpPostResult {
  int status = 0;       // the answer's status code; 0 when none came
  std::string failure;  // empty for a 2xx answer, else what went wrong

  bool ok() const { return failure.empty(); }
};

// POSTs body with the content type to url, with "Connection: close", and
// user-info (percent-decoded) as Basic authorization. Reads the answer's
// head only. Failures are results, never exceptions: "cannot resolve
// HOST: ...", "connection refused" and other connect errors, "timeout",
// "connection closed", "no HTTP answer", "HTTP 500", and over https "TLS: "
// and why the handshake failed or the certificate was refused ("TLS:
// unknown CA: ..."). caFile is the PEM file of the CAs trusted for https;
// empty (the daemon's case): the system's trust store.
HttpPostResult httpPost(const HttpURL& url, const char* contentType, const std::string& body,
                        int timeoutMs = kHttpPostTimeoutMs, const std::string& caFile = "");

#endif  // QVL_NET_HTTP_POST_H_
