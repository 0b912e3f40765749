// SPDX-License-Identifier: GPL-2.0-or-later
// Engine is the burning engine behind the command layer's JobEngine door:
// the daemon installs one at start (JobEngine::set). Its methods run in the
// calling connection's thread and throw Exception* like any command. The
// wait for a place in a queue is the writer queues' wait.
#ifndef QVL_ENGINE_ENGINE_H_
#define QVL_ENGINE_ENGINE_H_

#include "protocol/job_engine.h"

class Engine : public JobEngine {
 public:
  // Uploads pause while a writer burns: installs the spool store's
  // question for it (and takes it back).
  Engine();
  ~Engine() override;

  // The jobs of the job commands: writing the open session, its image,
  // copying a disc (burnCopyJob), blanking (blankJob).
  void burnSession(Server& connection) override;
  void createImage(Server& connection) override;
  void burnCopy(Server& connection) override;
  void blank(Server& connection, const char* mode) override;
  bool waitForService(Server& connection, Queue& queue, int minRank, int key) override;

  // Closes the tray of the writer the calling thread holds (cdrecord
  // -load); nothing when it holds none.
  void loadWriterTray(Server& connection) override;
  // A new String owned by the caller: the medium type of the disc in the
  // calling thread's writer, or a copy of the job's medium without one.
  String* mediumInWriter(Server& connection) override;

  // Disc manifest: the check of the disc in a writer (verifyManifestJob).
  void verifyManifest(Server& connection) override;
};

#endif  // QVL_ENGINE_ENGINE_H_
