// SPDX-License-Identifier: GPL-2.0-or-later
#include "verify/data_file.h"

#include <fcntl.h>
#include <linux/cdrom.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/errno_text.h"
#include "common/optical_node.h"
#include "common/privileges.h"
#include "verify/iso_volume.h"
#include "verify/verify_error.h"

namespace qvl::tools {
namespace {

// Opens with the program's raised rights only an optical drive's node; the
// node is examined through an O_PATH descriptor first so that nothing but
// that inode is opened with them.
int openForReading(const std::string& path) {
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  if (runsWithRaisedRights()) {
    UniqueFd node(open(path.c_str(), O_PATH | O_CLOEXEC));
    struct stat st {};
    if (node.valid() && fstat(node.get(), &st) == 0 && isOpticalDriveNode(st, kSysRoot)) {
      const std::string self = "/proc/self/fd/" + std::to_string(node.get());
      return open(self.c_str(), kFlags);
    }
  }
  CallerRights as_caller;
  return open(path.c_str(), kFlags);
}

}  // namespace

DataFile::DataFile(const std::string& path) : path_(path) {
  fd_.reset(openForReading(path));
  if (!fd_.valid()) throw VerifyError("cannot open " + path + ": " + errnoText(errno));
  // O_NONBLOCK only serves the open of a drive without a disc; reads block.
  fcntl(fd_.get(), F_SETFL, fcntl(fd_.get(), F_GETFL) & ~O_NONBLOCK);
  struct stat st {};
  if (fstat(fd_.get(), &st) != 0)
    throw VerifyError("cannot examine " + path + ": " + errnoText(errno));
  if (S_ISBLK(st.st_mode)) {
    block_device_ = true;
    if (ioctl(fd_.get(), BLKGETSIZE64, &size_) != 0) size_ = 0;
  } else if (S_ISREG(st.st_mode)) {
    size_ = static_cast<uint64_t>(st.st_size);
  } else {
    throw VerifyError(path + " is neither a plain file nor a block device");
  }
  posix_fadvise(fd_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
}

size_t DataFile::readAt(uint64_t offset, void* buffer, size_t length) const {
  size_t done = 0;
  while (done < length) {
    const ssize_t n = pread(fd_.get(), static_cast<char*>(buffer) + done, length - done,
                            static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw VerifyError("cannot read " + path_ + " at offset " + std::to_string(offset + done) +
                        ": " + errnoText(errno));
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

void DataFile::selectSpeed(int speed) const {
  if (!block_device_) return;
  // The drive may refuse (DVD drives often do): reading goes on at its pace.
  (void)ioctl(fd_.get(), CDROM_SELECT_SPEED, speed);
}

uint32_t DataFile::lastSessionStart() const {
  if (block_device_) {
    struct cdrom_multisession ms {};
    ms.addr_format = CDROM_LBA;
    // A drive that answers knows its sessions; reading past the written
    // area of a real disc would only fail.
    if (ioctl(fd_.get(), CDROMMULTISESSION, &ms) == 0)
      return ms.xa_flag && ms.addr.lba > 0 ? static_cast<uint32_t>(ms.addr.lba) : 0;
  }
  return findLastSession(*this);
}

}  // namespace qvl::tools
