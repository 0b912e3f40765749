// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers of the engine tests: an Env whose sleeps and client waits are
// short (and whose clock may jump by the time they stand for), an Env that
// acts at the first wait and counts the time waited after it, a writer
// list of virtual drives put into effect with its queues, and a
// connection whose own thread runs one job and answers it like the
// command loop does. Header only, for test programs.
#ifndef QVL_WRITERS_QUEUE_TEST_SUPPORT_H_
#define QVL_WRITERS_QUEUE_TEST_SUPPORT_H_

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config/config.h"
#include "core/env.h"
#include "protocol/protocol_test_support.h"
#include "writers/writer_queues.h"
#include "writers/writer_state.h"

// Every sleep and every poll takes a divisor-th of its time (at least a
// millisecond, so that waiting threads do not spin). With jumpClock the
// clocks advance by the whole time a sleep or an expired poll stood for:
// ten minutes of polling pass in a moment.
class ShortWaitEnv : public Env {
 public:
  explicit ShortWaitEnv(bool jumpClock = false, int divisor = 100)
      : jumpClock_(jumpClock), divisor_(divisor) {
    previous_ = Env::set(this);
  }
  ~ShortWaitEnv() override { Env::set(previous_); }

  time_t now() override { return Env::now() + static_cast<time_t>(offsetMs_.load() / 1000); }
  int64_t monotonicMillis() override { return Env::monotonicMillis() + offsetMs_.load(); }
  void sleepMillis(int ms) override {
    Env::sleepMillis(shortened(ms));
    advance(ms);
  }
  int poll(struct pollfd* fds, int count, int timeoutMs) override {
    if (timeoutMs < 0) return Env::poll(fds, count, timeoutMs);
    int r = Env::poll(fds, count, shortened(timeoutMs));
    if (r == 0) advance(timeoutMs);
    return r;
  }

 private:
  int shortened(int ms) const { return ms <= 0 ? 0 : (ms / divisor_ > 0 ? ms / divisor_ : 1); }
  void advance(int ms) {
    if (jumpClock_ && ms > 0) offsetMs_ += ms;
  }

  bool jumpClock_;
  int divisor_;
  std::atomic<int64_t> offsetMs_{0};
  Env* previous_;
};

// An Env whose waits take no time and stand for their whole length on the
// clocks. The first wait for a client line (a poll with a time-out) runs
// action first, in the waiting thread: what happens while a job waits (a
// disc put in, a writer freed). From then on the time the job waits is
// counted (waitedSinceMs).
class FirstWaitEnv : public Env {
 public:
  explicit FirstWaitEnv(std::function<void()> action)
      : action_(std::move(action)), previous_(Env::set(this)) {}
  ~FirstWaitEnv() override { Env::set(previous_); }
  time_t now() override { return Env::now() + static_cast<time_t>(aheadMs_.load() / 1000); }
  int64_t monotonicMillis() override { return Env::monotonicMillis() + aheadMs_.load(); }
  void sleepMillis(int ms) override { pass(ms); }
  int poll(struct pollfd* fds, int count, int timeoutMs) override {
    if (timeoutMs <= 0) return Env::poll(fds, count, timeoutMs);
    if (!acted_.exchange(true)) action_();
    int r = Env::poll(fds, count, 0);
    if (r == 0) pass(timeoutMs);
    return r;
  }
  // Milliseconds waited since the action.
  int64_t waitedSinceMs() const { return waitedMs_.load(); }

 private:
  void pass(int ms) {
    if (ms <= 0) return;
    aheadMs_ += ms;
    if (acted_.load()) waitedMs_ += ms;
  }
  std::function<void()> action_;
  Env* previous_;
  std::atomic<bool> acted_{false};
  std::atomic<int64_t> aheadMs_{0};
  std::atomic<int64_t> waitedMs_{0};
};

