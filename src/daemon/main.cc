// The program's entry: one executable plays three roles, chosen by the name
// it was started under. Names ending in "QVLpasswd" and "QVLuseradd" run
// the account tools; any other name is the daemon.
#include <cstdio>
#include <cstring>

#include "core/string.h"
#include "core/version.h"
#include "protocol/account_tools.h"

namespace {

void printUsage(const char* name) {
  printf("%s%s %s\n", kProgramName, kProgramEdition, kProgramVersion);
  printf("Usage: %s [options]\n", name);
  printf("\t--config=FILE\tthe configuration file to use\n");
  printf("\t--fg\t\tdo not go to the background\n");
  printf("\t--stdout\twrite the log to stdout\n");
  printf("\n");
}

// The daemon role. Until the daemon is assembled it only reads its options
// and shows the version and usage.
int runDaemon(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    const char* arg = argv[i];
    if (strncmp(arg, "--config=", 9) == 0 || strcmp(arg, "--fg") == 0 ||
        strcmp(arg, "--stdout") == 0) {
      continue;
    }
    break;
  }
  printUsage(argv[0]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  String name(argc > 0 ? argv[0] : "QVLserver");
  if (name.endsWith("QVLpasswd")) return runPasswordTool(argc, argv);
  if (name.endsWith("QVLuseradd")) return runAddUserTool(argc, argv);
  return runDaemon(argc, argv);
}
