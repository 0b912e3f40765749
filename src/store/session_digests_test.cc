// The digests a session keeps of its data files: made from the bytes as
// they are stored, whatever their pieces, kept across a restart, and never
// left behind by a file that was overwritten or removed.
#include <gtest/gtest.h>

#include "core/sha256.h"
#include "store/audio_test_support.h"
#include "store/session.h"
#include "store/store_test_support.h"

namespace {

std::string digestOf(const std::string& data) {
  Sha256 sha;
  sha.update(data.data(), data.size());
  char hex[Sha256::kHexSize];
  sha.finishHex(hex);
  return hex;
}

class SessionDigestsTest : public SpoolTest {};

TEST_F(SessionDigestsTest, UploadsAreDigestedAndTheDigestsSurviveARestart) {
  auto session = open("u", "s");
  ASSERT_TRUE(session->keepDigests());
  std::string big(3 * 1024 * 1024 + 5, '\0');
  for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i * 7 + i / 1000);
  MemorySource first(big, 4000);
  session->putFile("/dir//./big.bin", static_cast<int64_t>(big.size()), 0644, 0, first);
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
      {"a.txt", digestOf("fresh!")},
      {"dir/big.bin", digestOf(big)},
      {"dummy", digestOf("///... 100 dummy *" + std::string(82, '\0'))}};
  EXPECT_EQ(again.digests().all(), expected);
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
