// SPDX-License-Identifier: GPL-2.0-or-later
// The check of a disc against its own manifest: the file "SHA256SUMS" at
// the root of the disc's last session lists the SHA-256 digest and path of
// every file of the session (the sha256sum line format). Each listed file
// is looked up in the session's file system (the names as the session
// records them, see iso_names.h), read from its extents and hashed; no
// source is needed. One "error: " line per file that is missing, is not a
// file or differs, and per line of the manifest that cannot be read. A
// disc of an archive set (INDEX.JSON at its root) first gets the line that
// names it (verify/set_index.h).
#pragma once

namespace qvl::tools {

class DataFile;
class Reporter;

// Returns the number of errors reported. Throws VerifyError when the disc
// has no readable session or no manifest, Cancelled on a cancel request.
int verifyManifest(const DataFile& disc, Reporter& reporter);

}  // namespace qvl::tools
