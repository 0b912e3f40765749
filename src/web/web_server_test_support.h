// SPDX-License-Identifier: GPL-2.0-or-later
// A real web server for the tests: a ServerSocket on a free loopback port,
// an accept thread and one thread per connection that serves it as the
// daemon's connection thread does (a peer that speaks is a browser; no
// wait for silent peers), with the configuration pointed at a scratch
// installation: document directory, configuration directory with its
// password and mime.types, and the daemon log, all in one TempDir.
#ifndef QVL_WEB_WEB_SERVER_TEST_SUPPORT_H_
#define QVL_WEB_WEB_SERVER_TEST_SUPPORT_H_

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "core/exception.h"
#include "log/log.h"
#include "net/server_socket.h"
#include "web/http_response.h"
#include "web/http_server.h"
#include "web/jnlp_arguments.h"
#include "web/mime_table.h"
#include "web/web_test_support.h"

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Counts the reloads the configuration post asks for.
inline std::atomic<int> g_reloadRequests{0};
inline bool countReload() {
  g_reloadRequests++;
  return true;
}

class TestWebServer {
 public:
  // maxRequests: what each connection may carry (web/http_server.h).
  explicit TestWebServer(int maxRequests = 1) : maxRequests_(maxRequests), server_(0) {
    struct sockaddr_in a = {};
    socklen_t length = sizeof a;
    getsockname(server_.getFd(), reinterpret_cast<struct sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~TestWebServer() {
    stopping_ = true;
    shutdown(server_.getFd(), SHUT_RDWR);
    acceptor_.join();
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::thread& t : connections_) t.join();
  }
  TestWebServer(const TestWebServer&) = delete;
  TestWebServer& operator=(const TestWebServer&) = delete;

  int port() const { return port_; }
  // Waits (bounded) until every accepted connection has been served to its
  // end: the access line and the editor reset come after the answer.
  // Connections from now on are served as if a relay had carried them
  // from peer, encrypted or not (empty peer: as they come).
  void setRelayedPeer(const std::string& peer, bool encrypted) {
    std::lock_guard<std::mutex> lock(mutex_);
    relayedPeer_ = peer;
    relayedEncrypted_ = encrypted;
  }

  void waitIdle() {
    for (int i = 0; i < 1000 && active_.load() > 0; i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Messages of the exceptions that ended connections, in order.
  std::vector<std::string> errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }

 private:
  void acceptLoop() {
    for (;;) {
      Socket* socket = nullptr;
      try {
        socket = server_.accept();
      } catch (Exception* e) {
        delete e;
        if (stopping_) return;
        continue;
      }
      std::lock_guard<std::mutex> lock(mutex_);
      active_++;
      connections_.emplace_back([this, socket] { serve(socket); });
    }
  }
  void serve(Socket* socket) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!relayedPeer_.empty()) socket->setRelayedPeer(relayedPeer_.c_str(), relayedEncrypted_);
    }
    try {
      if (socket->getInputStream()->available(10000)) {
        HTTPServer server(socket, maxRequests_);
        server.run();
      }
    } catch (Exception* e) {
      std::lock_guard<std::mutex> lock(mutex_);
      errors_.push_back(e->getMessage());
      delete e;
    }
    delete socket;
    active_--;
  }

  const int maxRequests_;
  ServerSocket server_;
  std::atomic<int> active_{0};  // connections accepted and not yet served
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> connections_;  // guarded by mutex_
  std::vector<std::string> errors_;       // guarded by mutex_
  std::string relayedPeer_;               // guarded by mutex_
  bool relayedEncrypted_ = false;         // guarded by mutex_
};

