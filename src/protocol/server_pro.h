// ServerPro is the command connection the daemon makes: DVDplusRW with the
// medium key features (the write-protection key on the medium) and the
// extended greeting. Threads as Server.
#ifndef QVL_PROTOCOL_SERVER_PRO_H_
#define QVL_PROTOCOL_SERVER_PRO_H_

#include "protocol/dvd_plus_rw.h"

class ServerPro : public DVDplusRW {
 public:
  using DVDplusRW::DVDplusRW;

  // "Key: " + key + ", " + text while a write-protection key is set.
  String* withMediumKey(const char* text) override;
  // Server's lines, then the DVD media, managedAccounts, saveImageAs and
  // writeProtection lines.
  void sendOptionSummary() override;
};

#endif  // QVL_PROTOCOL_SERVER_PRO_H_
