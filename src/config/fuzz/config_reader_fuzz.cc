// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target: one input is read as the main and then as the root
// configuration file of a configuration with all built-in items, and put
// into effect. Any crash, sanitizer report or leak is a finding.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "config/config.h"
#include "core/exception.h"

namespace {

Config* fuzzConfig() {
  static Config* config = [] {
    Config* c = new Config();
    c->createItems();
    return c;
  }();
  return config;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Config* config = fuzzConfig();
  for (bool mainFile : {true, false}) {
    FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (f == nullptr) return 0;  // fmemopen refuses an empty buffer
    config->readStream(f, "fuzz", mainFile);
    fclose(f);
  }
  config->activateFileValues();
  // Keep the record open for the errors of the next input.
  config->clearProblem();
  return 0;
}
