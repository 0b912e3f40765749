// SPDX-License-Identifier: GPL-2.0-or-later
// cdrecord-dummy: the recording program of the virtual drive set. It takes
// the command line of the real recording program and answers with its
// lines, acting on the virtual drive named by dev=.

#include <csignal>
#include <cstdio>
#include <string>

#include "cdrecord/operations.h"
#include "lib/device_address.h"
#include "lib/disc_writer.h"
#include "lib/say.h"
#include "lib/sim_error.h"

#ifndef QVL_VERSION
#define QVL_VERSION "2.6.8"
#endif

namespace qvl::sim {
namespace {

int dispatch(CdrecordContext& context) {
  const CdrecordOptions& options = context.options;
  if (options.load) return runLoad(context);
  if (options.prcap) return runPrcap(context);
  if (options.inquiry) return runInquiry(context);
  if (options.checkdrive) return runCheckdrive(context);
  if (options.atip) return runAtip(context);
  if (options.msinfo) return runMsinfo(context);
  if (options.toc) return runToc(context);
  if (!options.tracks.empty()) return runWrite(context);
  if (!options.blank.empty()) return runBlank(context);
  if (options.eject) return runEject(context);
  throw SimError("No tracks specified. Need at least one.");
}

int run(int argc, char** argv) {
  CdrecordContext context{DriveSet::fromEnvironment(), 0, parseCdrecordOptions(argc, argv)};
  const CdrecordOptions& options = context.options;
  if (options.version) {
    say("cdrecord-dummy " QVL_VERSION " (QVLserver virtual disc writer)\n");
    return 0;
  }
  if (options.help) {
    sayError("%s", kCdrecordUsage);
    return 0;
  }
  if (options.blank == "help") return runBlank(context);
  if (options.scanbus) return runScanbus(context.set);
  if (options.device.empty())
    throw SimError("No target found. Use dev= to name the CD/DVD-Recorder.");
  context.drive = driveFromAddress(options.device);
  if (context.drive == 0 || !context.set.exists(context.drive)) {
    sayProgramError("No such file or directory. Cannot open SCSI driver!\n");
    throw SimError("For possible targets try 'cdrecord-dummy -scanbus'.");
  }
  if (hangsAtOnce(context.set, context.drive)) hangForever();
  return dispatch(context);
}

}  // namespace
}  // namespace qvl::sim

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  // Error lines begin with argv[0]; run under the name cdrecord, the real
  // program calls itself wodim.
  std::string name = argc > 0 ? argv[0] : "cdrecord-dummy";
  bool cdrecord = name.size() >= 8 && name.compare(name.size() - 8, 8, "cdrecord") == 0;
  qvl::sim::setProgramName(cdrecord ? "wodim" : name.c_str());
  try {
    return qvl::sim::run(argc, argv);
  } catch (const qvl::sim::SimError& error) {
    qvl::sim::sayProgramError("%s\n", error.what());
    return qvl::sim::kCdrecordFailure;
  }
}
