// SPDX-License-Identifier: GPL-2.0-or-later
// qvl burn: uploads files, directories or audio tracks into a session and
// has the daemon write them onto a disc.
#include "cli.h"
#include "client_error.h"
#include "job_setup.h"
#include "uploader.h"

namespace qvl::client {

using T = OptionRule::Type;

const std::vector<OptionRule> kBurnOptions = {
    {"multi", 0, T::kFlag, nullptr, "leave the disc open for more sessions"},
    {"key", 0, T::kValue, "<key>", "protect the new session with a write protection key"},
    {"accept-key", 0, T::kValue, "<key>", "add to a disc protected with <key>"},
    {"offline", 0, T::kFlag, nullptr, "leave the job to the daemon once a writer is reserved"},
    {"dao", 0, T::kFlag, nullptr, "write audio tracks disc-at-once, without gaps"},
    {"data", 0, T::kFlag, nullptr, "write .wav, .mp3 and .ogg files as files, not tracks"},
    {"manifest", 0, T::kFlag, nullptr, "put a SHA256SUMS of every file at the disc's root"},
    {"span", 0, T::kFlag, nullptr, "write a tree larger than one disc as a numbered set of discs"},
    {"plan", 0, T::kFlag, nullptr, "with --span: print the set's plan and write nothing"},
    {"resume", 0, T::kFlag, nullptr, "with --span: go on with an interrupted set"},
    {"disc-size", 0, T::kValue, "<size>",
     "with --span: the size of one disc (700M, 4480M, 3000s; the medium's)"},
};

int runBurn(const Context& context) {
  const Arguments& args = context.args();
  if (args.operands().empty()) throw UsageError("nothing to write: give the paths to write");
  checkWriteOptions(args);
  UploadPlan plan = planUpload(args.operands(), args.flag("data"));
  warnSkipped(plan, context.json());
  if (args.flag("span") || args.flag("plan") || args.flag("resume")) {
    return runBurnSpan(context, plan);
  }
  if (args.value("disc-size")) throw UsageError("--disc-size belongs to --span");

  DaemonSession session = context.connect();
  checkAudioSupport(session.greeting(), plan, session.address().text());
  std::unique_ptr<Renderer> renderer = context.renderer();
  // DVDs and BDs go through the DVD writing tool.
  renderer->model().setMedium(args.value("medium").value_or(""));

  openUploadSession(session, args.value("session"));
  // Before the first file: the daemon digests the files as they arrive.
  if (args.flag("manifest")) session.expectOk({"setManifest"});
  // Opening a session resets the options: they follow it.
  if (!plan.audio) sendFileSystemOptions(session, args, volumeOf(args.operands()));
  sendWriteOptions(session, args);
  if (!args.flag("multi")) session.expectOk({"setCloseCD"});
  if (args.flag("dao")) session.expectOk({"setDAO"});
  // setAcceptKey also protects the new session with its key; --key wins.
  if (auto key = args.value("accept-key")) {
    session.expectOk({"setAcceptKey", argumentWord(*key, "key")});
  }
  if (auto key = args.value("key")) {
    session.expectOk({"setWriteProtection", argumentWord(*key, "key")});
  }
  if (args.flag("offline")) session.expectOk({"setBurnOffline"});

  Uploader(session, *renderer, context.interrupt(), &Context::nowMs).upload(plan);
  JobSummary facts =
      jobFacts(context, JobSummary::Kind::kBurn, plan.audio ? "" : volumeOf(args.operands()));
  if (plan.audio) facts.tracks = plan.files;
  return runJob(context, session, *renderer, {"burnSession"}, facts);
}

}  // namespace qvl::client
