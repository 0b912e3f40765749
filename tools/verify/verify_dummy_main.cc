// SPDX-License-Identifier: GPL-2.0-or-later
// QVLverify-dummy: QVLverify for the simulation mode. It is called exactly
// like QVLverify, but a writer's device path names a virtual drive, whose
// disc file qvl-vdrive (beside this program) tells.
#include <cerrno>
#include <cstdio>

#include "common/privileges.h"
#include "verify/vdrive_lookup.h"
#include "verify/verify_command.h"
#include "verify/verify_error.h"

namespace {

constexpr int kVdriveTimeoutMs = 10000;

class VirtualDriveFiles : public qvl::tools::DriveFiles {
 public:
  explicit VirtualDriveFiles(std::string tool) : tool_(std::move(tool)) {}

  std::string discFile(const std::string& device) const override {
    const auto drive = qvl::tools::virtualDriveNumber(device);
    if (!drive) throw qvl::tools::VerifyError(device + " is not a writer's device path");
    return qvl::tools::virtualDiscFile(tool_, *drive, kVdriveTimeoutMs);
  }
  bool isDrive(const std::string& source) const override {
    return qvl::tools::virtualDriveNumber(source).has_value();
  }

 private:
  std::string tool_;
};

}  // namespace

int main(int argc, char** argv) {
  // Virtual discs are plain files of the daemon's user: no rights needed.
  // Once they are gone, the caller's environment is the caller's business,
  // and qvl-vdrive gets it as the daemon passed it.
  if (qvl::tools::runsWithRaisedRights() && !qvl::tools::dropRightsForGood()) {
    std::printf("error: cannot give up root rights\n");
    return qvl::tools::kExitFailed;
  }
  std::string tool;
  try {
    tool = qvl::tools::ownDirectory() + "/qvl-vdrive";
  } catch (const qvl::tools::VerifyError& e) {
    std::printf("error: %s\n", e.what());
    return qvl::tools::kExitFailed;
  }
  return qvl::tools::runVerifyCommand(argc, argv, VirtualDriveFiles(tool), stdout);
}
