// SPDX-License-Identifier: GPL-2.0-or-later
#include "net/http_post.h"

#include <netdb.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/base64.h"
#include "core/env.h"
#include "core/errno_text.h"
#include "core/owned_fd.h"
#include "core/version.h"
#include "net/tls_client.h"

namespace {

// The most of an answer's head that is read (bytes); the status line is
// all that counts.
constexpr size_t kMaxHeadBytes = 16 * 1024;

// Frees the resolver's list on every way out.
struct AddressList {
  struct addrinfo* first = nullptr;
  ~AddressList() {
    if (first != nullptr) freeaddrinfo(first);
  }
};

bool isHostChar(char c, bool bracketed) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  if (c == '-' || c == '.') return true;
  if (bracketed) return c == ':' || c == '%';
  return c == '_';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    int high = i + 2 < text.size() && text[i] == '%' ? hexValue(text[i + 1]) : -1;
    int low = high >= 0 ? hexValue(text[i + 2]) : -1;
    if (low >= 0) {
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The host as it stands in an address and the Host header.
std::string hostPart(const HttpURL& url) {
  std::string host = url.host.find(':') != std::string::npos ? "[" + url.host + "]" : url.host;
  return url.port == (url.tls ? 443 : 80) ? host : host + ":" + std::to_string(url.port);
}

// Splits "host[:port]" or "[v6][:port]".
bool parseHostPort(const std::string& text, int defaultPort, HttpURL* url) {
  std::string host;
  std::string rest;
  bool bracketed = !text.empty() && text[0] == '[';
  if (bracketed) {
    size_t close = text.find(']');
    if (close == std::string::npos) return false;
    host = text.substr(1, close - 1);
    rest = text.substr(close + 1);
  } else {
    size_t colon = text.find(':');
    host = text.substr(0, colon);
    rest = colon == std::string::npos ? "" : text.substr(colon);
  }
  if (host.empty()) return false;
  for (char c : host) {
    if (!isHostChar(c, bracketed)) return false;
  }
  url->host = host;
  url->port = defaultPort;
  if (rest.empty()) return true;
  if (rest[0] != ':') return false;
  std::string digits = rest.substr(1);
  if (digits.empty()) return true;
  if (digits.size() > 5) return false;
  int port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) return false;
  url->port = port;
  return true;
}

// Milliseconds left before the deadline, at least 0.
int leftMs(int64_t deadline) {
  int64_t left = deadline - Env::get()->monotonicMillis();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits until fd is ready for events or the deadline passes.
bool waitFor(int fd, short events, int64_t deadline) {
  struct pollfd p = {fd, events, 0};
  for (;;) {
    int left = leftMs(deadline);
    if (left <= 0) return false;
    int n = Env::get()->poll(&p, 1, left);
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

// A connected socket to one of the host's addresses, or -1 with the
// failure in *failure.
int connectTo(const HttpURL& url, int64_t deadline, std::string* failure) {
  struct addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  AddressList list;
  std::string service = std::to_string(url.port);
  int rc = getaddrinfo(url.host.c_str(), service.c_str(), &hints, &list.first);
  if (rc != 0) {
    *failure = "cannot resolve " + url.host + ": " + gai_strerror(rc);
    return -1;
  }
  *failure = "no address";
  for (struct addrinfo* a = list.first; a != nullptr; a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      *failure = errnoText(errno);
      continue;
    }
    OwnedFd owner(fd);
    int err = 0;
    if (connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      err = errno;
      if (err == EINPROGRESS) {
        if (!waitFor(fd, POLLOUT, deadline)) {
          *failure = "timeout";
          return -1;
        }
        socklen_t size = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &size) != 0) err = errno;
      }
    }
    if (err == 0) return owner.release();
    *failure = errnoText(err);
  }
  return -1;
}

// One connection's bytes, in the clear or through TLS, each wait bounded
// by the deadline.
class Channel {
 public:
  Channel(int fd, TlsClient* tls) : fd_(fd), tls_(tls) {}

