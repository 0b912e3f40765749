#include "web/status_page.h"

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/writer_list.h"
#include "core/env.h"
#include "core/html_text.h"
#include "core/version.h"
#include "protocol/server.h"
#include "protocol/timestamp_text.h"
#include "records/status_history.h"
#include "writers/writer_state.h"

namespace {

constexpr char kHeaderRow[] = "<tr bgcolor=\"<i18n>colorTableHeaderBackground</i18n>\">\n";
constexpr char kGridTable[] =
    "<table bgcolor=\"<i18n>colorTableGrid</i18n>\" border=\"0\""
    " cellpadding=\"0\" cellspacing=\"0\">";
constexpr char kInnerTable[] = "<table border=\"0\" cellpadding=\"5\" cellspacing=\"1\">";

// Home pages of the tools on the about page (settings).
constexpr char kCdrecordHome[] = "http://cdrkit.org/";
constexpr char kDvdRwToolsHome[] = "http://fy.chalmers.se/~appro/linux/DVD+RW/";
constexpr char kMpg123Home[] = "https://www.mpg123.de/";
constexpr char kOgg123Home[] = "https://xiph.org/vorbis/";
constexpr char kSoxHome[] = "https://sox.sourceforge.net/";
constexpr char kMkisofsHome[] = "http://cdrkit.org/";

void appendCell(std::string& out, const std::string& text) {
  out += kCellOpen;
  out += text;
  out += kCellClose;
}

std::string figure(bool known, long long value) { return known ? std::to_string(value) : "?"; }

// The state cell's text and the last cell of one writer (after the state
// cell's opening tag).
void appendWriterState(std::string& out, const WriterState& writer, bool showUsers, time_t now) {
  int state = writer.state.load();
  switch (state) {
    case WriterState::kFree:
      out += "<i18n>free</i18n>";
      out += kCellClose;
      out += kCellOpen;
      out += "&nbsp;";
      return;
    case WriterState::kReserved: {
      out += "<i18n>reserved</i18n>";
      if (showUsers) {
        std::unique_ptr<String> user(writer.reservedBy.get());
        if (user->length() > 0) {
          out += " <i18n>by</i18n> ";
          appendHtmlEscaped(out, user->cstr());
        }
      }
      out += kCellClose;
      out += kCellOpen;
      char left[kDurationTextSize];
      out += durationText(static_cast<long long>(writer.reservationEnd.load() - now), left);
      return;
    }
    case WriterState::kBlanking:
      out += "<i18n>blanking CD-RW</i18n> (cdrecord)";
      break;
    case WriterState::kCreatingImage:
      out += "<i18n>creating image</i18n> (mkisofs)";
      break;
    case WriterState::kWriting:
      out += "<i18n>writing</i18n> (cdrecord)";
      break;
    case WriterState::kFixating:
      out += "<i18n>fixating</i18n> (cdrecord)";
      break;
    case WriterState::kVerifying:
      out += "<i18n>verifying</i18n>";
      break;
    case WriterState::kReading:
      out += "<i18n>reading</i18n>";
      break;
    default:
      break;
  }
  out += kCellClose;
  out += kCellOpen;
  out += "&nbsp;";
  out += std::to_string(writer.percent.load());
  out += "%";
}

// One row of the tools table: a link to href (null or empty: none) showing
// linkText (escaped), then the version text when it is not the link text.
void appendToolRow(std::string& out, const char* href, const char* linkText, const char* version) {
  out += "<tr>";
  out += kCellOpen;
  bool link = href != nullptr && href[0] != '\0';
  if (link) {
    out += "<a href=\"";
    out += href;
    out += "\">";
  }
  appendHtmlEscaped(out, linkText);
  if (link) out += "</a>";
  if (version != nullptr) {
    out += " ";
    appendHtmlEscaped(out, version);
  }
  out += kCellClose;
  out += "</tr>\n";
}

// A tool row that is shown only when the tool checks found a version.
void appendKnownToolRow(std::string& out, const char* href, const char* name,
                        const String& version) {
  if (version.length() > 0) appendToolRow(out, href, name, version.cstr());
}

void appendToolsTable(std::string& out) {
  const ToolVersions& versions = Config::get()->getToolVersions();
  out += kGridTable;
  out += "<tr><td>\n";
  out += kInnerTable;
  out += "\n";
  out += kHeaderRow;
  out += "<th><i18n>The local</i18n> ";
  out += kProgramName;
  out += " <i18n>uses</i18n>\n</th>\n</tr>\n";
  // cdrdao has a row only when its version is known; the tool checks do
  // not collect one, so it has none.
  // The writing tool under its own name and version (a compatible program's
  // first line only words it like cdrecord's).
  String cdrecord(versions.getCdrecordVersion());
  String name(versions.getCdrecordName());
  bool dummy = cdrecord.indexOf("dummy") >= 0;
  String projectHome(Config::get()->getActiveValue("projectHome"));
  appendToolRow(out, dummy ? htmlEscaped(projectHome.cstr()).c_str() : kCdrecordHome,
                name.length() > 0 ? name.cstr() : cdrecord.cstr(), nullptr);
  appendKnownToolRow(out, kDvdRwToolsHome, "dvd+rw-tools", versions.getGrowisofsVersion());
  appendKnownToolRow(out, kMpg123Home, "mpg123", versions.getMpg123Version());
  appendKnownToolRow(out, kOgg123Home, "ogg123", versions.getOgg123Version());
  appendKnownToolRow(out, kSoxHome, "sox", versions.getSoxVersion());
  String mkisofs(versions.getMkisofsVersion());
  appendToolRow(out, kMkisofsHome, mkisofs.cstr(), nullptr);
  out += "</table>\n</td></tr>\n</table>\n";
}

void appendTranslationTable(std::string& out) {
  out += kGridTable;
  out += "<tr><td>\n";
  out += kInnerTable;
  out += "\n";
  out += kHeaderRow;
  out += "<th><i18n>Translation</i18n></th>\n</tr>\n";
  out += "<tr>";
  appendCell(out, "<i18n>Translator(s)</i18n>");
  out += "</tr>\n";
  out += "</table>\n</td></tr>\n</table>\n";
}

}  // namespace

