// SPDX-License-Identifier: GPL-2.0-or-later
// The disc manifest: the file "SHA256SUMS" at the root of a job's image,
// listing the SHA-256 digest and disc path of every file of the session in
// the line format of the sha256sum tool (core/manifest_line.h), sorted by
// path.
//
// Uploaded files carry the digests the session computed while their bytes
// arrived (store/file_digests.h); the spool is never read again for them. A
// file of the data track without a digest (stored before setManifest) fails
// the job. Links into the server's export tree and to a local client's
// files are digested here, from what they point to, at the moment the image
// is made, so that a file changed on the server after it was linked is
// listed as it goes onto the disc; the digests of unchanged files (same
// device, inode, size and modification time) are remembered for the next
// image of the process. Links are taken as mkisofs takes them: a link of
// the session is followed only to what MkisofsGrafts hands the tool in its
// place, and the links below a linked directory are not followed.
//
// The manifest lists the files of this session only: a session added to a
// multi-session disc gets a manifest of its own files, which takes the
// place of the previous session's "SHA256SUMS" in the new file system. A
// client file or a file of defaultFilesDir named "SHA256SUMS" (in any case,
// as ISO 9660 names are upper case) at the image's root is refused rather
// than replaced. (mkisofs lets a file of the new session's tree replace the
// imported one of the same name.) The downloaded image (createImage) gets no manifest: the
// client fills its placeholder files itself.
//
// Runs in the job's thread; the digest memory of links is locked.
#ifndef QVL_IMAGE_DISC_MANIFEST_H_
#define QVL_IMAGE_DISC_MANIFEST_H_

#include <string>

class Server;

// The text of the manifest of the data track of the session in sessionPath:
// the digests of the connection's open session when it is that one, else
// those its directory keeps. Throws Exception* "The session holds a file named
// SHA256SUMS at its root: rename it or write without a manifest", "No
// digest of " + path + ": it was stored before setManifest", "Cannot read
// " + path + " on the server".
std::string manifestText(Server& connection, const char* sessionPath);

// When the job asks for a manifest: writes it into the directory
// "QVLserver.manifest" of the session directory, beside the data track, and
// puts a symbolic link "SHA256SUMS" to it at the data track's root, whose
// target mkisofs gets in its place. (A file of its own path on the mkisofs command line
// would lose against the previous session's "SHA256SUMS" that -M imports;
// a file of the data track replaces it.) Without a manifest, or for the
// download, the link of an earlier job is removed. A client file of that
// name is never a link to the manifest, so it is never taken for it. Throws
// what manifestText throws and "Cannot write the disc manifest".
void writeManifest(Server& connection, const char* sessionPath, bool download);

#endif  // QVL_IMAGE_DISC_MANIFEST_H_
