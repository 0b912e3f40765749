// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/sha256.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

// Compares Sha256's hex digests with known values and with the output of sha256sum. Both tests go
// through digest, which feeds one object piece by piece, so the buffering between calls is tested
// along with the hash; piece must not be 0, or its loop would not advance. A run covers only the
// block function that the build and the processor select.
std::string digest(const std::string& data, size_t piece) {
  Sha256 sha;
  for (size_t at = 0; at < data.size(); at += piece) {
    sha.update(data.data() + at, std::min(piece, data.size() - at));
  }
  char hex[Sha256::kHexSize];
  sha.finishHex(hex);
  return hex;
}

TEST(Sha256Test, KnownDigestsInPiecesOfAnySize) {
  const struct {
    std::string data;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlm"
       "nopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    for (size_t piece : {size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{100000}}) {
      // Skips only the long text, which would take a million calls.
      if (piece == 1 && c.data.size() > 1000) continue;
      EXPECT_EQ(digest(c.data, piece), c.hex) << c.data.size() << " bytes, pieces of " << piece;
    }
  }
}

// The lengths around the padding boundaries, against the system's tool.
TEST(Sha256Test, AgreesWithTheSystemTool) {
  char path[] = "/tmp/qvl_sha256_XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // The fixed seed gives the same bytes in every run.
  std::mt19937 random(7);
  // 119 and 120 repeat the limit of 55 and 56 one block later: 119 + 1 + 8 = 128.
  for (size_t length : {size_t{0}, size_t{55}, size_t{56}, size_t{63}, size_t{64}, size_t{119},
                        size_t{120}, size_t{4097}, size_t{1 << 20}}) {
    std::string data(length, '\0');
    for (char& c : data) c = static_cast<char>(random());
    FILE* out = fopen(path, "we");
    ASSERT_NE(out, nullptr);
    fwrite(data.data(), 1, data.size(), out);
    // Flushes the data, which must be in the file before the tool reads it.
    fclose(out);
    std::string command = std::string("sha256sum ") + path;
    FILE* tool = popen(command.c_str(), "r");
    ASSERT_NE(tool, nullptr);
    char line[256] = {};
    ASSERT_NE(fgets(line, sizeof line, tool), nullptr);
    pclose(tool);
    // The tool prints the 64 digits first; the file name behind them is cut off.
    EXPECT_EQ(digest(data, 1000), std::string(line, 64)) << length << " bytes";
  }
  unlink(path);
}

}  // namespace
