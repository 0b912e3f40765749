// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target: one input is cut into lines (at LF, CR and backspace,
// as the tool's output reader cuts them) and every line is parsed by the
// cdrecord output parser of one run, with the writer's disc record, and
// the parser's state is read after each line. Any crash, sanitizer report
// or leak is a finding; the parser's own exceptions are not.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cdtools/cdrecord.h"
#include "config/config.h"
#include "core/exception.h"
#include "writers/writer_state.h"

namespace {

void setUp() {
  static bool done = [] {
    Config* config = Config::get();
    config->createItems();
    WriterInfo writer;
    writer.device.assign("0,0,0");
    config->getWriters().publish({writer}, 1, false, "");
    return true;
  }();
  (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setUp();
  DiscInfo disc;
  Cdrecord parser(0, &disc);
  parser.setOverburn(size > 0 && data[0] == '!');
  std::string line;
  for (size_t i = 0; i <= size; i++) {
    char c = i < size ? static_cast<char>(data[i]) : '\n';
    if (c != '\n' && c != '\r' && c != '\b' && c != '\0') {
      line += c;
      continue;
    }
    try {
      parser.parseLine(line.c_str());
    } catch (Exception* e) {
      delete e;
    }
    line.clear();
    int done;
    int total;
    parser.getProgress(done, total);
    const char* first = parser.firstErrorText();
    const char* last = parser.lastErrorText();
    const char* failure = parser.failureText();
    if ((first != nullptr && first[0] == '\0') || (last != nullptr && last[0] == '\0') ||
        failure == nullptr || failure[0] == '\0' || done < 0 || total < done ||
        parser.fifoPercent() < 0 || parser.fifoPercent() > 100) {
      __builtin_trap();
    }
  }
  return 0;
}
