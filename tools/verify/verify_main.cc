// SPDX-License-Identifier: GPL-2.0-or-later
// QVLverify: compares a written disc with its source and reads the preparer
// text of a disc's session; see verify_command.h for the command line.
#include <sys/stat.h>

#include <cstdio>

#include "common/privileges.h"
#include "verify/verify_command.h"

namespace {

// Drives are named by their block device; a plain file stands for a disc too.
class DeviceFiles : public qvl::tools::DriveFiles {
 public:
  std::string discFile(const std::string& device) const override { return device; }
  bool isDrive(const std::string& source) const override {
    qvl::tools::CallerRights as_caller;
    struct stat st {};
    return stat(source.c_str(), &st) == 0 && S_ISBLK(st.st_mode);
  }
};

}  // namespace

int main(int argc, char** argv) {
  qvl::tools::cleanEnvironment();
  return qvl::tools::runVerifyCommand(argc, argv, DeviceFiles(), stdout);
}
