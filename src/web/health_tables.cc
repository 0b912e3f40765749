// SPDX-License-Identifier: GPL-2.0-or-later
#include "web/health_tables.h"

#include <cstdio>
#include <map>

#include "config/config.h"
#include "config/writer_list.h"
#include "core/html_text.h"

namespace {

// The text goes in as markup, since cells carry tags such as i18n; callers pass outside text
// through escaped() first.
void appendCell(std::string& out, const std::string& text) {
  out += kCellOpen;
  out += text;
  out += kCellClose;
}

// An outside text for a page: escaped, "@" too.
std::string escaped(const std::string& text) { return htmlEscaped(text.c_str()); }

// The number of the configured writer with device address id, 0 when
// none has it now.
int writerNumber(const std::vector<WriterInfo>& writers, const std::string& id) {
  // Numbers are list positions counted from 1, which leaves 0 free for "not configured"; on equal
  // device addresses the first entry wins.
  for (size_t i = 0; i < writers.size(); i++) {
    if (id == writers[i].device.cstr()) return static_cast<int>(i) + 1;
  }
  return 0;
}

// Returns markup ready for a cell: the newest entry's message, with the sense text in brackets if
// there is one, both escaped here so that callers must not escape again. Without errors it is a
// blank that keeps the cell filled.
std::string lastError(const WriterHealth::Record& r) {
  if (r.errors.empty()) return "&nbsp;";
  const WriterHealth::ErrorEntry& e = r.errors.back();
  std::string text = escaped(e.message);
  if (!e.sense.empty()) text += " (<i18n>health.sense</i18n> " + escaped(e.sense) + ")";
  return text;
}

}  // namespace

// The share of failures in all attempts, written and failed together: 7 written and 1 failed give
// 100 * 1 / 8, "12.5 %". With no attempts there is no rate, and the "-" also avoids a division by
// zero.
std::string failureRate(long long written, long long failed) {
  if (written + failed <= 0) return "-";
  char text[32];
  snprintf(text, sizeof text, "%.1f %%",
           100.0 * static_cast<double>(failed) / static_cast<double>(written + failed));
  return text;
}

// Builds one row for each record and, in the same pass, sums the counts by maker for a second
// group of rows below. Every row fills seven columns, the number the colspan of the empty table
// repeats; a column added to one group must be added to the other and to that colspan.
std::string healthRows(const std::vector<WriterHealth::Record>& records) {
  if (records.empty()) {
    return "<tr class=\"none\"><td colspan=\"7\"><i18n>health.none</i18n></td></tr>\n";
  }
  // Taken once, so that all rows are numbered from the same list.
  std::vector<WriterInfo> writers = Config::get()->getWriters().all();
  std::string out;
  std::map<std::string, WriterHealth::MakerCounts> makers;
  for (const WriterHealth::Record& r : records) {
    int number = writerNumber(writers, r.id);
    out += r.quarantined ? "<tr class=\"quarantined\">" : "<tr>";
    // A writer that is no longer configured keeps its row but shows no number; one without a
    // description is named by its id.
    appendCell(out, (number > 0 ? std::to_string(number) + " " : std::string()) +
                        escaped(r.description.empty() ? r.id : r.description) +
                        (r.quarantined ? " <strong><i18n>health.quarantined</i18n></strong>" : ""));
    appendCell(out, std::to_string(r.jobs));
    appendCell(out, std::to_string(r.discs));
    appendCell(out, std::to_string(r.failures));
    appendCell(out, failureRate(r.discs, r.failures));
    appendCell(out, std::to_string(r.mbWritten));
    appendCell(out, lastError(r));
    out += "</tr>\n";
    // The same maker's discs may have been used in several writers: 10 written and 1 failed in
    // one, 9 and 0 in another, add up to 19 and 1, shown as "5.0 %".
    for (const auto& [maker, counts] : r.makers) {
      makers[maker].written += counts.written;
      makers[maker].failed += counts.failed;
    }
  }
  out +=
      "<tr><th scope=\"col\"><i18n>health.maker</i18n></th><th scope=\"col\"></th>"
      "<th scope=\"col\"><i18n>health.discs</i18n></th><th scope=\"col\">"
      "<i18n>health.failures</i18n></th><th scope=\"col\"><i18n>health.rate</i18n></th>"
      "<th scope=\"col\"></th><th scope=\"col\"></th></tr>\n";
  // The map is ordered by key, so makers come out sorted by name whatever the order of the
  // records.
  for (const auto& [maker, counts] : makers) {
    out += "<tr>";
    appendCell(out, escaped(maker));
    appendCell(out, "&nbsp;");
    appendCell(out, std::to_string(counts.written));
    appendCell(out, std::to_string(counts.failed));
    appendCell(out, failureRate(counts.written, counts.failed));
    appendCell(out, "&nbsp;");
    appendCell(out, "&nbsp;");
    out += "</tr>\n";
  }
  return out;
}

