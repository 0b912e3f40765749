// SPDX-License-Identifier: GPL-2.0-or-later
// The program's entry: one executable plays three roles, chosen by the name
// it was started under. Names ending in "QVLpasswd" and "QVLuseradd" run
// the account tools; any other name is the daemon.
#include "core/string.h"
#include "daemon/daemon.h"
#include "protocol/account_tools.h"

int main(int argc, char** argv) {
  String name(argc > 0 ? argv[0] : "QVLserver");
  if (name.endsWith("QVLpasswd")) return runPasswordTool(argc, argv);
  if (name.endsWith("QVLuseradd")) return runAddUserTool(argc, argv);
  return runDaemon(argc, argv);
}
