// SPDX-License-Identifier: GPL-2.0-or-later
#include "protocol/server_pro.h"

#include <memory>

#include "config/config.h"

String* ServerPro::withMediumKey(const char* text) {
  if (options_.writeProtection.length() == 0) return new String(text);
  return new String(
      EMPTY.append("Key: ")->append(&options_.writeProtection)->append(", ")->append(text));
}

void ServerPro::sendOptionSummary() {
  Server::sendOptionSummary();
  Config* c = Config::get();
  if (c->getActiveBoolean("DVDSupport") && dvdWriter_) {
    std::unique_ptr<String> media(getSupportedMedia());
    sendLine("HINT", "%s", media->cstr());
  }
  if (c->getActiveBoolean("managedAccounts")) sendLine("HINT", "managedAccounts");
  if (c->getActiveBoolean("saveImageAs")) sendLine("HINT", "saveImageAs");
  if (c->getActiveBoolean("writeProtection")) sendLine("HINT", "writeProtection");
}
