// SPDX-License-Identifier: GPL-2.0-or-later
// The writer queues under load, in one process with the real clock and
// the real one-second poll:
//  - 200 jobs wait for one busy writer; the CPU time of their connection
//    threads per minute of waiting (target: under 1% of a core, that is
//    under 0.6 CPU seconds per minute);
//  - the time from a writer becoming free to the next job holding it
//    (target: under 1.5 s).
// Every job runs on a real connection object over a socketpair whose
// client end one reader thread drains. Prints figures only.
//
// Usage: queue_bench [waiting jobs] [seconds of waiting] [hand-overs]
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "core/exception.h"
#include "engine/burn_job.h"
#include "log/log.h"
#include "protocol/server_pro.h"
#include "writers/writer_queues.h"
#include "writers/writer_state.h"

namespace {

using Clock = std::chrono::steady_clock;

// CPU seconds used so far by a running thread.
double cpuSecondsOf(std::thread& thread) {
  clockid_t clock;
  struct timespec ts;
  if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0) return 0;
  if (clock_gettime(clock, &ts) != 0) return 0;
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The client ends of the connections, drained by one thread.
class Drain {
 public:
  ~Drain() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    for (int fd : fds_) close(fd);
  }
  void add(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    fds_.push_back(fd);
    live_.push_back(true);
  }
  // The clients go away: the waiting jobs end.
  void hangUp() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : fds_) shutdown(fd, SHUT_RDWR);
  }
  void start() {
    thread_ = std::thread([this] {
      char buffer[65536];
      while (!stop_) {
        std::vector<struct pollfd> p;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          for (size_t i = 0; i < fds_.size(); i++) {
            if (live_[i]) p.push_back({fds_[i], POLLIN, 0});
          }
        }
        if (::poll(p.data(), p.size(), 100) <= 0) continue;
        for (auto& e : p) {
          if (e.revents == 0 || read(e.fd, buffer, sizeof buffer) > 0) continue;
          std::lock_guard<std::mutex> lock(mutex_);
          for (size_t i = 0; i < fds_.size(); i++) {
            if (fds_[i] == e.fd) live_[i] = false;
          }
        }
      }
    });
  }

 private:
  std::mutex mutex_;
  std::vector<int> fds_;
  std::vector<bool> live_;  // the client end has not seen the end yet
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// One job on its own connection thread. Its copy holds the writer until
// release is set and records when it got the writer.
class BenchJob {
 public:
  BenchJob(Drain& drain, std::atomic<bool>& release) : release_(release) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) abort();
    drain.add(fds[1]);
    thread_ = std::thread([this, fd = fds[0]] {
      {
        ServerPro server(fd);
        try {
          BurnJob job(server, [this](BurnJob& j, int) {
            while (j.takeCopy()) {
              gotWriter_ = Clock::now();
              holding_ = true;
              while (!release_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            freedAt_ = Clock::now();
          });
          job.run();
        } catch (Exception* e) {
          // The clients of the waiting jobs hang up at the end.
          delete e;
        }
      }
      close(fd);
    });
  }
  ~BenchJob() { join(); }
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  bool holding() const { return holding_.load(); }
  double cpuSeconds() { return cpuSecondsOf(thread_); }
  Clock::time_point gotWriter() const { return gotWriter_; }
  // About when the writer was given back (the share's end follows at once).
  Clock::time_point freedAt() const { return freedAt_; }

 private:
  std::atomic<bool>& release_;
  std::atomic<bool> holding_{false};
  Clock::time_point gotWriter_;
  Clock::time_point freedAt_;
  std::thread thread_;
};

void configure(const std::string& dir) {
  Config* c = Config::get();
  c->setPaths(dir.c_str(), (dir + "/config").c_str());
  c->createItems();
  c->setFileValue("logDir", dir.c_str());
  c->activateFileValues();
  Log& log = Log::get();
  log.setFilter(1, "", false);
  log.setLogDir(dir.c_str());
  log.open(false);
  WriterInfo w;
  w.device.assign("0,0,0");
  w.description.assign("QVL VCD-RW 1.00");
  w.speeds[WriterInfo::kCDR] = 8;
  c->getWriters().publish({w}, 8, true, "");
  WriterQueues::rebuild();
}

}  // namespace

int main(int argc, char** argv) {
  int waiting = argc > 1 ? atoi(argv[1]) : 200;
  int seconds = argc > 2 ? atoi(argv[2]) : 20;
  int handOvers = argc > 3 ? atoi(argv[3]) : 5;
  std::string dir = (std::filesystem::temp_directory_path() / "qvl-queue-bench-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) return 1;
  configure(dir);
  Drain drain;
  drain.start();

  // The CPU time of jobs that only wait.
  std::atomic<bool> releaseHolder{false};
  std::atomic<bool> releaseWaiting{false};
  BenchJob holder(drain, releaseHolder);
  while (!holder.holding()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::vector<std::unique_ptr<BenchJob>> jobs;
  // Clients arrive one by one, not all in the same millisecond: their
  // one-second polls are spread over the second as in a real day.
  for (int i = 0; i < waiting; i++) {
    jobs.push_back(std::make_unique<BenchJob>(drain, releaseWaiting));
    std::this_thread::sleep_for(std::chrono::microseconds(1000000 / waiting));
  }
  // Every job has started its wait.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  double cpuBefore = 0;
  for (auto& j : jobs) cpuBefore += j->cpuSeconds();
  auto began = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  double cpu = -cpuBefore;
  for (auto& j : jobs) cpu += j->cpuSeconds();
  double waited = std::chrono::duration<double>(Clock::now() - began).count();
  drain.hangUp();
  for (auto& j : jobs) j->join();
  releaseHolder = true;
  holder.join();
  double perMinute = cpu / waited * 60;
  printf("waiting jobs: %d, waited %.1f s\n", waiting, waited);
  printf(
      "CPU of the waiting connection threads: %.3f s per minute = %.2f%% of a core "
      "(target under 1%%: ratio to target %.2f)\n",
      perMinute, perMinute / 60 * 100, (perMinute / 60 * 100) / 1.0);

  // Hand-over: a writer becomes free while one job waits for it.
  double total = 0, worst = 0;
  for (int i = 0; i < handOvers; i++) {
    std::atomic<bool> releaseFirst{false}, releaseSecond{true};
    BenchJob first(drain, releaseFirst);
    while (!first.holding()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    BenchJob second(drain, releaseSecond);
    // Let the second job settle into its poll at a random phase.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500 + 173 * i));
    releaseFirst = true;
    first.join();
    second.join();
    double s = std::chrono::duration<double>(second.gotWriter() - first.freedAt()).count();
    total += s;
    if (s > worst) worst = s;
  }
  double mean = handOvers > 0 ? total / handOvers : 0;
  printf(
      "writer free -> next job holds it: mean %.3f s, worst %.3f s over %d "
      "(target under 1.5 s: ratio to target %.2f)\n",
      mean, worst, handOvers, mean / 1.5);
  std::filesystem::remove_all(dir);
  return 0;
}
