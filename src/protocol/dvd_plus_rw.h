// DVDplusRW is the command connection with DVD writing: the DVD media of
// the connection's writer for the greeting, and (with the DVD subsystem)
// formatting, media information and DVD blanking. Threads as Server.
#ifndef QVL_PROTOCOL_DVD_PLUS_RW_H_
#define QVL_PROTOCOL_DVD_PLUS_RW_H_

#include "protocol/server.h"

class DVDplusRW : public Server {
 public:
  using Server::Server;

  // A new String owned by the caller: the DVD media the connection's
  // writer can write, each followed by a blank. Empty until the writer
  // list of the DVD subsystem is part of the daemon.
  virtual String* getSupportedMedia();
};

#endif  // QVL_PROTOCOL_DVD_PLUS_RW_H_
