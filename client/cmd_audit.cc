// SPDX-License-Identifier: GPL-2.0-or-later
// qvl audit: has the daemon check the disc in one of its writers against
// the manifest "SHA256SUMS" the disc carries (written with qvl burn
// --manifest). Every file that is missing or differs is one line on
// standard output; the exit status is 0 only when all files match.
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
};

namespace {

constexpr char kErrorMark[] = "error: ";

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
  ReplyLine reply = session.call({"verifyManifest"}, [&](const ReplyLine& line) {
    std::string text = printable(line.text);
    if (line.kind == ReplyLine::Kind::kTool && text.rfind(kErrorMark, 0) == 0) {
      differences++;
      show(context, "difference", text.substr(sizeof kErrorMark - 1));
    } else if (args.flag("verbose")) {
      show(context, "line", text);
    }
  });
  if (reply.kind != ReplyLine::Kind::kOk) throw JobError(printable(reply.text));
  if (!context.quiet()) {
    show(context, "done", "The disc matches its manifest.");
  }
  return differences == 0 ? 0 : 1;
}

}  // namespace qvl::client
