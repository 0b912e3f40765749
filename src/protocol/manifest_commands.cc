// SPDX-License-Identifier: GPL-2.0-or-later
// The disc manifest commands: setManifest, the option that puts
// "SHA256SUMS" into the image, and verifyManifest, the check of the disc in
// a writer against its manifest.
#include "core/exception.h"
#include "protocol/job_engine.h"
#include "protocol/server.h"
#include "store/session.h"

// The option, and the open session digests its files from now on (the
// digests are made as the bytes arrive, so files stored before have none:
// that is refused, the option stays off).
void Server::cmdSetManifest(Command&) {
  if (session_ != nullptr && !session_->keepDigests()) {
    throw new Exception("setManifest must come before the first file of the session");
  }
  options_.manifest = 1;
  sendOK();
}

void Server::cmdVerifyManifest(Command&) {
  JobEngine* engine = JobEngine::get();
  if (engine == nullptr) throw new Exception("not supported");
  engine->verifyManifest(*this);
}
