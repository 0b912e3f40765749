// SPDX-License-Identifier: GPL-2.0-or-later
// Uploader sends an UploadPlan into the open session of the daemon: mkdir
// for each directory, putFile for a small file, putFileStart,
// putFileContinue and putFileEnd for a larger one, putTrack for audio. A
// file item may stand for a part of its local file (offset, length) or
// carry its bytes itself (generated). File data is read and sent in pieces
// of at most kChunkBytes, so that a file is never held in memory whole; a
// few commands are kept in flight to use the line while the daemon stores.
// Progress goes to the renderer, and so do the HINT lines that come before
// a reply (a paused upload).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "daemon_session.h"
#include "renderer.h"
#include "upload_plan.h"

namespace qvl::client {

class InterruptWatch;

class Uploader {
 public:
  // Bytes of file data per upload command.
  static constexpr size_t kChunkBytes = 1 << 20;
  // Commands sent before the oldest reply is read.
  static constexpr size_t kInFlight = 8;

  Uploader(DaemonSession& session, Renderer& renderer, InterruptWatch* interrupt,
           std::function<int64_t()> clock);

  // Sends every item. Throws JobError with the daemon's text (and the
  // item's name) when a command fails, after the replies in flight are
  // read; throws ClientError when interrupted. Each piece announces the
  // bytes really read, so a file that shrinks meanwhile keeps the line in
  // step.
  void upload(const UploadPlan& plan);

 private:
  // Sends line and the length bytes of data that stand in the buffer
  // after the head room; what names the item for an error.
  void send(const std::string& line, size_t length, const std::string& what);
  void settle(size_t keep);
  void directory(const UploadItem& item);
  void file(const UploadItem& item);
  // A file whose bytes are the item's content (an index of a set).
  void generated(const UploadItem& item);
  void track(const UploadItem& item);
  void checkInterrupt();

  DaemonSession& session_;
  Renderer& renderer_;
  InterruptWatch* interrupt_;
  std::function<int64_t()> clock_;
  std::vector<char> buffer_;
  std::vector<std::string> inFlight_;  // what each unanswered command is about
  size_t firstInFlight_ = 0;
  std::string error_;  // the first failure
  long long sent_ = 0;
};

}  // namespace qvl::client
