// SPDX-License-Identifier: GPL-2.0-or-later
// ServerPro's upload steps: a client on the server's own machine that
// names the local copy of the file it uploads and has sent enough of a
// file that everyone may read gets the rest of it from that copy (see
// LocalLink).
#include <algorithm>
#include <memory>
#include <vector>

#include "core/exception.h"
#include "log/log.h"
#include "protocol/server_pro.h"
#include "store/session.h"

namespace {

// Upload bytes are compared in pieces of this size.
constexpr int kComparePiece = 65536;

// Reads exactly n bytes; throws when the client's data ends first.
void readAll(ByteSource& in, char* data, int n) {
  for (int done = 0; done < n;) {
    int got = in.read(data + done, n - done);
    if (got <= 0) throw new Exception("unexpected end of inStream");
    done += got;
  }
}

}  // namespace

void ServerPro::abandonUpload() { link_.reset(); }

void ServerPro::putFileStart(const char* name, const char* localPath) {
  // A comparison that was never ended ends as a plain upload would.
  if (link_.state() == LocalLink::State::kComparing) endComparison(-1, 0);
  link_.reset();
  if (localPath != nullptr && *localPath != '\0' && peerName_.equals("127.0.0.1") &&
      link_.start(name, localPath)) {
    session_->putFileEnd(-1, 0);
    return;
  }
  DVDplusRW::putFileStart(name, localPath);
}

const char* ServerPro::putFileContinue(int64_t length) {
  switch (link_.state()) {
    case LocalLink::State::kIdle:
      return DVDplusRW::putFileContinue(length);
    case LocalLink::State::kLinked:
      upload_.discardRest();
      return "file linked";
    case LocalLink::State::kComparing:
      break;
  }
  try {
    return continueComparison(length);
  } catch (Exception*) {
    link_.reset();
    throw;
  }
}

const char* ServerPro::continueComparison(int64_t length) {
  std::vector<char> piece(kComparePiece);
  int64_t left = length;
  while (left > 0) {
    int n = static_cast<int>(std::min<int64_t>({left, kComparePiece, link_.room()}));
    readAll(upload_, piece.data(), n);
    left -= n;
    if (!link_.compare(piece.data(), n)) {
      Log::get().write(3, EMPTY.append(link_.target().c_str())->append(" does not match"));
      storeKeptBytes();
      session_->putFileContinue(upload_, left);
      return "file continued";
    }
    if (link_.room() == 0) {
      if (!link_.mayLinkAtLimit()) {
        // A file not everyone may read is linked only when all of it
        // came: the upload goes on as a normal one.
        storeKeptBytes();
        session_->putFileContinue(upload_, left);
        return "file continued";
      }
      upload_.discardRest();
      makeLink();
      return "file linked";
    }
  }
  return "file continued";
}

void ServerPro::putFileEnd(int mode, time_t time) {
  switch (link_.state()) {
    case LocalLink::State::kIdle:
      DVDplusRW::putFileEnd(mode, time);
      return;
    case LocalLink::State::kLinked:
      link_.reset();
      session_->putFileEnd(mode, time);
      return;
    case LocalLink::State::kComparing:
      try {
        endComparison(mode, time);
      } catch (Exception*) {
        link_.reset();
        throw;
      }
      return;
  }
}

// The upload ended while everything sent had matched: the kept bytes are
// all of it. (Nothing sent and matched gives an empty file of its own.)
void ServerPro::endComparison(int mode, time_t time) {
  storeKeptBytes();
  session_->putFileEnd(mode, time);
}

// The session gets the file that was compared: the matched bytes, then the
// rest read through the descriptor that was compared, never by the path
// again. The file stays open until putFileEnd gives its mode and time.
void ServerPro::makeLink() {
  session_->putFileStart(link_.name().c_str());
  session_->putFileContinue(link_.kept(), link_.keptLength());
  link_.copyRest([this](const char* data, int length) { session_->putFileContinue(data, length); });
  link_.setLinked();
}

// The comparison is over: the upload goes on as a normal one, starting with
// the bytes kept so far.
void ServerPro::storeKeptBytes() {
  session_->putFileStart(link_.name().c_str());
  session_->putFileContinue(link_.kept(), link_.keptLength());
  link_.reset();
}
