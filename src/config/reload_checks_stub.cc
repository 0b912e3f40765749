// Stand-ins for the tool checks until the process runner is in place: the
// reload runs without them.
#include "config/reload_checks.h"

void recordSystem(Config&) {}

void checkExternalTools(Config&) {}

void runFurtherChecks(Config&) {}
