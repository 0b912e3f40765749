// SPDX-License-Identifier: GPL-2.0-or-later
// The lines of a disc manifest, "SHA256SUMS": the line format of the
// sha256sum tool, so that "sha256sum -c" checks a mounted disc. A line is
// 64 lower-case hex digits, two blanks and the file's path on the disc. A
// path holding a backslash, a newline or a carriage return is written with
// them as "\\", "\n" and "\r" and the line begins with a backslash.
// Pure functions on std::string; any thread. This file and
// manifest_line.cc depend on nothing else of the library, so that the
// companion programs can build them in.
#ifndef QVL_CORE_MANIFEST_LINE_H_
#define QVL_CORE_MANIFEST_LINE_H_

#include <string>

// The name of the manifest at the root of a disc.
inline constexpr char kManifestFileName[] = "SHA256SUMS";

// One manifest line for the digest hex (64 hex digits) and path, with its
// newline.
std::string manifestLine(const std::string& hex, const std::string& path);

// Splits one line (without its newline) into the digest and the path, the
// escapes undone. False for a line that is not of the format (also one in
// the binary-mode form "HEX *PATH", which the manifests never hold).
bool parseManifestLine(const std::string& line, std::string* hex, std::string* path);

#endif  // QVL_CORE_MANIFEST_LINE_H_