// The scratch installation and the server on it.
class WebServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(dir_, "conf/password", "secret\n");
    writeFile(dir_, "conf/config", "# The test configuration\nportNo=12411\n#logLevel=1\n");
    writeFile(dir_, "conf/mime.types", "# comment\nimage/png\t\tpng\napplication/x-qvl  qvl qv2\n");
    writeFile(dir_, "http/index.html", "<html><body>main index</body></html>\n");
    // Fragments that put back what they replace: pages come out as they
    // are unless a test says otherwise.
    writeFile(dir_, "http/head", "<head>");
    writeFile(dir_, "http/header", "<body>");
    writeFile(dir_, "http/footer", "</body>");
    Config* c = Config::get();
    c->setPaths(dir_.file("conf").c_str(), dir_.file("conf/config").c_str());
    c->createItems();
    c->readFile(dir_.file("conf/config").c_str(), true);
    c->setFileValue("httpDir", dir_.file("http/").c_str());
    c->setFileValue("logDir", dir_.path().c_str());
    c->activateFileValues();
    c->resetEditorValuesAndNotes();
    c->clearProblem();
    // The MIME table as the reload reads it.
    c->readMimeTypes();
    HTTPResponse::setMimeLookup(&configuredMimeType);
    HTTPServer::setReloadRequest(&countReload);
    g_reloadRequests = 0;
    clearJnlpArguments();
    Log& log = Log::get();
    log.setFilter(6, "", false);
    log.setLogDir(dir_.path().c_str());
    static bool opened = false;
    if (opened) {
      log.reopen();
    } else {
      log.open(false);
      opened = true;
    }
    server_ = std::make_unique<TestWebServer>();
  }
  void TearDown() override {
    stopServer();
    HTTPServer::setReloadRequest(nullptr);
    HTTPServer::setCommandHandOver(nullptr);
    HTTPServer::setFormBodyTimeoutMs(0);
    HTTPServer::setKeepAliveIdleMs(0);
    Log::get().setLogDir("");
    Log::get().reopen();
  }

  // A new server whose connections carry up to maxRequests requests, as
  // the daemon's do.
  void keepConnections(int maxRequests = HTTPServer::kMaxRequestsPerConnection) {
    stopServer();
    server_ = std::make_unique<TestWebServer>(maxRequests);
  }

  // Stops the server (joining its threads) and keeps the messages of the
  // exceptions that ended connections in server_errors_.
  void stopServer() {
    if (server_ == nullptr) return;
    server_errors_ = server_->errors();
    server_.reset();
  }

  std::string url(const std::string& target) const {
    return "http://127.0.0.1:" + std::to_string(server_->port()) + target;
  }
  std::string http(const std::string& name) const { return dir_.file("http/" + name); }
  // The log once every connection so far has been served to its end.
  std::string logText() {
    if (server_ != nullptr) server_->waitIdle();
    return slurp(dir_.file("log"));
  }

  // Sends request on a new connection, then ends the sending side unless
  // keepOpen; returns everything the server sent until it closed.
  std::string exchange(const std::string& request, bool keepOpen = false) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(server_->port()));
    EXPECT_EQ(connect(fd, reinterpret_cast<struct sockaddr*>(&a), sizeof a), 0);
    std::thread sender([&] {
      size_t done = 0;
      while (done < request.size()) {
        ssize_t n = ::send(fd, request.data() + done, request.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      if (!keepOpen) shutdown(fd, SHUT_WR);
    });
    std::string all;
    char block[65536];
    for (;;) {
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 30000) != 1) break;
      ssize_t n = ::read(fd, block, sizeof block);
      if (n <= 0) break;
      all.append(block, static_cast<size_t>(n));
    }
    sender.join();
    close(fd);
    return all;
  }

  // Runs curl with args; returns its exit status, the head in *head and the
  // body in *body.
  int curl(std::vector<std::string> args, std::string* head = nullptr,
           std::string* body = nullptr) {
    std::string headFile = dir_.file("curl.head");
    std::string bodyFile = dir_.file("curl.body");
    unlink(headFile.c_str());
    unlink(bodyFile.c_str());
    args.insert(args.begin(), {"curl", "--silent", "--show-error", "--max-time", "30", "--output",
                               bodyFile, "--dump-header", headFile});
    int status = run(args);
    if (server_ != nullptr) server_->waitIdle();
    if (head != nullptr) *head = slurp(headFile);
    if (body != nullptr) *body = slurp(bodyFile);
    return status;
  }

  // Runs a program with args (no shell), its standard output into the
  // file output when given; returns its exit status.
  static int run(std::vector<std::string> args, const std::string& output = "") {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      if (!output.empty()) {
        // Standard output to the file, the program's chatter beside it.
        FILE* out = freopen(output.c_str(), "w", stdout);
        FILE* err = freopen((output + ".stderr").c_str(), "w", stderr);
        (void)out;
        (void)err;
      }
      execvp(argv[0], argv.data());
      _exit(127);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  TempDir dir_;
  std::unique_ptr<TestWebServer> server_;
  std::vector<std::string> server_errors_;
};

#endif  // QVL_WEB_WEB_SERVER_TEST_SUPPORT_H_
