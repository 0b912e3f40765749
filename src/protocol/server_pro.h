// SPDX-License-Identifier: GPL-2.0-or-later
// ServerPro is the command connection the daemon makes: DVDplusRW with the
// medium key features (the write-protection key on the medium) and the
// extended greeting. Threads as Server.
#ifndef QVL_PROTOCOL_SERVER_PRO_H_
#define QVL_PROTOCOL_SERVER_PRO_H_

#include "protocol/dvd_plus_rw.h"
#include "protocol/local_link.h"

class ServerPro : public DVDplusRW {
 public:
  using DVDplusRW::DVDplusRW;

  // "Key: " + key + ", " + text while a write-protection key is set.
  String* withMediumKey(const char* text) override;
  // Server's lines, then the DVD media, managedAccounts, saveImageAs and
  // writeProtection lines.
  void sendOptionSummary() override;

 protected:
  // The upload steps with the local link: a putFileStart with a local path
  // from 127.0.0.1 compares the upload with that file; once
  // LocalLink::kCompareSize bytes matched the session gets a copy of the
  // file read through the descriptor that was compared ("file linked"),
  // and the rest of the upload is dropped. An upload that ends while it
  // still matches is stored from the bytes it sent.
  void putFileStart(const char* name, const char* localPath) override;
  const char* putFileContinue(int64_t length) override;
  void putFileEnd(int mode, time_t time) override;
  void abandonUpload() override;

 private:
  const char* continueComparison(int64_t length);
  void endComparison(int mode, time_t time);
  void makeLink();
  void storeKeptBytes();

  LocalLink link_;
};

#endif  // QVL_PROTOCOL_SERVER_PRO_H_
