// SPDX-License-Identifier: GPL-2.0-or-later
// A loopback HTTP server for the tests of notifications: it accepts
// connections on 127.0.0.1 in a thread of its own, reads each request
// (head and a body of Content-Length bytes), keeps it, and answers with a
// fixed status, or never answers. Header only, for test programs.
#ifndef QVL_NET_HTTP_POST_TEST_SERVER_H_
#define QVL_NET_HTTP_POST_TEST_SERVER_H_

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/test_loopback.h"

class TestHttpServer {
 public:
  struct Request {
    std::string head;  // request line and header lines, up to the blank line
    std::string body;
  };

  // Answers every request with status; status 0: reads the request and
  // never answers (the connection stays open until the server ends).
  explicit TestHttpServer(int status = 200) : status_(status) {
    fd_ = listenLoopback(&port_);
    if (fd_ >= 0) thread_ = std::thread([this] { serve(); });
  }
  ~TestHttpServer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    if (thread_.joinable()) thread_.join();
    for (int fd : held_) close(fd);
    if (fd_ >= 0) close(fd_);
  }
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  bool ok() const { return fd_ >= 0; }
  int port() const { return port_; }
  // "http://127.0.0.1:PORT" followed by rest.
  std::string url(const std::string& rest = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + rest;
  }

  // Waits up to timeoutMs until count requests have come; whether they did.
  bool waitForRequests(size_t count, int timeoutMs = 20000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return requests_.size() >= count; });
  }
  std::vector<Request> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  bool stopping() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stop_;
  }

  void serve() {
    while (!stopping()) {
      struct pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      Request request;
      bool whole = readRequest(client, &request);
      if (whole) {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
        arrived_.notify_all();
      }
      if (whole && status_ == 0) {
        held_.push_back(client);
        continue;
      }
      std::string answer = "HTTP/1.1 " + std::to_string(status_) +
                           " Test\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)!send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      close(client);
    }
  }

  // The head and the body of Content-Length bytes; false when the peer
  // stopped before (or stayed silent for five seconds).
  static bool readRequest(int fd, Request* request) {
    std::string data;
    size_t need = std::string::npos;
    for (;;) {
      size_t end = data.find("\r\n\r\n");
      if (end != std::string::npos && need == std::string::npos) {
        request->head = data.substr(0, end + 2);
        need = end + 4 + contentLength(request->head);
      }
      if (need != std::string::npos && data.size() >= need) {
        request->body = data.substr(data.find("\r\n\r\n") + 4);
        return true;
      }
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) return false;
      char buffer[4096];
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      data.append(buffer, static_cast<size_t>(n));
    }
  }

  static size_t contentLength(const std::string& head) {
    const std::string key = "\r\nContent-Length: ";
    size_t at = head.find(key);
    return at == std::string::npos ? 0 : strtoul(head.c_str() + at + key.size(), nullptr, 10);
  }

  const int status_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::vector<int> held_;  // serving thread only, then the destructor

  std::mutex mutex_;
  std::condition_variable arrived_;
  // Guarded by mutex_.
  std::vector<Request> requests_;
  bool stop_ = false;
};

#endif  // QVL_NET_HTTP_POST_TEST_SERVER_H_
