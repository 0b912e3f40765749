// SPDX-License-Identifier: GPL-2.0-or-later
// HTTPRequest reads and parses one request head (request line and header
// lines, up to the empty line) from a connection's InputStream. Only GET,
// HEAD and POST are parsed beyond the method: for any other method
// (notably "QVLP", the switch to the command protocol) nothing after the
// method word is consumed, so the rest stays in the stream's buffer and
// on the connection for whoever reads next.
//
// The head is bounded: at most kMaxHeadBytes bytes and kMaxHeaderLines
// header lines, complete within kHeadTimeoutMs (or the time the caller
// gives) of the construction (timed
// by Env's monotonic clock); otherwise the parse fails and the caller
// closes the connection without an answer.
//
// A plain value owned by the serving thread; copies copy every field.
#ifndef QVL_WEB_HTTP_REQUEST_H_
#define QVL_WEB_HTTP_REQUEST_H_

#include <string>
#include <utility>
#include <vector>

#include "core/string.h"
#include "net/input_stream.h"
#include "web/accept_language.h"

class HTTPTokenizer;

class HTTPRequest {
 public:
  static constexpr int kMaxHeadBytes = 32768;
  static constexpr int kMaxHeaderLines = 100;
  static constexpr int kHeadTimeoutMs = 30000;  // the whole head
  // Words of one header value that are kept; later ones are read and
  // dropped.
  static constexpr int kMaxValueWords = 1000;

  // Reads and parses the head. Throws Exception* with "method expected",
  // "URI expected", "protocol expected", "EOL expected", ": expected",
  // "invalid integer <" + value + ">" (a Content-Length that is not a
  // decimal 32-bit integer), "request head too large", "too many header
  // lines" or "request head timed out" (when the head is not complete
  // within headTimeoutMs). Borrows in.
  explicit HTTPRequest(InputStream* in, int headTimeoutMs = kHeadTimeoutMs);
  HTTPRequest(const HTTPRequest& other);
  HTTPRequest& operator=(const HTTPRequest& other);
  ~HTTPRequest() = default;

  // The first word of the request line as sent (case kept).
  const String& getMethod() const { return method_; }
  // Whether the method is m, ignoring case.
  bool isMethod(const char* m) const { return method_.equalsIgnoreCase(m); }
  // The target as sent, query included, escapes not decoded; targets with
  // ":" are joined again. Empty for a method other than GET, HEAD, POST.
  const String& getUri() const { return uri_; }
  // The router rewrites the target (index pages, queries it consumes).
  void setUri(const char* uri) { uri_.assign(uri); }
  // The third word of the request line, not validated.
  const String& getProtocol() const { return protocol_; }
  // The first word of the last Host header (a port after ":" is not
  // part of it); empty without one. Not checked: it is peer input.
  const String& getHost() const { return host_; }
  // The site of the page that sent the request: the host of the Origin
  // header, else of the Referer header, lower case and without port;
  // "null" for a value that names no host (an opaque origin); empty when
  // the browser sent neither.
  const String& getOriginHost() const { return originHost_; }
  // The last Content-Length; 0 without one. May be negative.
  int getContentLength() const { return contentLength_; }
  // The value of the last header called name (case ignored) as its words
  // joined by single blanks (the words end at blanks, ":" and ","), or
  // null when there is none. Peer input, not checked.
  const std::string* getHeader(const char* name) const;
  AcceptLanguage& getAcceptLanguage() { return acceptLanguage_; }
  const AcceptLanguage& getAcceptLanguage() const { return acceptLanguage_; }

 private:
  void parseRequestLine(HTTPTokenizer& tokens);
  // Header lines up to the empty line.
  void parseHeaders(HTTPTokenizer& tokens);

  String method_;
  String uri_;
  String protocol_;
  String host_;
  String originHost_;
  AcceptLanguage acceptLanguage_;
  int contentLength_;
  // Every header line's name and value, in arrival order.
  std::vector<std::pair<std::string, std::string>> headers_;
};

#endif  // QVL_WEB_HTTP_REQUEST_H_
