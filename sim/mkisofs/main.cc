// SPDX-License-Identifier: GPL-2.0-or-later
// qvl-mkisofs: the mkisofs of simulation installations. The daemon names a
// writer's address (or its block device) after "-M" so that mkisofs imports
// the previous session from the disc; a virtual drive has no device to read,
// so this front end puts the file holding the disc's data in its place and
// runs Debian's genisoimage ($QVL_GENISOIMAGE, else /usr/bin/genisoimage)
// with all other arguments unchanged.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/device_address.h"
#include "lib/drive_set.h"
#include "lib/sim_env.h"
#include "lib/sim_error.h"

namespace qvl::sim {
namespace {

// The disc file of the virtual drive `address` names, or `address` itself.
std::string previousSession(const DriveSet& set, const std::string& address) {
  int drive = driveFromAddress(address);
  if (drive == 0 || !set.exists(drive)) return address;
  LockedDrive locked(set, drive);
  const DriveRecord& record = locked.record();
  if (!record.disc || record.trayOpen || record.disc->blank())
    throw SimError("no previous session in drive " + address);
  return set.dataFile(drive, record.disc->serial());
}

int run(int argc, char** argv) {
  const char* configured = std::getenv("QVL_GENISOIMAGE");
  std::string program =
      (configured != nullptr && *configured != '\0') ? configured : "/usr/bin/genisoimage";
  DriveSet set = DriveSet::fromEnvironment();
  std::vector<std::string> args = {program};
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    args.push_back(arg);
    if (arg == "-M" && i + 1 < argc) args.push_back(previousSession(set, argv[++i]));
  }
  std::vector<char*> vector;
  for (std::string& arg : args) vector.push_back(arg.data());
  vector.push_back(nullptr);
  ::execv(program.c_str(), vector.data());
  throw SimError("cannot run " + program + ": " + errnoText(errno));
}

}  // namespace
}  // namespace qvl::sim

int main(int argc, char** argv) {
  try {
    return qvl::sim::run(argc, argv);
  } catch (const qvl::sim::SimError& error) {
    std::fprintf(stderr, "qvl-mkisofs: %s\n", error.what());
    return 1;
  }
}
