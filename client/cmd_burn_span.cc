// SPDX-License-Identifier: GPL-2.0-or-later
// qvl burn --span: a tree larger than one disc written as a numbered set
// of discs. --plan prints the plan and writes nothing. Otherwise every
// file is digested once (each disc's index lists the whole set), then the
// discs are written as successive jobs, each in a session of its own with
// its volume name "NAME_N_OF_M", its SHA256SUMS manifest, INDEX.TXT and
// INDEX.JSON, and the daemon is told which disc of the set it writes.
//
// The discs written so far are kept in a small state file beside the
// user's settings (qvl/sets/ plus the plan's fingerprint), so that
// --resume with the same paths and options goes on with the first disc
// not yet written; the file goes when the set is complete.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <iostream>

#include "cli.h"
#include "client_error.h"
#include "interrupt.h"
#include "job_setup.h"
#include "json_text.h"
#include "protocol_text.h"
#include "renderer.h"
#include "span_index.h"
#include "span_plan.h"
#include "uploader.h"

namespace qvl::client {
namespace {

constexpr char kDefaultSetName[] = "ARCHIVE";
constexpr int kSetIdDigits = 32;

std::string percentText(double fill) {
  char text[16];
  std::snprintf(text, sizeof text, "%.1f %%", fill * 100);
  return text;
}

std::string mbText(long long bytes) { return formatMB(static_cast<double>(bytes) / (1 << 20)); }

void printPlan(const Context& context, const SpanPlan& plan, const std::string& medium) {
  int discs = static_cast<int>(plan.discs.size());
  if (context.json()) {
    Context::out(JsonObject()
                     .add("event", "plan")
                     .add("set", plan.name)
                     .add("discs", discs)
                     .add("medium", medium)
                     .add("discSectors", plan.capacitySectors)
                     .add("files", plan.files)
                     .add("bytes", plan.bytes)
                     .add("grouped", plan.grouped)
                     .text() +
                 "\n");
  } else {
    Context::out("Set " + printable(plan.name) + ": " + std::to_string(discs) +
                 (discs == 1 ? " disc" : " discs") + " of " + medium + " (" +
                 mbText(plan.capacitySectors * kSectorBytes) + " each), " +
                 std::to_string(plan.files) + " files, " + mbText(plan.bytes) + "\n");
  }
  for (int d = 1; d <= discs; d++) {
    const SpanDisc& disc = plan.discs[static_cast<size_t>(d - 1)];
    std::string volume = setVolumeName(plan.name, d, discs);
    if (context.json()) {
      Context::out(JsonObject()
                       .add("event", "disc")
                       .add("disc", d)
                       .add("volume", volume)
                       .add("files", static_cast<long long>(disc.pieces.size()))
                       .add("bytes", disc.dataBytes)
                       .add("sectors", disc.sectors)
                       .add("fill", disc.fill)
                       .text() +
                   "\n");
    } else {
      std::string files =
          std::to_string(disc.pieces.size()) + (disc.pieces.size() == 1 ? " file" : " files");
      Context::out("  disc " + std::to_string(d) + "  " + printable(volume) + "  " +
                   percentText(disc.fill) + " full, " + files + ", " + mbText(disc.dataBytes) +
                   "\n");
    }
  }
  if (context.json()) return;
  for (const SpanPiece& p : plan.pieces) {
    if (p.part != 1) continue;
    int last = plan.pieces[&p - plan.pieces.data() + p.parts - 1].discNumber;
    Context::out("  " + printable(p.whole) + " is cut into " + std::to_string(p.parts) +
                 " parts (discs " + std::to_string(p.discNumber) + " to " + std::to_string(last) +
                 ")\n");
  }
}

// The state file of the set of this plan.
std::string statePath(const std::string& fingerprint) {
  std::string settings =
      UserConfig::defaultPath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
  if (settings.empty()) return "";
  return settings.substr(0, settings.rfind('/')) + "/sets/" + fingerprint.substr(0, kSetIdDigits);
}

std::string newSetId(const std::string& fingerprint) {
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  return sha256Hex(fingerprint + " " + std::to_string(now.tv_sec) + "." +
                   std::to_string(now.tv_nsec) + " " + std::to_string(getpid()))
      .substr(0, kSetIdDigits);
}

UploadItem indexItem(const char* name, std::string content) {
  UploadItem item;
  item.kind = UploadItem::Kind::kFile;
  item.disc = name;
  item.mode = 0644;
  item.mtime = time(nullptr);
  item.size = static_cast<long long>(content.size());
  item.generated = true;
  item.content = std::move(content);
  return item;
}

void checkSpanOptions(const Arguments& args) {
  for (const char* refused : {"multi", "offline", "session", "accept-key"}) {
    if (args.flag(refused) || (args.value(refused) && *args.value(refused) != "")) {
      throw UsageError(std::string("--span writes closed discs of their own: --") + refused +
                       " cannot be used with it");
    }
  }
  if ((args.flag("plan") || args.flag("resume")) && !args.flag("span")) {
    throw UsageError("--plan and --resume belong to --span");
  }
}

// On a terminal the next disc waits until the person at the writer has
// pressed Enter (for a script the daemon's own request is the question).
// Throws InterruptedError on Ctrl-C.
void askForDisc(const Context& context, const std::string& what) {
  if (context.json() || !isatty(STDIN_FILENO)) return;
  Context::out(what + ": put a blank disc at hand and press Enter (Ctrl-C stops here) ");
  std::fflush(stdout);
  for (;;) {
    struct pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {-1, POLLIN, 0}};
    if (context.interrupt() != nullptr) p[1].fd = context.interrupt()->fd();
    if (poll(p, 2, -1) < 0 && errno != EINTR) return;
    if (context.interrupt() != nullptr && context.interrupt()->take()) {
      Context::out("\n");
      throw InterruptedError("stopped before " + what);
    }
    if ((p[0].revents & (POLLIN | POLLHUP)) == 0) continue;
    char c = 0;
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n <= 0 || c == '\n' || c == '\r') return;
  }
}

