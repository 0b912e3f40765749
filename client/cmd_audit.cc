// SPDX-License-Identifier: GPL-2.0-or-later
// qvl audit: has the daemon check the disc in one of its writers against
// the manifest "SHA256SUMS" the disc carries (written with qvl burn
// --manifest). Every file that is missing or differs is one line on
// standard output; the exit status is 0 only when all files match. With
// --set it also tells which disc of which archive set the disc is, from the
// line the check gives for a disc with INDEX.JSON (qvl burn --span).
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "cli.h"
#include "client_error.h"
#include "job_setup.h"
#include "json_text.h"
#include "protocol_text.h"

namespace qvl::client {

using T = OptionRule::Type;

const std::vector<OptionRule> kAuditOptions = {
    {"writer", 0, T::kValue, "<name>", "check the disc in this writer of the daemon"},
    {"medium", 0, T::kValue, "<medium>", "a writer for this medium (CD-R unless given)"},
    {"set", 0, T::kFlag, nullptr, "tell which disc of which archive set it is"},
};

namespace {

constexpr char kErrorMark[] = "error: ";
constexpr char kSetMark[] = "set: ";

// Bytes given as %XX, back as they were.
std::string percentDecoded(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++) {
    unsigned byte = 0;
    if (text[i] == '%' && i + 2 < text.size() &&
        std::sscanf(text.c_str() + i + 1, "%2x", &byte) == 1) {
      out += static_cast<char>(byte);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The fields of the check's "set: disc=2 discs=3 id=... name=... volume=..."
struct SetDisc {
  std::string disc, discs, id, name, volume;
};

bool parseSetLine(const std::string& text, SetDisc* set) {
  if (text.rfind(kSetMark, 0) != 0) return false;
  std::istringstream words(text.substr(sizeof kSetMark - 1));
  for (std::string word; words >> word;) {
    size_t equals = word.find('=');
    if (equals == std::string::npos) continue;
    std::string key = word.substr(0, equals), value = percentDecoded(word.substr(equals + 1));
    if (key == "disc") set->disc = value;
    if (key == "discs") set->discs = value;
    if (key == "id") set->id = value;
    if (key == "name") set->name = value;
    if (key == "volume") set->volume = value;
  }
  return !set->disc.empty() && !set->discs.empty();
}

void showSet(const Context& context, const SetDisc& set) {
  if (context.json()) {
    Context::out(JsonObject()
                     .add("event", "set")
                     .add("disc", std::atoi(set.disc.c_str()))
                     .add("discs", std::atoi(set.discs.c_str()))
                     .add("set", set.name)
                     .add("id", set.id)
                     .add("volume", set.volume)
                     .text() +
                 "\n");
    return;
  }
  Context::out("Disc " + set.disc + " of " + set.discs + " of the set " + printable(set.name) +
               " (volume " + printable(set.volume) + ", set identifier " + printable(set.id) +
               ").\n");
}

void show(const Context& context, const std::string& event, const std::string& text) {
  if (context.json()) {
    Context::out(JsonObject().add("event", event).add("text", text).text() + "\n");
  } else {
    Context::out(text + "\n");
  }
}

}  // namespace

int runAudit(const Context& context) {
  const Arguments& args = context.args();
  if (!args.operands().empty()) throw UsageError("audit takes no paths");
  checkWriteOptions(args);
  DaemonSession session = context.connect();
  if (auto writer = args.value("writer")) {
    session.expectOk({"setWriter", argumentWord(*writer, "writer")});
  }
  if (auto medium = args.value("medium")) session.expectOk({"setMedium", *medium});
  int differences = 0;
  SetDisc set;
  bool ofSet = false;
  ReplyLine reply = session.call({"verifyManifest"}, [&](const ReplyLine& line) {
    std::string text = printable(line.text);
    if (line.kind == ReplyLine::Kind::kTool && text.rfind(kErrorMark, 0) == 0) {
      differences++;
      show(context, "difference", text.substr(sizeof kErrorMark - 1));
    } else if (line.kind == ReplyLine::Kind::kTool && args.flag("set") && !ofSet &&
               parseSetLine(line.text, &set)) {
      ofSet = true;
      showSet(context, set);
    } else if (args.flag("verbose")) {
      show(context, "line", text);
    }
  });
  if (reply.kind != ReplyLine::Kind::kOk) throw JobError(printable(reply.text));
  if (args.flag("set") && !ofSet) {
    throw JobError(
        "the disc matches its manifest, but it is no disc of an archive set (it "
        "carries no INDEX.JSON)");
  }
  if (!context.quiet()) {
    show(context, "done", "The disc matches its manifest.");
  }
  return differences == 0 ? 0 : 1;
}

}  // namespace qvl::client
