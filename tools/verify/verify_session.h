// SPDX-License-Identifier: GPL-2.0-or-later
// The three comparisons of a written disc with its source: a session's data
// directory (file by file through the disc's file system), an image file
// (byte by byte from the start of the disc's last session) and a master disc
// (byte by byte over the master's ISO 9660 size, for copies). Each reports
// through the Reporter and returns the number of differences found. They
// throw VerifyError when they cannot go on and Cancelled on a cancel request.
#pragma once

#include <string>

namespace qvl::tools {

class DataFile;
class Reporter;

int verifyDirectory(const std::string& source_dir, const DataFile& disc, Reporter& reporter);
int verifyImage(const DataFile& image, const DataFile& disc, Reporter& reporter);
int verifyCopy(const DataFile& master, const DataFile& disc, Reporter& reporter);

}  // namespace qvl::tools
