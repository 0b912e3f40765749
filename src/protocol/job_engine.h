// SPDX-License-Identifier: GPL-2.0-or-later
// JobEngine is the command layer's door to the burning engine, which sits
// above it: the job commands (burnSession, createImage, burnCopy, blank),
// the writer steps of the job steering words and the wait for a place in a
// queue go through the one installed engine. The daemon installs the
// engine at start (and tests install theirs); without one the job
// commands answer "not supported".
//
// The installed engine must outlive every connection; its methods run in
// the calling connection's thread and throw Exception* like any command.
#ifndef QVL_PROTOCOL_JOB_ENGINE_H_
#define QVL_PROTOCOL_JOB_ENGINE_H_

#include "core/string.h"

class Queue;
class Server;

class JobEngine {
 public:
  virtual ~JobEngine() = default;

  // The jobs of the job commands, after the command's own steps.
  virtual void burnSession(Server& connection) = 0;
  virtual void createImage(Server& connection) = 0;
  virtual void burnCopy(Server& connection) = 0;
  // mode is "all", "fast", "session" or "help".
  virtual void blank(Server& connection, const char* mode) = 0;

  // Closes the tray of the connection's writer (the steering words that
  // accept a disc after all); does nothing without a writer.
  virtual void loadWriterTray(Server& connection) = 0;
  // A new String owned by the caller: the medium type in the connection's
  // writer, or the job's medium without a writer.
  virtual String* mediumInWriter(Server& connection) = 0;

  // Waits until key's rank in queue is at most minRank, showing the
  // client its rank and the writers; true when the client cancelled.
  virtual bool waitForService(Server& connection, Queue& queue, int minRank, int key) = 0;

  // Disc manifest: checks the disc in a writer against the manifest it
  // carries (the verifyManifest command). Without an engine of its own:
  // Exception* "not supported".
  virtual void verifyManifest(Server& connection);

  // The installed engine, or null.
  static JobEngine* get();
  // Installs engine (null: none); returns the previous one.
  static JobEngine* set(JobEngine* engine);
};

#endif  // QVL_PROTOCOL_JOB_ENGINE_H_