// A virtual CD (or DVD) writer, drive number n (1-based), as writer
// detection describes it: CD 16x, CD-R 8x, CD-RW 4x, and 2x for the DVD
// media of a DVD writer.
inline WriterInfo virtualWriter(int n, bool dvd, const std::string& spoolDir) {
  WriterInfo w;
  w.device.assign(("0," + std::to_string(n - 1) + ",0").c_str());
  w.configKey.assign(dvd ? "device.QVLVDVD-RW" : "device.QVLVCD-RW");
  w.rawDevice.assign(("/dev/sr" + std::to_string(n - 1)).c_str());
  w.imageFile.assign((spoolDir + "/cdimage" + std::to_string(n - 1) + ".iso").c_str());
  w.description.assign(dvd ? "QVL VDVD-RW 1.00" : "QVL VCD-RW 1.00");
  w.mediaList.assign(dvd ? "CD-R, CD-RW, DVD-R, DVD-RW, DVD+R, DVD+RW" : "CD-R, CD-RW");
  int cd[WriterInfo::kMediumCount] = {16, 8, 4};
  int both[WriterInfo::kMediumCount] = {16, 8, 4, 0, 2, 2, 2, 2};
  for (int m = 0; m < WriterInfo::kMediumCount; m++) w.speeds[m] = dvd ? both[m] : cd[m];
  return w;
}

// Puts writers into the configuration's writer list, rebuilds the writer
// queues and frees every writer record.
inline void useWriters(const std::vector<WriterInfo>& writers) {
  Config::get()->getWriters().publish(writers, 16, true, "");
  WriterQueues::rebuild();
  for (int i = 0; i < kMaxWriters; i++) writerStates()[i].reset();
}

// A connection whose own thread runs job as if the client had sent a job
// command: an exception becomes its ERR reply, a return is answered with
// OK "cdrecord success" (the job itself may have answered already).
class JobConnection {
 public:
  using Job = std::function<void(Server&)>;
  // Longest wait of the client for a line (milliseconds).
  static constexpr int kJobLineWaitMs = 120000;

  explicit JobConnection(Job job, TestConnection::Hook setup = {}) {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    serverFd_ = fds[0];
    client_ = std::make_unique<TestClient>(fds[1]);
    // A job works through many tool runs before it answers.
    client_->setLineWaitMs(kJobLineWaitMs);
    thread_ = std::thread([this, job, setup] {
      {
        JobServer server(serverFd_);
        connectionNo_ = server.getConnectionNo();
        if (setup) setup(server);
        server.oweReply();
        try {
          job(server);
          server.sendOK("cdrecord success");
        } catch (Exception* e) {
          server.sendERRText(e->getMessage());
          delete e;
        }
      }
      close(serverFd_);
      done_ = true;
    });
    while (connectionNo_.load() < 0) std::this_thread::yield();
  }
  ~JobConnection() { join(); }

  TestClient& client() { return *client_; }
  int connectionNo() const { return connectionNo_.load(); }
  bool done() const { return done_.load(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }

  // Lines up to the first whose text starts with prefix (included);
  // stops at the final reply or the end.
  std::vector<std::string> readUntil(const std::string& prefix) {
    std::vector<std::string> lines;
    for (;;) {
      std::string line = client_->readLine();
      lines.push_back(line);
      if (line.rfind(prefix, 0) == 0 || line.rfind("OK ", 0) == 0 || line.rfind("ERR ", 0) == 0 ||
          line[0] == '<') {
        return lines;
      }
    }
  }

 private:
  // A connection that owes the reply of the job command.
  class JobServer : public ServerPro {
   public:
    using ServerPro::ServerPro;
    void oweReply() { openCommands_++; }
  };

  int serverFd_ = -1;
  std::atomic<int> connectionNo_{-1};
  std::atomic<bool> done_{false};
  std::unique_ptr<TestClient> client_;
  std::thread thread_;
};

// Lines of lines that start with prefix.
inline std::vector<std::string> linesStartingWith(const std::vector<std::string>& lines,
                                                  const std::string& prefix) {
  std::vector<std::string> found;
  for (const std::string& l : lines) {
    if (l.rfind(prefix, 0) == 0) found.push_back(l);
  }
  return found;
}

#endif  // QVL_WRITERS_QUEUE_TEST_SUPPORT_H_
