// SPDX-License-Identifier: GPL-2.0-or-later
// The writers' health on the pages and in /metrics: counts and failure
// rates, the quarantine row and form, and the texts of drives and tools
// (descriptions, makers, errors) escaped for HTML and for the label
// values of the metrics.
#include "web/health_tables.h"

#include <gtest/gtest.h>

#include <string>

#include "config/config.h"
#include "protocol/protocol_test_support.h"
#include "web/server_figures.h"
#include "writers/queue_test_support.h"
#include "writers/writer_health.h"

namespace {

WriterHealth::Record hostileRecord() {
  WriterHealth::Record r;
  r.id = "0,0,0";
  r.description = "<b>Vendor</b> @PORT@";
  r.jobs = 3;
  r.discs = 1;
  r.failures = 2;
  r.mbWritten = 700;
  r.failuresInRow = 2;
  r.quarantined = true;
  r.errors.push_back({1, "<script>alert(1)</script>", "3/0C/00 write & error"});
  r.makers["Ritek \"Co\""] = {1, 2};
  r.makers["<i>MCC</i>"] = {3, 0};
  return r;
}

TEST(HealthTablesTest, FailureRatesHaveOneDecimal) {
  struct Case {
    long long written, failed;
    const char* rate;
  } cases[] = {{0, 0, "-"}, {1, 0, "0.0 %"}, {2, 1, "33.3 %"}, {0, 3, "100.0 %"}, {7, 1, "12.5 %"}};
  for (const Case& c : cases) EXPECT_EQ(failureRate(c.written, c.failed), c.rate);
}

TEST(HealthTablesTest, OutsideTextsAreEscapedEverywhere) {
  ScratchDir dir;
  useScratchConfig(dir);
  useWriters({virtualWriter(1, false, dir.path())});
  std::vector<WriterHealth::Record> records = {hostileRecord()};
  std::string rows = healthRows(records);
  std::string row = quarantineRow(records[0], 1, 6);
  std::string forms = quarantineForms(records);
  for (const std::string* html : {&rows, &row, &forms}) {
    EXPECT_EQ(html->find("<script>"), std::string::npos) << *html;
    EXPECT_EQ(html->find("<b>Vendor"), std::string::npos) << *html;
    EXPECT_EQ(html->find("<i>MCC"), std::string::npos) << *html;
    EXPECT_EQ(html->find("@PORT@"), std::string::npos) << *html;
    EXPECT_EQ(html->find("write & error"), std::string::npos) << *html;
  }
  EXPECT_NE(rows.find("&lt;script&gt;"), std::string::npos) << rows;
  EXPECT_NE(rows.find("66.7 %"), std::string::npos) << rows;  // the writer: 1 written, 2 failed
  EXPECT_NE(rows.find("Ritek &quot;Co&quot;"), std::string::npos) << rows;
  EXPECT_NE(row.find("<tr class=\"quarantined\"><td colspan=\"6\">"), std::string::npos) << row;
  EXPECT_NE(forms.find("name=\"returnWriter\" value=\"0,0,0\""), std::string::npos) << forms;
  EXPECT_NE(forms.find("type=\"password\""), std::string::npos) << forms;

  // Nothing quarantined: no row, no form; no record: a row that says so.
  records[0].quarantined = false;
  EXPECT_EQ(quarantineRow(records[0], 1, 6), "");
  EXPECT_EQ(quarantineForms(records), "");
  EXPECT_NE(healthRows({}).find("health.none"), std::string::npos);
  useWriters({});
}

// The label values of makers and devices are escaped as the text format
// wants them and stay valid UTF-8; writers not configured now have no
// samples.
TEST(HealthTablesTest, MetricsLabelTheCountsByWriterAndMaker) {
  ScratchDir dir;
  useScratchConfig(dir);
  WriterInfo writer = virtualWriter(1, false, dir.path());
  writer.device.assign("9,\"0\\,0");
  useWriters({writer});
  WriterHealth& health = WriterHealth::get();
  WriterHealth::Outcome written;
  written.written = true;
  written.maker = "Ritek \"Co\" \\ \xe4";
  written.mb = 2;
  health.note("9,\"0\\,0", "d", written, 3);
  health.note("8,8,8", "not configured", written, 3);
  std::string text = metricsText();
  const std::string labels = "{writer=\"1\",device=\"9,\\\"0\\\\,0\"";
  for (const std::string& line : {
           "\nqvlserver_writer_jobs_total" + labels + "} 1\n",
           "\nqvlserver_writer_discs_total" + labels + "} 1\n",
           "\nqvlserver_writer_written_bytes_total" + labels + "} 2097152\n",
           "\nqvlserver_writer_quarantined" + labels + "} 0\n",
           "\nqvlserver_media_discs_total" + labels +
               ",maker=\"Ritek \\\"Co\\\" \\\\ ?\",result=\"written\"} 1\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
  EXPECT_EQ(text.find("8,8,8"), std::string::npos) << text;
  useWriters({});
}

}  // namespace
