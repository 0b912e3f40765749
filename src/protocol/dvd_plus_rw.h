// SPDX-License-Identifier: GPL-2.0-or-later
// DVDplusRW is the command connection with DVD writing: which DVD media
// the installation's writers can write (for the greeting and setMedium)
// and, with the DVD subsystem, formatting, media information and DVD
// blanking. Threads as Server.
#ifndef QVL_PROTOCOL_DVD_PLUS_RW_H_
#define QVL_PROTOCOL_DVD_PLUS_RW_H_

#include "protocol/server.h"

class DVDplusRW : public Server {
 public:
  using Server::Server;

  // A new String owned by the caller: the DVD and Blu-ray media (DVD-R,
  // DVD-RW, DVD+R, DVD+RW, BD-R, BD-RE, in this order for each detected
  // writer) that some writer has
  // a configured speed above 0 for, each once and followed by a blank.
  // Logs the list.
  virtual String* getSupportedMedia();
  // Throws medium + " support disabled!" when DVDSupport is off, "No " +
  // medium + " writer available!" when no writer writes it.
  void checkMediumSupport(const char* medium) override;
};

#endif  // QVL_PROTOCOL_DVD_PLUS_RW_H_
