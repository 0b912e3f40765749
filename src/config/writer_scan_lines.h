// SPDX-License-Identifier: GPL-2.0-or-later
// The line parsers of writer detection: a drive line of cdrecord's bus
// scan and a description line of its inquiry. Pure functions on one line
// of outside text (any length, any bytes); any thread.
#ifndef QVL_CONFIG_WRITER_SCAN_LINES_H_
#define QVL_CONFIG_WRITER_SCAN_LINES_H_

#include <string>

// What a bus scan line tells of a drive.
struct ScannedDrive {
  int bus = 0;
  int target = 0;
  int lun = 0;
  std::string name;     // the quoted vendor and model fields, quotes left out
  std::string keyText;  // the same without blanks, control characters and '='
};

// A drive line such as "\t0,1,0\t  1) 'QVL     ' 'VCD-RW          ' '1.00'
// Removable CD-ROM": the bus, target and lun numbers at its start and the
// text up to its fourth quote. False when the line does not start with
// three numbers joined by commas (or one does not fit in an int).
bool parseScanLine(const char* line, ScannedDrive& drive);

// An inquiry line "Vendor_info", "Identifikation" (or "Identification") or
// "Revision" with a
// quoted field: the field up to its closing quote (or the end of the
// line), trailing blanks removed. False for other lines.
bool parseInquiryLine(const char* line, std::string& field);

#endif  // QVL_CONFIG_WRITER_SCAN_LINES_H_
