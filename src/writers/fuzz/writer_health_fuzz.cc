// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzzes the reading of the writers' health record file: any text is read
// or refused without a crash, what is read stays within the bounds, and
// its text reads back to the same records.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "writers/writer_health.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<WriterHealth::Record> records;
  if (!WriterHealth::parse(text, &records)) return 0;
  if (records.size() > static_cast<size_t>(WriterHealth::kMaxRecords)) abort();
  for (const WriterHealth::Record& r : records) {
    if (r.errors.size() > static_cast<size_t>(WriterHealth::kMaxErrors)) abort();
    if (r.makers.size() > static_cast<size_t>(WriterHealth::kMaxMakers) + 1) abort();
  }
  std::string again = WriterHealth::format(records);
  std::vector<WriterHealth::Record> back;
  if (!WriterHealth::parse(again, &back) || WriterHealth::format(back) != again) abort();
  return 0;
}
