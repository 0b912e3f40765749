// The steps of a configuration reload that run external tools.
class Config;
void recordSystem(Config& config);        // reload step 3: "/bin/uname -a", "/bin/rpm -q Quorvel", the internal cdrecord and mkisofs with "-version", output copied to the main log, results ignored
void checkExternalTools(Config& config);  // reload step 9: checkTool of each tool as the step lists; throws Exception* (message, detail = help)
void runFurtherChecks(Config& config);    // reload step 13: mkisofs test, cdrecord version test, cdrecord option test, writer detection + inquiry, prepareDevices, audio version tests; throws like step 9