// A notice row for a table of the given number of columns, or an empty string for a writer not in
// quarantine, so callers can append the result untested. It only links to the writers page; the
// return itself needs the form from quarantineForms.
std::string quarantineRow(const WriterHealth::Record& record, int number, int columns) {
  if (!record.quarantined) return "";
  std::string out = "<tr class=\"quarantined\"><td colspan=\"" + std::to_string(columns) + "\">";
  out += "<strong><i18n>health.quarantined</i18n></strong> ";
  out += "<i18n>health.writer</i18n> " + std::to_string(number) + ": ";
  out += std::to_string(record.failuresInRow) + " <i18n>health.inRow</i18n>";
  if (!record.errors.empty()) out += ", <i18n>health.last</i18n> " + lastError(record);
  out += " &ndash; <a href=\"/config/writers.html\"><i18n>health.returnOnEditor</i18n></a>";
  return out + "</td></tr>\n";
}

// One form for each quarantined record, nothing for the others. Its post reaches
// HTTPServer::postConfig, which sees kReturnWriterField filled and, once the password is accepted,
// releases the writer with that id instead of applying the form as configuration.
std::string quarantineForms(const std::vector<WriterHealth::Record>& records) {
  std::vector<WriterInfo> writers = Config::get()->getWriters().all();
  std::string out;
  for (const WriterHealth::Record& r : records) {
    if (!r.quarantined) continue;
    int number = writerNumber(writers, r.id);
    // Only the element id that ties the label to its input carries the number; the input's name
    // stays "password", the field the server checks.
    std::string field = "returnPassword" + std::to_string(number);
    out +=
        "<form method=\"post\" action=\"/config/writers.html\" accept-charset=\"utf-8\" "
        "class=\"quarantine\">\n<fieldset>\n<legend><i18n>health.quarantined</i18n>: ";
    out += (number > 0 ? "<i18n>health.writer</i18n> " + std::to_string(number) + " " : "") +
           escaped(r.description.empty() ? r.id : r.description) + "</legend>\n<p>";
    out += std::to_string(r.failuresInRow) + " <i18n>health.inRow</i18n>";
    if (!r.errors.empty()) out += ", <i18n>health.last</i18n> " + lastError(r);
    out += "</p>\n<p><input type=\"hidden\" name=\"";
    out += kReturnWriterField;
    // The id travels, not the number, because a number changes its meaning when the list of
    // writers is edited between page and post.
    out += "\" value=\"" + escaped(r.id) + "\">\n";
    out +=
        "<input type=\"text\" name=\"username\" value=\"admin\" autocomplete=\"username\" "
        "hidden>\n";
    out += "<label for=\"" + field + "\"><i18n>config.password</i18n></label>\n";
    out += "<input type=\"password\" id=\"" + field +
           "\" name=\"password\" autocomplete=\"current-password\" required>\n";
    out +=
        "<button type=\"submit\"><i18n>health.return</i18n></button></p>\n</fieldset>\n"
        "</form>\n";
  }
  return out;
}
