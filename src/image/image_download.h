// SPDX-License-Identifier: GPL-2.0-or-later
// The image download (the createImage command): the ISO image of a data
// session built by mkisofs and streamed to the client sector by sector
// (SectorStream), without a writer.
//
// Runs in the connection's own thread; failures are thrown as Exception*
// and answered by the command layer. Nothing is written to the spool: the
// image goes from the tool's pipe to the connection.
#ifndef QVL_IMAGE_IMAGE_DOWNLOAD_H_
#define QVL_IMAGE_IMAGE_DOWNLOAD_H_

#include "image/mkisofs.h"

class Server;

// Sends the hints "writer reserved", "CD detected" and "making image",
// starts mkisofs for the download (startMkisofs, MkisofsTarget::kDownload)
// on the session at sessionPath and streams the image; its messages become
// MKISOFS lines (when the client asked for them) and percentDone hints.
// Ends with OK "cdrecord success". Throws "mkisofs timeout" when the tool
// writes nothing for silenceSeconds (the wait goes through Poller), the
// transfer-limit message, "Unexpected end of outStream" when the client
// cannot be written to, and "can't make CD-image" when the tool fails. On
// every failure the tool is ended and collected before the throw.
void createISOImage(Server& connection, const char* sessionPath,
                    int silenceSeconds = kMkisofsSilenceSeconds);

// The createImage job of the engine: createISOImage of the connection's
// open session at sessionPath.
void createImageJob(Server& connection, const char* sessionPath);

#endif  // QVL_IMAGE_IMAGE_DOWNLOAD_H_