// One disc of the set: its session, options, files and job.
void writeDisc(const Context& context, DaemonSession& session, const SpanPlan& plan, int disc,
               const std::string& setId, const SetDigests& digests) {
  const Arguments& args = context.args();
  int discs = static_cast<int>(plan.discs.size());
  std::string volume = setVolumeName(plan.name, disc, discs);
  std::unique_ptr<Renderer> renderer = context.renderer();
  renderer->model().setMedium(args.value("medium").value_or(""));
  renderer->note("disc " + std::to_string(disc) + " of " + std::to_string(discs) + " (" +
                     printable(volume) + "): put a blank " + args.value("medium").value_or("CD-R") +
                     " in when the daemon asks for it",
                 Context::nowMs());
  openUploadSession(session, std::nullopt);
  session.expectOk({"setManifest"});
  sendFileSystemOptions(session, args, volume);
  // --volume names the set; each disc has the set's volume name.
  session.expectOk({"setVolumeID", argumentWord(volume, "volume name")});
  sendWriteOptions(session, args);
  session.expectOk({"setCloseCD"});
  if (auto key = args.value("key")) {
    session.expectOk({"setWriteProtection", argumentWord(*key, "key")});
  }
  // A daemon that does not know sets writes the disc all the same.
  session.call({"setDiscOfSet", std::to_string(disc), std::to_string(discs)});

  UploadPlan upload = discUpload(plan, disc);
  upload.items.push_back(indexItem(kIndexText, indexText(plan, disc, setId, digests)));
  upload.items.push_back(indexItem(kIndexJson, indexJson(plan, disc, setId, digests)));
  upload.files += 2;
  for (size_t i = upload.items.size() - 2; i < upload.items.size(); i++) {
    upload.bytes += upload.items[i].size;
  }
  Uploader(session, *renderer, context.interrupt(), &Context::nowMs).upload(upload);
  JobSummary facts = jobFacts(context, JobSummary::Kind::kBurn, volume);
  facts.volume = volume;
  facts.manifest = true;
  runJob(context, session, *renderer, {"burnSession"}, facts);
}

}  // namespace

int runBurnSpan(const Context& context, const UploadPlan& tree) {
  const Arguments& args = context.args();
  checkSpanOptions(args);
  std::string medium = args.value("medium").value_or("CD-R");
  long long capacity =
      args.value("disc-size") ? parseDiscSize(*args.value("disc-size")) : nominalSectors(medium);
  std::string name = args.value("volume").value_or(volumeOf(args.operands()));
  if (name.empty()) name = kDefaultSetName;
  SpanPlan plan = planSpan(tree, name, capacity);
  if (args.flag("plan")) {
    printPlan(context, plan, medium);
    return 0;
  }
  int discs = static_cast<int>(plan.discs.size());
  std::string fingerprint = planFingerprint(plan);
  std::string path = statePath(fingerprint);
  UserConfig state = UserConfig::load(path.empty() ? "/nonexistent/qvl-set" : path);
  int written = 0;
  std::string setId;
  if (args.flag("resume")) {
    std::optional<std::string> id = state.get("id");
    std::optional<std::string> done = state.get("written");
    if (path.empty() || !id || !done) {
      throw UsageError("no set of these paths and options is unfinished: nothing to resume");
    }
    setId = *id;
    written = std::atoi(done->c_str());
    if (written < 0 || written >= discs) {
      throw UsageError("the state of the set in " + path + " does not fit its plan");
    }
  } else {
    setId = newSetId(fingerprint);
  }

  std::unique_ptr<Renderer> reading = context.renderer();
  reading->note("reading the " + std::to_string(plan.files) + " files of the set for its index (" +
                    mbText(plan.bytes) + ")",
                Context::nowMs());
  reading->close();
  SetDigests digests = digestSet(plan, nullptr);

  DaemonSession session = context.connect();
  for (int disc = written + 1; disc <= discs; disc++) {
    try {
      if (disc > written + 1) {
        askForDisc(context, "disc " + std::to_string(disc) + " of " + std::to_string(discs));
      }
      writeDisc(context, session, plan, disc, setId, digests);
    } catch (ClientError& e) {
      std::string more = disc == 1 ? ""
                                   : "; discs 1 to " + std::to_string(disc - 1) +
                                         " are written, 'qvl burn --span --resume' with the same "
                                         "paths and options writes the rest";
      throw ClientError(e.status(), std::string(e.what()) + more);
    }
    if (disc < discs && !path.empty()) {
      state.set("id", setId);
      state.set("written", std::to_string(disc));
      state.save();
    }
  }
  if (!path.empty()) unlink(path.c_str());
  if (!context.quiet() && !context.json()) {
    Context::out("The set " + printable(plan.name) + " is complete: " + std::to_string(discs) +
                 (discs == 1 ? " disc.\n" : " discs.\n"));
  }
  return 0;
}

}  // namespace qvl::client
