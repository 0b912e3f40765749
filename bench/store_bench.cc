// SPDX-License-Identifier: GPL-2.0-or-later
// The upload path of the spool store (Session::putFile: the limit check,
// the session's chunks, the store's write with its space check) against a
// raw copy of the same bytes into a file of the same directory in write
// calls of 1 MiB, in the same run. Rounds alternate; the best of each side
// counts. Prints both rates and the ratio store / raw (the target is 0.9
// or more). Arguments are ignored (scripts/bench passes benchmark flags).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "config/config.h"
#include "core/byte_source.h"
#include "core/exception.h"
#include "store/session.h"
#include "store/store.h"

namespace {

constexpr int kRounds = 7;
constexpr int64_t kBytes = 128LL << 20;  // per round
constexpr int kRawPiece = 1 << 20;       // bytes per write of the raw copy

// kBytes of a repeating pattern, handed out as the client's stream would.
class PatternSource : public ByteSource {
 public:
  explicit PatternSource(const std::string& pattern) : pattern_(pattern) {}
  int read(char* data, int n) override {
    int count = static_cast<int>(std::min<int64_t>(n, kBytes - done_));
    for (int i = 0; i < count;) {
      size_t at = static_cast<size_t>((done_ + i) % static_cast<int64_t>(pattern_.size()));
      int piece = std::min(count - i, static_cast<int>(pattern_.size() - at));
      memcpy(data + i, pattern_.data() + at, static_cast<size_t>(piece));
      i += piece;
    }
    done_ += count;
    return count;
  }

 private:
  const std::string& pattern_;
  int64_t done_ = 0;
};

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double rawRound(const std::string& path, const std::string& pattern) {
  // A new file, as the upload gets one.
  unlink(path.c_str());
  auto start = std::chrono::steady_clock::now();
  PatternSource in(pattern);
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::unique_ptr<char[]> chunk(new char[kRawPiece]);
  for (int n; (n = in.read(chunk.get(), kRawPiece)) > 0;) {
    if (write(fd, chunk.get(), static_cast<size_t>(n)) != n) break;
  }
  close(fd);
  return seconds(start);
}

double storeRound(Session& session, const std::string& pattern) {
  auto start = std::chrono::steady_clock::now();
  PatternSource in(pattern);
  session.putFile("upload", kBytes, 0644, 0, in);
  return seconds(start);
}

}  // namespace

int main() {
  std::string dir = (std::filesystem::temp_directory_path() / "qvl-store-bench").string();
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir + "/spool");
  Config* config = Config::get();
  config->createItems();
  config->setFileValue("spoolDir", (dir + "/spool").c_str());
  config->setFileValue("maxMBytesPerSession", "100000");
  config->setFileValue("maxMBytesInSpoolDir", "100000");
  config->activateFileValues();
  std::string pattern(65537, '\0');
  for (size_t i = 0; i < pattern.size(); i++) pattern[i] = static_cast<char>(i * 131 + 7);
  double raw = 1e9;
  double stored = 1e9;
  try {
    Store::rebuild();
    if (Store::get() == nullptr) throw new Exception("no store");
    for (int round = 0; round < kRounds; round++) {
      // A new session each round keeps the counts within the limits.
      Session session(nullptr, "bench-upload", (dir + "/spool/bench-upload").c_str());
      raw = std::min(raw, rawRound(dir + "/raw", pattern));
      stored = std::min(stored, storeRound(session, pattern));
      session.close();
      Store::get()->removeDirectory("bench-upload");
    }
  } catch (Exception* e) {
    fprintf(stderr, "store_bench: %s\n", e->getMessage());
    delete e;
    return 1;
  }
  std::filesystem::remove_all(dir);
  double mb = static_cast<double>(kBytes) / (1 << 20);
  printf("raw copy        %8.1f MB/s\n", mb / raw);
  printf("store upload    %8.1f MB/s\n", mb / stored);
  printf("ratio store/raw %8.2f (target >= 0.90)\n", raw / stored);
  return 0;
}
