// SPDX-License-Identifier: GPL-2.0-or-later
// How a source file's name appears on a disc made by mkisofs. Rock Ridge keeps
// names as they are. Joliet keeps them up to 64 characters, cuts longer
// ones and records the characters it forbids (such as ";") as "_". Plain ISO 9660 names (without
// either extension) are upper case, carry only letters, digits and "_" besides one dot before the
// extension, and are shortened to 8.3 or 31 characters; mkisofs may even rename a file to avoid a
// clash, so for them only a best match is possible. Pure functions.
#pragma once

#include <string>
#include <vector>

#include "verify/iso_tree.h"

namespace qvl::tools {

// True when `disc_name`, as libisofs reports it (version ";1" removed), is
// how `source_name` is recorded under the given naming.
bool nameMatches(const std::string& source_name, const std::string& disc_name, IsoTree::Names names,
                 bool is_dir);

// Of the candidate names of one disc directory, the index of the one that
// records `source_name`, or -1. An exact match wins; a name that only matches
// in its shortened form must be the only such candidate.
int findName(const std::string& source_name, const std::vector<std::string>& candidates,
             IsoTree::Names names, bool is_dir);

}  // namespace qvl::tools
