// SPDX-License-Identifier: GPL-2.0-or-later
// The audit of a disc: the disc in a writer of the server is checked
// against the manifest "SHA256SUMS" it carries (the verifyManifest
// command), by QVLverify --manifest on the writer's block device. No
// source is needed, so a disc written years ago can be checked.
//
// Runs in the connection's thread: the writer is reserved like for a
// blanking (queue, rank, reservation; medium and speed from the job's
// options, setWriter to choose one), the disc must be in it, then the tool
// runs with the writer in state 7 (reading). Each line of the tool goes to
// the client as a "QVLverify" line (one "error: " line per file that is
// missing or differs), its progress as percentDone hints. Replies OK
// "manifest verified" when every listed file matched; otherwise throws
// Exception* "no disc in the writer", "%d manifest errors" (the count of
// the tool's "error: " lines; a disc without a manifest has the one line
// "error: the disc carries no manifest SHA256SUMS"), the tool's last error
// text when it failed without one, "cancelled" after a cancel. The writer
// is freed and the queue key removed in every case.
#ifndef QVL_ENGINE_MANIFEST_AUDIT_H_
#define QVL_ENGINE_MANIFEST_AUDIT_H_

class Server;

void verifyManifestJob(Server& connection);

#endif  // QVL_ENGINE_MANIFEST_AUDIT_H_
