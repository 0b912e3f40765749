// SPDX-License-Identifier: GPL-2.0-or-later
// QVLrootGate: the daemon's privileged helper, installed set-user-id root.
//   QVLrootGate -prepareDevice dev=PATH uid=N
//   QVLrootGate -listIDEDevices
// Every refusal is one line on standard error and exit status 1; wrong usage
// exits with 2.
#include <cstdio>
#include <iostream>
#include <string>

#include "common/optical_node.h"
#include "common/privileges.h"
#include "rootgate/root_gate.h"

namespace {

constexpr const char* kProgram = "QVLrootGate";

int usage() {
  std::fprintf(stderr, "%s: usage: %s -prepareDevice dev=PATH uid=N | -listIDEDevices\n", kProgram,
               kProgram);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  qvl::tools::cleanEnvironment();
  if (argc == 2 && std::string(argv[1]) == "-listIDEDevices") {
    qvl::tools::listIdeDevices("/proc", std::cout);
    std::cout.flush();
    return std::cout ? 0 : 1;
  }
  if (argc == 4 && std::string(argv[1]) == "-prepareDevice") {
    const std::string dev = argv[2];
    const std::string uid = argv[3];
    if (!dev.starts_with("dev=") || !uid.starts_with("uid=")) return usage();
    const std::string error =
        qvl::tools::prepareDevice(dev.substr(4), uid.substr(4), qvl::tools::kSysRoot);
    if (!error.empty()) {
      std::fprintf(stderr, "%s: refused: %s\n", kProgram, error.c_str());
      return 1;
    }
    return 0;
  }
  return usage();
}
