#include <cstdio>

#include "core/version.h"

int main(int argc, char** argv) {
  (void)argc;
  printf("%s%s %s\n", kProgramName, kProgramEdition, kProgramVersion);
  printf("Usage: %s [options]\n", argv[0]);
  return 0;
}
