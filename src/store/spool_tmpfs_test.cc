// A full disk: the spool on a small tmpfs of its own, mounted in a private
// mount namespace of this test process (each test runs in a process of its
// own under ctest), so that nothing outside the test sees it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "store/store_test_support.h"

namespace fs = std::filesystem;

namespace {

bool writeText(const char* path, const std::string& text) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

// Enters a mount namespace of its own (with a user namespace when not
// root) once per process. Empty on success, else why not.
std::string enterMountNamespace() {
  static std::string why = [] {
    uid_t uid = geteuid();
    gid_t gid = getegid();
    if (unshare(uid == 0 ? CLONE_NEWNS : CLONE_NEWNS | CLONE_NEWUSER) != 0) {
      return std::string("no private mount namespace here: ") + strerror(errno);
    }
    if (uid != 0) {
      writeText("/proc/self/setgroups", "deny");
      writeText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
      writeText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    }
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return std::string("cannot make the mounts private: ") + strerror(errno);
    }
    return std::string();
  }();
  return why;
}

}  // namespace

class SpoolTmpfsTest : public SpoolTest {
 protected:
  // The spool becomes a tmpfs of kb KB. Empty on success, else why not
  // (the test is skipped then).
  std::string mountSpool(int kb) {
    std::string why = enterMountNamespace();
    if (!why.empty()) return why;
    std::string options = "size=" + std::to_string(kb) + "k,mode=0700";
    if (mount("tmpfs", spool.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      return std::string("cannot mount a tmpfs: ") + strerror(errno);
    }
    mounted_ = true;
    return "";
  }
  void TearDown() override {
    if (mounted_) umount2(spool.c_str(), MNT_DETACH);
    SpoolTest::TearDown();
  }

  bool mounted_ = false;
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
