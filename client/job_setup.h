// SPDX-License-Identifier: GPL-2.0-or-later
// The steps the job commands share: opening the upload session, the option
// commands that describe the disc (file system, medium, speed, copies,
// protection), the checks against what the daemon offers, and the end of a
// job with its exit status. Each option command must succeed; a refusal is
// a JobError with the daemon's text.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "arguments.h"
#include "daemon_session.h"
#include "job_runner.h"
#include "renderer.h"
#include "upload_plan.h"

namespace qvl::client {

class Context;

// The media names the daemon knows.
bool isMediumName(const std::string& name);

// newSession, with a name when one is given (the session then stays on
// the daemon after the run).
void openUploadSession(DaemonSession& session, const std::optional<std::string>& name);

// The file system of a data disc: volume name, Joliet and Rock Ridge (on
// unless switched off), HFS. defaultVolume is used without --volume.
void sendFileSystemOptions(DaemonSession& session, const Arguments& args,
                           const std::string& defaultVolume);

// Medium, speed, copies, laser off, verify, blank first; checks copies and
// verify against the greeting first.
void sendWriteOptions(DaemonSession& session, const Arguments& args);

// Validates the options shared by the writing commands before anything is
// sent (usage errors come first).
void checkWriteOptions(const Arguments& args);

// Throws JobError when the daemon cannot write the plan's audio tracks.
void checkAudioSupport(const Greeting& greeting, const UploadPlan& plan, const std::string& where);

// Prints the special files the plan left out on standard error, and with
// --json (json) as "warning" events on standard output too.
void warnSkipped(const UploadPlan& plan, bool json);

// The volume name of one directory given alone: its name, cut to 32
// characters; empty otherwise.
std::string volumeOf(const std::vector<std::string>& paths);

// What a job command knows of its job before it runs: its kind, the
// volume (--volume, else volume), the medium, copies and manifest asked.
JobSummary jobFacts(const Context& context, JobSummary::Kind kind, const std::string& volume = "");

// Follows the job to its end and ends it with its summary line (an
// image's is left to the caller, once the file is complete); 0 on
// success. Throws JobError with where the job was and the daemon's text
// when it fails, InterruptedError when Ctrl-C cancelled it.
int runJob(const Context& context, DaemonSession& session, Renderer& renderer,
           const std::vector<std::string>& words, const JobSummary& facts,
           class ImageFile* image = nullptr);

// The word for a text argument, or a UsageError naming what it is.
std::string argumentWord(const std::string& text, const char* what);

}  // namespace qvl::client
