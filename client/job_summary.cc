// SPDX-License-Identifier: GPL-2.0-or-later
#include "job_summary.h"

#include <cctype>
#include <cstdio>

#include "progress_model.h"
#include "renderer.h"

namespace qvl::client {
namespace {

using Stage = ProgressModel::Stage;

// More than a dual-layer DVD holds (kilobytes): a Blu-ray disc.
constexpr long long kLargestDvdKB = 8547991;

// Writers count from 1; zero or less means that none is known, and callers then leave the writer
// out. Example: "writer 2 (Second drive)".
std::string writerText(const JobSummary& s) {
  if (s.writer <= 0) return "";
  std::string text = "writer " + std::to_string(s.writer);
  if (!s.writerDescription.empty()) text += " (" + s.writerDescription + ")";
  return text;
}

std::string lowerFirst(std::string text) {
  // tolower() is defined only for unsigned char values and EOF, hence the cast: a plain char above
  // 127 may be negative.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// What was written: "HOLIDAY (612.3 MB)", "3 audio tracks (24.1 MB)",
// "612.3 MB", "the disc".
std::string what(const JobSummary& s, const char* nothing) {
  // A size of zero means unknown, and its parentheses are then left out. Tracks come before the
  // volume name, and nothing is used only when no fact is known at all.
  std::string size = s.sizeMB > 0 ? formatMB(s.sizeMB) : "";
  if (s.tracks > 0) {
    std::string t = std::to_string(s.tracks) + (s.tracks == 1 ? " audio track" : " audio tracks");
    return t + (size.empty() ? "" : " (" + size + ")");
  }
  if (!s.volume.empty()) return s.volume + (size.empty() ? "" : " (" + size + ")");
  return size.empty() ? nothing : size;
}

// " on a CD-R in writer 1 (...)"
std::string where(const JobSummary& s, const char* onWhat) {
  std::string text;
  // onWhat brings its own article, "on a" or "onto a". Each part starts with a space, so an
  // unknown one leaves no gap in the sentence.
  if (!s.medium.empty()) text += std::string(" ") + onWhat + " " + s.medium;
  std::string w = writerText(s);
  if (!w.empty()) text += " in " + w;
  return text;
}

}  // namespace

// Works on its own copy and mostly fills gaps: what the job command already knew is kept, and the
// model supplies the rest. Only the time and verified are always set here.
JobSummary completeSummary(JobSummary s, const ProgressModel& m, int64_t startMs, int64_t nowMs) {
  // Whole seconds, rounded down: 61999 ms give 61. A negative span becomes 0.
  s.seconds = (nowMs - startMs) / 1000;
  if (s.seconds < 0) s.seconds = 0;
  // The size of the upload is preferred; what the writer reported is used when there was no
  // upload.
  if (s.sizeMB <= 0) s.sizeMB = m.uploadMB() > 0 ? m.uploadMB() : m.writtenMB();
  if (s.medium.empty() && m.wrote()) {
    if (!m.dvd()) {
      s.medium = "CD";
    } else {
      // The limit itself still counts as a DVD: 8547991 gives "DVD", 8547992 gives "BD".
      s.medium = m.capacityKB() > kLargestDvdKB ? "BD" : "DVD";
    }
  }
  if (s.writer < 0) s.writer = m.writer();
  if (s.writerDescription.empty()) s.writerDescription = m.writerDescription();
  // This relies on the writer number set just above. The model's own description comes first, then
  // the one in its list of writers under that number.
  if (s.writerDescription.empty() && s.writer > 0) {
    auto it = m.writers().find(s.writer);
    if (it != m.writers().end()) s.writerDescription = it->second.description;
  }
  s.verified = m.verified();
  return s;
}

std::string summaryText(const JobSummary& s) {
  std::string took = formatDuration(s.seconds);
  std::string text;
  switch (s.kind) {
    case JobSummary::Kind::kImage: {
      text = "Wrote " + s.output + ": the image";
      if (!s.volume.empty()) text += " of " + s.volume;
      // The cast comes first so that the product is computed in floating point. 300000 sectors
      // give 585.9 MB.
      text += ", " + formatMB(static_cast<double>(s.sectors) * 2048 / 1048576) + " (" +
              std::to_string(s.sectors) + " sectors), in " + took;
      return text;
    }
    case JobSummary::Kind::kBlank:
      // A blank returns from its case as an image does, so neither gets the "verified" and
      // manifest endings below the switch.
      text = "Blanked " + (s.medium.empty() ? std::string("the disc") : "the " + s.medium);
      if (s.writer > 0) text += " in " + writerText(s);
      return text + " in " + took;
    case JobSummary::Kind::kCopy:
      text = "Copied the disc";
      if (s.sizeMB > 0) text += " (" + formatMB(s.sizeMB) + ")";
      if (s.copies > 1) text += " " + std::to_string(s.copies) + " times";
      text += where(s, "onto a");
      break;
    case JobSummary::Kind::kBurn:
      text = "Wrote ";
      // Two copies of a named disc give "Wrote 2 copies of HOLIDAY (612.3 MB) on a CD-R in writer
      // 1", and the time follows below.
      if (s.copies > 1) text += std::to_string(s.copies) + " copies of ";
      text += what(s, "the disc") + where(s, "on a");
      break;
  }
  text += " in " + took;
  if (s.verified) text += ", verified";
  if (s.manifest) text += ", with a SHA256SUMS manifest";
  return text;
}

std::string failureText(const JobSummary& s, const ProgressModel& m, const std::string& reason) {
  Stage stage = m.endedStage();
  // Nothing had begun, so there is no stage to name and the daemon's reason stands alone.
  if (stage == Stage::kStarting) return reason;
  std::string job;
  switch (s.kind) {
    case JobSummary::Kind::kBurn:
      job = "writing " + (s.volume.empty() ? std::string("the disc") : s.volume);
      break;
    case JobSummary::Kind::kImage:
      job = "the image" + (s.volume.empty() ? std::string() : " of " + s.volume);
      break;
    case JobSummary::Kind::kBlank:
      job = "blanking";
      break;
    case JobSummary::Kind::kCopy:
      job = "the copy";
      break;
  }
  std::string text = job + " failed while " + lowerFirst(ProgressModel::stageName(stage));
  // A negative percentage means that the stage reported none, and a full one would say nothing
  // about where it stopped; both are left out. 45.4 gives " at 45%".
  if (m.endedPercent() >= 0 && m.endedPercent() < 100) {
    char percent[16];
    std::snprintf(percent, sizeof percent, " at %.0f%%", m.endedPercent());
    text += percent;
  }
  std::string w = writerText(s);
  if (!w.empty()) text += ", in " + w;
  text += ", after " + formatDuration(s.seconds);
  // The reason comes last, after the job, its stage, the writer and the time, so the daemon's own
  // words stay in one piece.
  return text + ": " + reason;
}

}  // namespace qvl::client
