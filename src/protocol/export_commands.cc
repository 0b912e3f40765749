// SPDX-License-Identifier: GPL-2.0-or-later
// The commands that browse the export directory: list and stat.
#include <memory>
#include <string>
#include <vector>

#include "core/exception.h"
#include "protocol/argument_codec.h"
#include "protocol/export_tree.h"
#include "protocol/server.h"
#include "store/audio_checks.h"

namespace {

// The tree walk of stat reads at most this many directory levels.
constexpr int kTreeSizeLevels = 10;
// stat shows a tree's KB plus this, right after its file count.
constexpr int64_t kTreeSizeOffset = 1000000000;
// " MP3 " / " OGG " / " WAV " and the duration for an audio file at path
// (whose name gives the kind); "" for other files and when the duration
// is unknown.
std::string audioField(const ExportEntry& entry) {
  if (!entry.isRegular()) return "";
  const char* kind = audioKind(entry.at.c_str());
  if (kind == nullptr) return "";
  int seconds = audioDurationSeconds(entry.at.c_str());
  if (seconds <= 0) return "";
  return std::string(" ") + kind + " " + std::to_string(seconds);
}

}  // namespace

void Server::cmdList(Command& command) {
  ExportTree tree = configuredTree("exportDir");
  ExportEntry dir;
  std::vector<ExportEntry> entries;
  if (!tree.find(command.argument(1), &dir) || !tree.list(dir, &entries)) {
    throw new Exception("not a directory");
  }
  for (const ExportEntry& e : entries) {
    std::unique_ptr<String> name(encodeName(e.name.c_str()));
    sendLine("HINT", "%s %lld %s%s", e.isDirectory() ? "d" : "f",
             static_cast<long long>(e.st.st_size), name->cstr(), audioField(e).c_str());
  }
  sendOK("list done");
}

void Server::cmdStat(Command& command) {
  ExportTree tree = configuredTree("exportDir");
  ExportEntry entry;
  if (!tree.find(command.argument(1), &entry)) throw new Exception("does not exist");
  std::string extra;
  if (entry.isDirectory()) {
    int64_t files, kBytes;
    tree.treeSize(entry, kTreeSizeLevels, &files, &kBytes);
    extra = " treeSizeKB " + std::to_string(files) + std::to_string(kBytes + kTreeSizeOffset);
  } else {
    extra = audioField(entry);
  }
  sendLine("HINT", "%s %lld%s", entry.isDirectory() ? "d" : "f",
           static_cast<long long>(entry.st.st_size), extra.c_str());
  sendOK();
}
