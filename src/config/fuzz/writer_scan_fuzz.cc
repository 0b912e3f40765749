// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target: every line of one input is parsed as a bus scan line
// and as an inquiry line of writer detection. Any crash, sanitizer report
// or leak is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "config/writer_scan_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    ScannedDrive drive;
    if (parseScanLine(line.c_str(), drive) && drive.keyText.size() > drive.name.size()) {
      __builtin_trap();
    }
    std::string field;
    if (parseInquiryLine(line.c_str(), field) && !field.empty() && field.back() == ' ') {
      __builtin_trap();
    }
    start = end + 1;
  }
  return 0;
}