String StatusPage::connectsSection(const StoreFigures* store) {
  Config* config = Config::get();
  std::string out = "<tr>\n";
  appendCell(out, "<i18n>Connections</i18n>");
  appendCell(out, std::to_string(Server::getOpenConnections()));
  appendCell(out, std::to_string(config->getActiveInt("maxOpenConnections")));
  out += "</tr><tr>\n";
  appendCell(out, "<i18n>Projects</i18n>");
  appendCell(out, figure(store != nullptr, store != nullptr ? store->openSessions : 0));
  appendCell(out, std::to_string(config->getActiveInt("maxOpenSessions")));
  out += "</tr>\n";
  return String(out.c_str());
}

String StatusPage::sessionsSection() {
  Config* config = Config::get();
  int historyLength = config->getActiveInt("historyLength");
  std::string out = kHeaderRow;
  out +=
      "<th><i18n>No</i18n></th><th><i18n>Date</i18n></th><th><i18n>Time</i18n></th>"
      "<th><i18n>User</i18n></th><th><i18n>Size</i18n></th><th><i18n>Result</i18n></th>";
  if (config->getActiveBoolean("askForProjectInfo")) {
    out +=
        "<th><i18n>Initiator</i18n></th><th><i18n>Addressee</i18n></th>"
        "<th><i18n>Project</i18n></th><th><i18n>Contents</i18n></th>";
  }
  out += "\n</tr>\n";
  out.reserve(out.size() + 400 * static_cast<size_t>(Status::kHistorySize));
  Status::get().appendNewestRows(out, historyLength);
  return String(out.c_str());
}

String StatusPage::statisticsSection() {
  Status::Totals t = Status::get().getTotals();
  std::string out = "<tr>";
  appendCell(out, "<i18n>Sessions</i18n>");
  appendCell(out, std::to_string(t.sessionsOk));
  appendCell(out, std::to_string(t.sessionsOk + t.sessionsOkBefore));
  out += "</tr>\n<tr>";
  appendCell(out, "<i18n>GB written</i18n>");
  appendCell(out, std::to_string(t.mbWritten / 1024));
  appendCell(out, std::to_string((t.mbWrittenBefore + t.mbWritten) / 1024));
  out += "</tr>\n";
  return String(out.c_str());
}

String StatusPage::storeSection(const StoreFigures* store) {
  int perSession = Config::get()->getActiveInt("maxMBytesPerSession");
  bool known = store != nullptr;
  std::string out = "<tr>";
  appendCell(out, figure(known, known ? store->sessionsTotal : 0) + " <i18n>projects</i18n>");
  appendCell(out, std::to_string(perSession) + " <i18n>MB</i18n> <i18n>per project</i18n>");
  out += "</tr><tr>";
  appendCell(out, figure(known, known ? store->sizeInKBytes / 1024 : 0) + " <i18n>MB</i18n>");
  appendCell(out, figure(known, known ? store->maxSizeInKBytes / 1024 : 0) + " <i18n>MB</i18n>");
  out += "</tr>\n";
  return String(out.c_str());
}

String StatusPage::writersSection() {
  Config* config = Config::get();
  bool showUsers = config->getActiveBoolean("showUsers");
  std::vector<WriterInfo> writers = config->getWriters().all();
  time_t now = Env::get()->now();
  WriterState* states = writerStates();
  std::string out;
  out.reserve(300 * writers.size());
  for (size_t i = 0; i < writers.size() && i < static_cast<size_t>(kMaxWriters); i++) {
    out += "<tr>";
    appendCell(out, std::to_string(i + 1));
    appendCell(out, htmlEscaped(writers[i].description.cstr()));
    appendCell(out, htmlEscaped(writers[i].mediaList.cstr()));
    out += kCellOpen;
    appendWriterState(out, states[i], showUsers, now);
    out += kCellClose;
    out += "</tr>";
  }
  return String(out.c_str());
}

String StatusPage::aboutPage() {
  std::string out =
      "<!DOCTYPE html>\n"
      "<html>\n<head>\n<title>";
  out += kProgramName;
  out += " - <i18n>About</i18n></title>\n</head>\n\n<body>\n";
  out += "<table width=\"100%\">\n<tr><td height=\"100\" valign=\"middle\">\n<h2 align=\"center\">";
  out += std::string(kProgramName) + kProgramEdition + " " + kProgramVersion + "</h2>\n";
  // The credit line and the author's page are settings of the
  // installation.
  Config* config = Config::get();
  String author(config->getActiveValue("author"));
  String authorHome(config->getActiveValue("authorHome"));
  std::string home = htmlEscaped(authorHome.cstr());
  out += "<h3 align=\"center\">";
  appendHtmlEscaped(out, author.cstr());
  // Without an address of the author's page, the credit alone.
  if (!home.empty()) {
    out += " - <a href=\"";
    out += home;
    out += "\">";
    out += home;
    out += "</a>";
  }
  out += "</h3>\n</td></tr>\n</table>\n";
  out += "<table width=\"100%\">\n<tr><td valign=\"top\">\n";
  appendTranslationTable(out);
  out += "</td><td valign=\"top\">\n";
  appendToolsTable(out);
  out += "</td></tr>\n</table>\n";
  out += "</body>\n</html>\n";
  return String(out.c_str());
}
