// SPDX-License-Identifier: GPL-2.0-or-later
// The digests a session keeps of its data files: made from the bytes as
// they are stored, whatever their pieces, kept across a restart, and never
// left behind by a file that was overwritten or removed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include "core/exception.h"
#include "store/audio_test_support.h"
#include "store/session.h"
#include "store/store_test_support.h"

namespace {

class SessionDigestsTest : public SpoolTest {};

TEST_F(SessionDigestsTest, UploadsAreDigestedAndTheDigestsSurviveARestart) {
  auto session = open("u", "s");
  ASSERT_TRUE(session->keepDigests());
  std::string big(3 * 1024 * 1024 + 5, '\0');
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i * 7 + i / 1000);
  MemorySource first(big, 4000);
  session->putFile("/dir//./big.bin", static_cast<int64_t>(big.size()), 0644, 0, first);
  // The digest's worker wrote the file: all of it, in order.
  std::string dataTrack = session->items().at(0);
  EXPECT_TRUE(readFile(dataTrack + "/dir/big.bin") == big);
  // The same name again: only the last content counts.
  MemorySource old("old"), fresh("fresh");
  session->putFile("a.txt", 3, 0644, 0, old);
  session->putFileStart("a.txt");
  session->putFileContinue(fresh, 5);
  session->putFileContinue("!", 1);
  session->putFileEnd(0644, 0);
  MemorySource gone("gone");
  session->putFile("tmp/x/gone", 4, 0644, 0, gone);
  session->remove("tmp");
  session->putDummy("dummy", 100, 0644, 0, "///... 100 dummy *");
  session->close();

  Session again(nullptr, "u-s", (spool + "/u-s").c_str());
  EXPECT_TRUE(again.keepsDigests());
  std::map<std::string, std::string> expected = {
      {"a.txt", sha256Hex("fresh!")},
      {"dir/big.bin", sha256Hex(big)},
      {"dummy", sha256Hex("///... 100 dummy *" + std::string(82, '\0'))}};
  EXPECT_EQ(again.digests().all(), expected);
}

// A write that fails while the worker writes a digested file fails the
// upload with the store's message, the rest of the file's bytes are still
// taken from the stream, the file gets no digest, and the session goes on.
TEST_F(SessionDigestsTest, AFailedWriteFailsTheUploadAndLeavesNoDigest) {
  auto session = open("u", "s");
  ASSERT_TRUE(session->keepDigests());
  std::string big(6 * 1024 * 1024, 'b');
  MemorySource data(big, 65536);
  std::string message;
  {
    // Files of this process may not grow beyond 2 MiB for a while.
    struct sigaction ignore = {}, old;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old);
    struct rlimit limit, saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    limit = saved;
    limit.rlim_cur = 2 * 1024 * 1024;
    setrlimit(RLIMIT_FSIZE, &limit);
    try {
      session->putFile("big.bin", static_cast<int64_t>(big.size()), 0644, 0, data);
    } catch (Exception* e) {
      message = e->getMessage();
      delete e;
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &old, nullptr);
  }
  EXPECT_EQ(message, "file to big");
  EXPECT_EQ(data.consumed(), big.size());
  MemorySource small("small");
  session->putFile("small.txt", 5, 0644, 0, small);
  std::map<std::string, std::string> expected = {{"small.txt", sha256Hex("small")}};
  EXPECT_EQ(session->digests().all(), expected);
}

TEST_F(SessionDigestsTest, FilesStoredBeforeTheDigestsHaveNone) {
  auto session = open("u", "s");
  MemorySource data("x");
  session->putFile("early", 1, 0644, 0, data);
  EXPECT_FALSE(session->keepDigests());
  EXPECT_FALSE(session->keepDigests());
  EXPECT_TRUE(session->digests().all().empty());
  // A session that never kept digests leaves no digest file.
  auto plain = open("u", "t");
  plain->close();
  Session again(nullptr, "u-t", (spool + "/u-t").c_str());
  EXPECT_FALSE(again.keepsDigests());
}

}  // namespace
