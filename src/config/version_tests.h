// SPDX-License-Identifier: GPL-2.0-or-later
// The version tests of the external tools: each runs the tool once
// (ToolRun: bounded, output copied to the main log), records what it
// learns in the Config's ToolVersions (or, for the cdrecord options, in an
// item's file value) and throws Exception* with the message and help text
// (detail) of the set-up problem it found. They run in the reload thread.
#ifndef QVL_CONFIG_VERSION_TESTS_H_
#define QVL_CONFIG_VERSION_TESTS_H_

class Config;

// cdrecord "-version": a first line of two words (cdrecordVersion), no
// resmgr patch (without simulation), no DVD variant unless
// tryPatchedCdrecord, exit status 0. Throws "Cannot run cdrecord", "Cannot
// get version of cdrecord", "no original cdrecord", "Error running
// \"cdrecord -version\"" or what checkForResMgrPatch throws.
void testCdrecordVersion(Config& config);
// cdrecord "-help": when it names "gracetime=#", the file value of the
// item gracetime becomes 2. Never fails on the tool's output.
void testCdrecordOptions(Config& config);
// growisofs "-version": version 5.10 or later (growisofsVersion). Throws
// "Cannot run growisofs (" path ")", "Unexpected output of \"growisofs
// -version\"" or "growisofs " major "." minor " is to old".
void testGrowisofsVersion(Config& config);
// mkisofs "-version": the first line not about ".mkisofsrc" gives
// mkisofsVersion, and mkisofsUTF8 when it names "UTF-8". A second run
// sizes an image of /dev/null with "-input-charset utf-8": a tool that
// accepts it reads names in the charset it is told, so it handles UTF-8
// too (mkisofsInputCharset and mkisofsUTF8). Throws "Cannot run mkisofs",
// "Error running mkisofs -version" or "Cannot get the version of mkisofs";
// the second run never fails the check.
void testMkisofs(Config& config);
// The audio decoders: a run without output (or one that had to be
// stopped) throws "Cannot run <tool> (" path ")"; the version is taken
// from every line that matches the tool's pattern, the last one winning.
void testMpg123Version(Config& config);
void testOgg123Version(Config& config);
void testSoxVersion(Config& config);

#endif  // QVL_CONFIG_VERSION_TESTS_H_
