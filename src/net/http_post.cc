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

#include "core/base64.h"
#include "core/env.h"
#include "core/errno_text.h"
#include "core/owned_fd.h"
#include "core/version.h"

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
  return url.port == 80 ? host : host + ":" + std::to_string(url.port);
}

// Splits "host[:port]" or "[v6][:port]".
bool parseHostPort(const std::string& text, HttpURL* url) {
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
  url->port = 80;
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

bool sendAll(int fd, const std::string& bytes, int64_t deadline, std::string* failure) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitFor(fd, POLLOUT, deadline)) {
        *failure = "timeout";
        return false;
      }
      continue;
    }
    *failure = n < 0 ? errnoText(errno) : "connection closed";
    return false;
  }
  return true;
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
int readStatus(int fd, int64_t deadline, std::string* failure) {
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
    if (!waitFor(fd, POLLIN, deadline)) {
      *failure = "timeout";
      return 0;
    }
    char buffer[4096];
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n < 0) {
      *failure = errnoText(errno);
      return 0;
    }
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
  return "http://" + hostPart(*this) + path;
}

bool parseHttpURL(const char* text, HttpURL* url) {
  std::string s(text);
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= ' ' || u == 127) return false;
  }
  if (s.size() < 7 || strncasecmp(s.c_str(), "http://", 7) != 0) return false;
  s.erase(0, 7);
  s = s.substr(0, s.find('#'));
  size_t end = s.find_first_of("/?");
  std::string authority = s.substr(0, end);
  std::string target = end == std::string::npos ? "" : s.substr(end);
  HttpURL parsed;
  size_t at = authority.rfind('@');
  if (at != std::string::npos) {
    parsed.userInfo = authority.substr(0, at);
    authority.erase(0, at + 1);
  }
  if (!parseHostPort(authority, &parsed)) return false;
  if (target.empty() || target[0] == '?') target = "/" + target;
  parsed.target = target;
  *url = parsed;
  return true;
}

std::string loggableURL(const char* text) {
  HttpURL url;
  return parseHttpURL(text, &url) ? url.loggable() : "(not an http:// address)";
}

HttpPostResult httpPost(const HttpURL& url, const char* contentType, const std::string& body,
                        int timeoutMs) {
  HttpPostResult result;
  int64_t deadline = Env::get()->monotonicMillis() + timeoutMs;
  int fd = connectTo(url, deadline, &result.failure);
  if (fd < 0) return result;
  OwnedFd owner(fd);
  if (!sendAll(fd, requestHead(url, contentType, body.size()) + body, deadline, &result.failure)) {
    return result;
  }
  result.status = readStatus(fd, deadline, &result.failure);
  if (result.status == 0) return result;
  if (result.status >= 200 && result.status <= 299) {
    result.failure.clear();
  } else {
    result.failure = "HTTP " + std::to_string(result.status);
  }
  return result;
}
