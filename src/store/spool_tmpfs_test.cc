// SPDX-License-Identifier: GPL-2.0-or-later
// A full disk: the spool on a small tmpfs of its own (a private mount
// namespace, core/mount_test_support.h).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "core/mount_test_support.h"
#include "store/store_test_support.h"

namespace fs = std::filesystem;

class SpoolTmpfsTest : public SpoolTest {
 protected:
  // The spool becomes a tmpfs of kb KB. Empty on success, else why not
  // (the test is skipped then).
  std::string mountSpool(int kb) {
    mount_ = std::make_unique<TmpfsMount>();
    return mount_->mount(spool, kb);
  }
  void TearDown() override {
    mount_.reset();
    SpoolTest::TearDown();
  }

  std::unique_ptr<TmpfsMount> mount_;
};

TEST_F(SpoolTmpfsTest, AFullDiskEvictsTheOldestInactiveSessionAndRetries) {
  if (std::string why = mountSpool(1024); !why.empty()) GTEST_SKIP() << why;
  plantSession("u-old", 0, 3000);
  plantSession("u-newer", 0, 1000);
  writeBytes(spool + "/u-old/track001/big", std::string(500 * 1024, 'o'));
  writeBytes(spool + "/u-newer/track001/big", std::string(300 * 1024, 'n'));
  // No reserve: only the file system's own refusal makes room.
  useSpool({"reservedMBytes=0"});
  auto session = open("u", "active");
  MemorySource data(std::string(400 * 1024, 'x'));
  session->putFile("f", 400 * 1024, 0644, 0, data);
  EXPECT_FALSE(fs::exists(spool + "/u-old"));
  EXPECT_TRUE(fs::exists(spool + "/u-newer"));
  EXPECT_EQ(fs::file_size(spool + "/u-active/track001/f"), 400u * 1024);
  // With the other session gone too and the disk still too small, the
  // upload fails and says why.
  MemorySource more(std::string(900 * 1024, 'y'));
  EXPECT_EQ(exceptionMessage([&] { session->putFile("g", 900 * 1024, 0644, 0, more); }),
            "out of disk space");
  EXPECT_FALSE(fs::exists(spool + "/u-newer"));
  EXPECT_EQ(more.consumed(), 900u * 1024);
}

// The same while the digest's worker writes the file of a manifest
// session: the eviction runs on that thread, and a file that finally does
// not fit gets no digest.
TEST_F(SpoolTmpfsTest, ADigestedUploadEvictsFromItsWorkerAndFailsCleanly) {
  if (std::string why = mountSpool(6144); !why.empty()) GTEST_SKIP() << why;
  plantSession("u-old", 0, 3000);
  plantSession("u-newer", 0, 1000);
  writeBytes(spool + "/u-old/track001/big", std::string(2560 * 1024, 'o'));
  writeBytes(spool + "/u-newer/track001/big", std::string(1536 * 1024, 'n'));
  useSpool({"reservedMBytes=0"});
  auto session = open("u", "active");
  ASSERT_TRUE(session->keepDigests());
  std::string bytes(3 * 1024 * 1024, '\0');
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = static_cast<char>(i % 251);
  MemorySource data(bytes, 65536);
  session->putFile("f", static_cast<int64_t>(bytes.size()), 0644, 0, data);
  EXPECT_FALSE(fs::exists(spool + "/u-old"));
  EXPECT_TRUE(fs::exists(spool + "/u-newer"));
  EXPECT_TRUE(readFile(spool + "/u-active/track001/f") == bytes);
  EXPECT_EQ(session->digests().all().count("f"), 1u);
  MemorySource more(std::string(5 * 1024 * 1024, 'y'), 65536);
  EXPECT_EQ(exceptionMessage([&] { session->putFile("g", 5 * 1024 * 1024, 0644, 0, more); }),
            "out of disk space");
  EXPECT_FALSE(fs::exists(spool + "/u-newer"));
  EXPECT_EQ(more.consumed(), 5u * 1024 * 1024);
  EXPECT_EQ(session->digests().all().count("g"), 0u);
}

TEST_F(SpoolTmpfsTest, TheReserveIsKeptFreeBeforeTheDiskIsFull) {
  if (std::string why = mountSpool(2048); !why.empty()) GTEST_SKIP() << why;
  plantSession("u-old", 0, 3000);
  writeBytes(spool + "/u-old/track001/big", std::string(700 * 1024, 'o'));
  useSpool({"reservedMBytes=1"});
  auto session = open("u", "active");
  MemorySource data(std::string(400 * 1024, 'x'));
  session->putFile("f", 400 * 1024, 0644, 0, data);
  // 700 + 400 KB would leave less than 1 MB free: the old session went
  // before the disk was full.
  EXPECT_FALSE(fs::exists(spool + "/u-old"));
}
