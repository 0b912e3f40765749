// SPDX-License-Identifier: GPL-2.0-or-later
// The disc of an archive set names itself in "INDEX.JSON" at its root,
// whose first line holds the set's name ("set"), identifier ("id"), the
// disc's number ("disc"), the count of discs ("discs") and its volume name
// ("volume"). setIndexLine turns that line into one output line of the
// check of a disc against its manifest, "set: disc=2 discs=3 id=...
// name=... volume=...", with the texts percent-encoded (every byte other
// than a letter, a digit, "_", "-" and "." as %XX), so that no name can
// pass for another line or for an error. Pure functions.
#pragma once

#include <string>

namespace qvl::tools {

inline constexpr char kSetIndexFileName[] = "INDEX.JSON";

// The output line for the first line of INDEX.JSON, without a line end;
// "" when the line does not name a disc of a set.
std::string setIndexLine(const std::string& firstLine);

}  // namespace qvl::tools
