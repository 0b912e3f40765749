// SPDX-License-Identifier: GPL-2.0-or-later
// What one output line of mkisofs tells the image steps: the image size of
// a sizing run, the extents written at the end, and the progress figures.
// Pure; any thread.
#ifndef QVL_IMAGE_MKISOFS_LINE_H_
#define QVL_IMAGE_MKISOFS_LINE_H_

struct MkisofsLine {
  // "Total extents scheduled to be written = N": N, else -1.
  int imageSectors = -1;
  // A leading number N (after blanks) followed by " extents written": N,
  // else -1.
  long extentsWritten = -1;
  // A leading number N followed by a blank: 2 × N kilobytes, else -1.
  long kbytes = -1;
  // A leading number followed by '.': the line read as a floating-point
  // percentage.
  bool hasPercent = false;
  double percent = 0;
};

MkisofsLine parseMkisofsLine(const char* line);

#endif  // QVL_IMAGE_MKISOFS_LINE_H_
