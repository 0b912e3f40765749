// SPDX-License-Identifier: GPL-2.0-or-later
// The lines of a running job read against the table that the client in
// the browser is tested with too (testdata/job_lines.tsv): both read the
// daemon's lines the same way.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "job_event.h"

namespace qvl::client {
namespace {

const std::map<JobEvent::Kind, std::string> kKindNames = {
    {JobEvent::Kind::kRank, "rank"},
    {JobEvent::Kind::kWriterStatus, "writerStatus"},
    {JobEvent::Kind::kInsertDisc, "insertDisc"},
    {JobEvent::Kind::kStage, "stage"},
    {JobEvent::Kind::kCapacity, "capacity"},
    {JobEvent::Kind::kTrackProgress, "trackProgress"},
    {JobEvent::Kind::kPercent, "percent"},
    {JobEvent::Kind::kImageKBytes, "imageKBytes"},
    {JobEvent::Kind::kMediumRefused, "mediumRefused"},
    {JobEvent::Kind::kToolOutput, "toolOutput"},
    {JobEvent::Kind::kSector, "sector"},
    {JobEvent::Kind::kPlaceholder, "placeholder"},
    {JobEvent::Kind::kMessage, "message"},
    {JobEvent::Kind::kOk, "ok"},
    {JobEvent::Kind::kErr, "err"},
};

std::string field(const JobEvent& e, const std::string& name) {
  std::ostringstream out;
  if (name == "number") out << e.number;
  if (name == "text") out << e.text;
  if (name == "state") out << e.state;
  if (name == "total") out << e.total;
  if (name == "used") out << e.used;
  if (name == "free") out << e.free;
  if (name == "done") out << e.done;
  if (name == "percent") out << e.percent;
  if (name == "writer") out << e.writer;
  return out.str();
}

TEST(QvlJobLines, EachLineOfTheSharedTableIsReadAsItSays) {
  std::ifstream in(std::string(QVL_CLIENT_TESTDATA) + "/job_lines.tsv");
  ASSERT_TRUE(in.good());
  int cases = 0;
  for (std::string row; std::getline(in, row);) {
    if (row.empty() || row[0] == '#') continue;
    std::vector<std::string> cells;
    std::istringstream parts(row);
    for (std::string cell; std::getline(parts, cell, '\t');) cells.push_back(cell);
    ASSERT_GE(cells.size(), 2u) << row;
    SCOPED_TRACE(cells[0]);
    JobEvent e = jobEventOf(parseReplyLine(cells[0], 5));
    EXPECT_EQ(kKindNames.at(e.kind), cells[1]);
    for (size_t i = 2; i < cells.size(); i++) {
      size_t equals = cells[i].find('=');
      ASSERT_NE(equals, std::string::npos) << cells[i];
      std::string name = cells[i].substr(0, equals);
      EXPECT_EQ(field(e, name), cells[i].substr(equals + 1)) << name;
    }
    cases++;
  }
  EXPECT_GT(cases, 20);
}

}  // namespace
}  // namespace qvl::client