  bool sendAll(const std::string& bytes, int64_t deadline, std::string* failure) {
    size_t done = 0;
    while (done < bytes.size()) {
      size_t n = 0;
      short wait = 0;
      if (!step(tls_ != nullptr
                    ? tls_->write(bytes.data() + done, bytes.size() - done, &n)
                    : plain(send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL),
                            POLLOUT, &n),
                &wait, failure)) {
        return false;
      }
      if (n == 0 && wait == 0) {
        *failure = "connection closed";
        return false;
      }
      done += n;
      if (wait != 0 && !waitFor(fd_, wait, deadline)) {
        *failure = "timeout";
        return false;
      }
    }
    return true;
  }

  // Bytes received into buffer: more than 0, 0 at the end of the input, -1
  // with *failure on a failure or the deadline.
  ssize_t receive(char* buffer, size_t size, int64_t deadline, std::string* failure) {
    for (;;) {
      size_t n = 0;
      short wait = 0;
      if (!step(tls_ != nullptr ? tls_->read(buffer, size, &n)
                                : plain(recv(fd_, buffer, size, 0), POLLIN, &n),
                &wait, failure)) {
        return -1;
      }
      if (wait == 0) return static_cast<ssize_t>(n);
      if (!waitFor(fd_, wait, deadline)) {
        *failure = "timeout";
        return -1;
      }
    }
  }

 private:
  // A plain send or recv result as a TLS step: data, end, or a wait.
  static TlsStep plain(ssize_t result, short events, size_t* n) {
    if (result > 0) {
      *n = static_cast<size_t>(result);
      return TlsStep::kDone;
    }
    if (result == 0) return TlsStep::kClosed;
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
      return events == POLLIN ? TlsStep::kWantRead : TlsStep::kWantWrite;
    }
    return TlsStep::kFailed;
  }

  // False with *failure when the step failed; else what to wait for in
  // *wait (0: nothing, the step is done or the input ended).
  bool step(TlsStep result, short* wait, std::string* failure) {
    int error = errno;
    switch (result) {
      case TlsStep::kDone:
      case TlsStep::kClosed:
        *wait = 0;
        return true;
      case TlsStep::kWantRead:
        *wait = POLLIN;
        return true;
      case TlsStep::kWantWrite:
        *wait = POLLOUT;
        return true;
      case TlsStep::kFailed:
        break;
    }
    *failure = tls_ != nullptr ? "TLS: " + tls_->failure() : errnoText(error);
    return false;
  }

  int fd_;
  TlsClient* tls_;
};

// The TLS client on fd, its handshake done before the deadline; null with
// the failure.
std::unique_ptr<TlsClient> startTls(int fd, const HttpURL& url, const std::string& caFile,
                                    int64_t deadline, std::string* failure) {
  TlsClientSettings settings;
  settings.host = url.host;
  settings.caFile = caFile;
  std::unique_ptr<TlsClient> tls = TlsClient::create(fd, settings, failure);
  if (!tls) {
    *failure = "TLS: " + *failure;
    return nullptr;
  }
  for (;;) {
    TlsStep step = tls->handshake();
    if (step == TlsStep::kDone) return tls;
    if (step != TlsStep::kWantRead && step != TlsStep::kWantWrite) {
      *failure = "TLS: " + tls->failure();
      return nullptr;
    }
    if (!waitFor(fd, step == TlsStep::kWantRead ? POLLIN : POLLOUT, deadline)) {
      *failure = "timeout";
      return nullptr;
    }
  }
}

// The status code of a status line "HTTP/1.x NNN ...", or 0.
int statusOf(const std::string& head) {
  if (head.compare(0, 7, "HTTP/1.") != 0 || head.size() < 12 || head[8] != ' ') return 0;
  int status = 0;
  for (size_t i = 9; i < 12; i++) {
    if (head[i] < '0' || head[i] > '9') return 0;
    status = status * 10 + (head[i] - '0');
  }
  return status;
}

