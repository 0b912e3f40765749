// SPDX-License-Identifier: GPL-2.0-or-later
// What the image download needs of a connection: raw output with the
// bounded writer.
#include <cstdio>

#include "core/exception.h"
#include "log/log.h"
#include "protocol/server.h"

int Server::numberedPrefix(char* buffer, int size) const {
  if (size <= 0) return 0;
  buffer[0] = '\0';
  if (options_.protocolVersion < 5 || writerIndex_ < 0) return 0;
  int n = snprintf(buffer, static_cast<size_t>(size), "W%d ", writerIndex_);
  return n < size ? n : size - 1;
}

bool Server::writeRaw(const struct iovec* pieces, int count) {
  if (!mayWriteFromThisThread() || offline_.load() != 0) return false;
  if (out_ == nullptr || lost_.load()) return false;
  try {
    if (out_->writeGathered(pieces, count)) return true;
    giveUp("Server::writeRaw", "the client has gone");
  } catch (Exception* e) {
    giveUp("Server::writeRaw", e->getMessage());
    delete e;
  }
  return false;
}

void Server::giveUp(const char* where, const char* why) {
  // The client has accepted nothing for the whole time-out (or has gone):
  // give the connection up rather than let the thread wait for ever.
  Log::get().write(2,
                   EMPTY.append(where)->append(": ")->append(why)->append(", connection given up"));
  lost_ = true;
  quit_ = 1;
}
