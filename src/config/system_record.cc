// SPDX-License-Identifier: GPL-2.0-or-later
// Reload step: the system the daemon runs on, written to the main log.
#include "config/config.h"
#include "config/reload_checks.h"
#include "config/tool_run.h"

void recordSystem(Config& config) {
  static const char* const kUname[] = {"-a", nullptr};
  static const char* const kPackage[] = {"-q", "Quorvel", nullptr};
  static const char* const kVersion[] = {"-version", nullptr};
  runToLog("/bin/uname", kUname);
  runToLog("/bin/rpm", kPackage);
  String cdrecord(config.getActiveValue("cdrecordInternalPath"));
  runToLog(cdrecord.cstr(), kVersion);
  String mkisofs(config.getActiveValue("mkisofsInternalPath"));
  runToLog(mkisofs.cstr(), kVersion);
}
