// SPDX-License-Identifier: GPL-2.0-or-later
#include "config/writer_scan_lines.h"

#include <cstring>

#include "core/scan_fields.h"

bool parseScanLine(const char* line, ScannedDrive& drive) {
  int numbers[3];
  if (scanFields(line, "%d,%d,%d", numbers, 3) != 3) return false;
  drive.bus = numbers[0];
  drive.target = numbers[1];
  drive.lun = numbers[2];
  drive.name.clear();
  drive.keyText.clear();
  // The quoted vendor and model fields: up to the fourth quote.
  const char* q = strchr(line, '\'');
  for (int quotes = 0; q != nullptr && *q != '\0'; q++) {
    if (*q == '\'') {
      if (++quotes == 4) break;
      continue;
    }
    drive.name += *q;
    if (static_cast<unsigned char>(*q) > ' ' && *q != '=') drive.keyText += *q;
  }
  return true;
}

bool parseInquiryLine(const char* line, std::string& field) {
  // The model line is spelt "Identifikation" by older versions of the tool
  // and "Identification" by the one Debian installs.
  if (strncmp(line, "Vendor_info", 11) != 0 && strncmp(line, "Identifikation", 14) != 0 &&
      strncmp(line, "Identification", 14) != 0 && strncmp(line, "Revision", 8) != 0)
    return false;
  const char* open = strchr(line, '\'');
  if (open == nullptr) return false;
  const char* close = strchr(open + 1, '\'');
  field.assign(open + 1,
               close == nullptr ? strlen(open + 1) : static_cast<size_t>(close - open - 1));
  while (!field.empty() && field.back() == ' ') field.pop_back();
  return true;
}