// Reads answer heads until one that is not interim (1xx); its status, or
// 0 with the failure.
int readStatus(Channel* channel, int64_t deadline, std::string* failure) {
  std::string head;
  for (;;) {
    size_t end = head.find("\r\n\r\n");
    if (end != std::string::npos) {
      int status = statusOf(head);
      if (status >= 200 || status == 0) {
        if (status == 0) *failure = "no HTTP answer";
        return status;
      }
      head.erase(0, end + 4);
      continue;
    }
    if (head.size() >= kMaxHeadBytes) break;
    char buffer[4096];
    ssize_t n = channel->receive(buffer, sizeof buffer, deadline, failure);
    if (n < 0) return 0;
    if (n == 0) break;
    head.append(buffer, static_cast<size_t>(n));
  }
  // The end of the input (or an overlong head): the status line decides.
  int status = head.find("\r\n") != std::string::npos ? statusOf(head) : 0;
  if (status == 0) *failure = head.empty() ? "connection closed" : "no HTTP answer";
  return status;
}

std::string requestHead(const HttpURL& url, const char* contentType, size_t length) {
  std::string head = "POST " + url.target + " HTTP/1.1\r\n";
  head += "Host: " + hostPart(url) + "\r\n";
  head += std::string("User-Agent: ") + kProgramName + "/" + kProgramVersion + "\r\n";
  head += std::string("Content-Type: ") + contentType + "\r\n";
  head += "Content-Length: " + std::to_string(length) + "\r\n";
  if (!url.userInfo.empty()) {
    head += "Authorization: Basic " + base64Encode(percentDecoded(url.userInfo)) + "\r\n";
  }
  head += "Connection: close\r\n\r\n";
  return head;
}

}  // namespace

std::string HttpURL::loggable() const {
  std::string path = target.substr(0, target.find('?'));
  return (tls ? "https://" : "http://") + hostPart(*this) + path;
}

bool parseHttpURL(const char* text, HttpURL* url) {
  std::string s(text);
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= ' ' || u == 127) return false;
  }
  bool tls = s.size() >= 8 && strncasecmp(s.c_str(), "https://", 8) == 0;
  if (!tls && (s.size() < 7 || strncasecmp(s.c_str(), "http://", 7) != 0)) return false;
  s.erase(0, tls ? 8 : 7);
  s = s.substr(0, s.find('#'));
  size_t end = s.find_first_of("/?");
  std::string authority = s.substr(0, end);
  std::string target = end == std::string::npos ? "" : s.substr(end);
  HttpURL parsed;
  parsed.tls = tls;
  size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    parsed.userInfo = authority.substr(0, at);
    authority.erase(0, at + 1);
  }
  if (!parseHostPort(authority, tls ? 443 : 80, &parsed)) return false;
  if (target.empty() || target[0] == '?') target = "/" + target;
  parsed.target = target;
  *url = parsed;
  return true;
}

std::string loggableURL(const char* text) {
  HttpURL url;
  return parseHttpURL(text, &url) ? url.loggable() : "(not an http:// or https:// address)";
}

HttpPostResult httpPost(const HttpURL& url, const char* contentType, const std::string& body,
                        int timeoutMs, const std::string& caFile) {
  HttpPostResult result;
  int64_t deadline = Env::get()->monotonicMillis() + timeoutMs;
  int fd = connectTo(url, deadline, &result.failure);
  if (fd < 0) return result;
  OwnedFd owner(fd);
  std::unique_ptr<TlsClient> tls;
  if (url.tls) {
    tls = startTls(fd, url, caFile, deadline, &result.failure);
    if (!tls) return result;
  }
  Channel channel(fd, tls.get());
  if (!channel.sendAll(requestHead(url, contentType, body.size()) + body, deadline,
                       &result.failure)) {
    return result;
  }
  result.status = readStatus(&channel, deadline, &result.failure);
  if (tls) tls->shutdown();
  if (result.status == 0) return result;
  if (result.status >= 200 && result.status <= 299) {
    result.failure.clear();
  } else {
    result.failure = "HTTP " + std::to_string(result.status);
  }
  return result;
}
