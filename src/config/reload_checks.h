// SPDX-License-Identifier: GPL-2.0-or-later
// The checks of the configuration reload that run external programs: the
// record of the system in the log, the presence and rights of the external
// tools, and the tool tests with the writer detection. Config::reload calls
// them in its order, in the reloading thread, with no lock of the
// configuration held; they read and change the configuration through its
// own methods.
#ifndef QVL_CONFIG_RELOAD_CHECKS_H_
#define QVL_CONFIG_RELOAD_CHECKS_H_

class Config;

// Copies the output of uname, the package query and the internal tool
// copies' version texts into the log. Never throws; results are ignored.
void recordSystem(Config& config);

// Checks that every external tool the configuration needs exists and may be
// run with the rights it needs. Throws Exception* with the message and the
// help reference (detail) of the first failure.
void checkExternalTools(Config& config);

// The mkisofs test, the cdrecord version and option tests, the writer
// detection and inquiry, the device preparation and the audio version
// tests. Throws like checkExternalTools.
void runFurtherChecks(Config& config);

#endif  // QVL_CONFIG_RELOAD_CHECKS_H_
