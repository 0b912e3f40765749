// SPDX-License-Identifier: GPL-2.0-or-later
#include "web/http_request.h"

#include <strings.h>

#include <cctype>
#include <string>

#include "core/env.h"
#include "core/exception.h"
#include "core/string_buffer.h"
#include "log/log.h"
#include "web/http_tokenizer.h"

namespace {

const char kTraceCategory[] = "HTTPRequest";

// Optional leading blanks, an optional '-', decimal digits; empty gives 0.
// Unlike a plain integer parse, a value outside the 32-bit range is
// rejected rather than wrapped, so a huge length can never turn small.
int parseContentLength(const char* text) {
  const char* p = text;
  while (*p == ' ') p++;
  bool negative = *p == '-';
  if (negative) p++;
  long long value = 0;
  for (; *p != '\0'; p++) {
    bool digit = *p >= '0' && *p <= '9';
    if (digit) value = value * 10 + (*p - '0');
    if (!digit || value > 2147483648LL || (!negative && value > 2147483647LL)) {
      throw new Exception(EMPTY.append("invalid integer <")->append(text)->append(">"));
    }
  }
  return static_cast<int>(negative ? -value : value);
}

// The host of an absolute address given as the words of a header value
// (the tokenizer splits at ":" and the words come joined by blanks):
// "http : //Example.org : 80/x" gives "example.org"; "" when the value is
// no absolute address.
std::string hostOfAddress(const char* value) {
  std::string address;
  for (const char* c = value; *c != '\0'; c++) {
    if (*c != ' ') address += static_cast<char>(tolower(static_cast<unsigned char>(*c)));
  }
  size_t scheme = address.find("://");
  if (scheme == std::string::npos) return "";
  size_t from = scheme + 3;
  size_t end = address.find_first_of(":/?#", from);
  return address.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

}  // namespace

HTTPRequest::HTTPRequest(InputStream* in, int headTimeoutMs) : contentLength_(0) {
  HTTPTokenizer tokens(in, Env::get()->monotonicMillis() + headTimeoutMs, kMaxHeadBytes);
  if (tokens.next() != HTTPTokenizer::kWord) throw new Exception("method expected");
  method_.assign(tokens.text());
  // Other methods are the router's business; "QVLP" hands the rest of the
  // connection, unread, to the command protocol.
  if (!isMethod("GET") && !isMethod("HEAD") && !isMethod("POST")) return;
  parseRequestLine(tokens);
  parseHeaders(tokens);
}

HTTPRequest::HTTPRequest(const HTTPRequest& other)
    : method_(other.method_),
      uri_(other.uri_),
      protocol_(other.protocol_),
      host_(other.host_),
      originHost_(other.originHost_),
      acceptLanguage_(other.acceptLanguage_),
      contentLength_(other.contentLength_),
      headers_(other.headers_) {}

HTTPRequest& HTTPRequest::operator=(const HTTPRequest& other) {
  method_.assign(other.method_);
  uri_.assign(other.uri_);
  protocol_.assign(other.protocol_);
  host_.assign(other.host_);
  originHost_.assign(other.originHost_);
  acceptLanguage_ = other.acceptLanguage_;
  contentLength_ = other.contentLength_;
  headers_ = other.headers_;
  return *this;
}

void HTTPRequest::parseRequestLine(HTTPTokenizer& tokens) {
  if (tokens.next() != HTTPTokenizer::kWord) throw new Exception("URI expected");
  uri_.assign(tokens.text());
  for (;;) {
    if (tokens.next() != HTTPTokenizer::kWord) throw new Exception("protocol expected");
    if (!tokens.isWord(":")) break;
    // A target with colons (an absolute URI, "/x:y") comes in pieces.
    uri_.append(":");
    if (tokens.next() != HTTPTokenizer::kWord) throw new Exception("protocol expected");
    uri_.append(tokens.text());
  }
  protocol_.assign(tokens.text());
  if (tokens.next() != HTTPTokenizer::kEndOfLine) throw new Exception("EOL expected");
}

void HTTPRequest::parseHeaders(HTTPTokenizer& tokens) {
  bool sawOrigin = false;
  for (int lines = 0;; lines++) {
    if (tokens.next() == HTTPTokenizer::kEndOfLine) return;
    if (lines == kMaxHeaderLines) throw new Exception("too many header lines");
    String name(tokens.text());
    if (tokens.next() != HTTPTokenizer::kWord || !tokens.isWord(":")) {
      throw new Exception(": expected");
    }
    bool isHost = name.equalsIgnoreCase("Host");
    bool isLanguage = name.equalsIgnoreCase("Accept-Language");
    // The head bound keeps a value far below this increment's reach.
    String value(new StringBuffer(0, 1024));
    if (tokens.next() != HTTPTokenizer::kEndOfLine) {
      value.append(tokens.text());
      if (isHost) host_.assign(tokens.text());
      if (isLanguage) acceptLanguage_.add(tokens.text());
      for (int words = 0; tokens.next() == HTTPTokenizer::kWord; words++) {
        if (words >= kMaxValueWords) continue;
        value.append(" ")->append(tokens.text());
        if (isLanguage && !tokens.isWord(",")) acceptLanguage_.add(tokens.text());
      }
      if (name.equalsIgnoreCase("Content-Length"))
        contentLength_ = parseContentLength(value.cstr());
      // The Origin names the sending site best; the Referer stands in
      // for browsers that send no Origin.
      if (name.equalsIgnoreCase("Origin")) sawOrigin = true;
      if (name.equalsIgnoreCase("Origin") || (name.equalsIgnoreCase("Referer") && !sawOrigin)) {
        std::string host = hostOfAddress(value.cstr());
        // An opaque origin ("null") is nobody's site: it matches no host.
        originHost_.assign(host.empty() ? "null" : host.c_str());
      }
    }
    headers_.emplace_back(name.cstr(), value.cstr());
    Log::get().trace(kTraceCategory, "- <%s> <%s>", name.cstr(), value.cstr());
  }
}

const std::string* HTTPRequest::getHeader(const char* name) const {
  for (auto it = headers_.rbegin(); it != headers_.rend(); ++it) {
    if (strcasecmp(it->first.c_str(), name) == 0) return &it->second;
  }
  return nullptr;
}
