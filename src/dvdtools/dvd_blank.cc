// SPDX-License-Identifier: GPL-2.0-or-later
#include "dvdtools/dvd_blank.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "cdtools/blank.h"
#include "config/config.h"
#include "core/exception.h"
#include "core/path_text.h"
#include "dvdtools/dvd_tool_run.h"
#include "dvdtools/growisofs_commands.h"
#include "dvdtools/growisofs_output.h"
#include "log/log.h"
#include "process/process.h"
#include "protocol/server.h"

namespace {

// A directory that cannot be opened counts as not empty, so the caller's check fails instead of
// passing unseen. The entries "." and ".." are skipped, as a directory listing holds them even
// when nothing else is there.
bool isEmptyDirectory(const char* path) {
  DIR* dir = opendir(path);
  if (dir == nullptr) return false;
  bool empty = true;
  while (struct dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) empty = false;
  }
  closedir(dir);
  return empty;
}

// A new empty directory below spoolDir, made for one blanking (mode 0700,
// a name no session directory can have) and removed with the object.
class BlankDirectory {
 public:
  BlankDirectory() {
    String spoolDir(Config::get()->getActiveValue("spoolDir"));
    std::unique_ptr<String> pattern(joinPath(spoolDir.cstr(), "QVLblank.XXXXXX"));
    // mkdtemp writes the final name over the six X characters in place, so the pattern is first
    // copied into a buffer the object owns. From then on path_ is the real directory name.
    path_ = pattern->cstr();
    made_ = mkdtemp(path_.data()) != nullptr;
    struct stat st;
    // lstat does not follow a link, so a link under this name fails S_ISDIR. The mask 0077 refuses
    // permission bits for group or others: 0700 passes, 0750 does not.
    if (!made_ || lstat(path_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != geteuid() || (st.st_mode & 0077) != 0 || !isEmptyDirectory(path_.c_str())) {
      throw new Exception("Cannot make an empty directory for blanking");
    }
  }
  ~BlankDirectory() {
    // rmdir removes an empty directory only, so nothing placed inside would be deleted along with
    // it.
    if (made_) rmdir(path_.c_str());
  }
  BlankDirectory(const BlankDirectory&) = delete;
  BlankDirectory& operator=(const BlankDirectory&) = delete;

  const char* path() const { return path_.c_str(); }

 private:
  std::string path_;
  bool made_ = false;
};

}  // namespace

bool isRewritableDVD(int writer) {
  const SharedText& type = writerStates()[writer].disc.mediumType;
  return type.equals("DVD+RW") || type.equals("DVD-RW") || type.equals("BD-RE");
}

void blankDVD(Server& connection, const char* mode) {
  int index = findWriter();
  // cdrecord knows no Blu-ray disc: a write-once one is refused here, in
  // words that say why.
  if (isWriteOnceBd(writerStates()[index].disc.mediumType)) {
    throw new Exception("a BD-R cannot be blanked");
  }
  // The choice rests on the medium type already stored for the writer; the drive is not asked
  // again here.
  if (!isRewritableDVD(index)) {
    run_cdrecordBlank(connection, mode);
    return;
  }
  WriterState& writer = beginWriterStep(WriterState::kBlanking);
  int blocks = dvdToolBlocks(writer.disc);
  writer.disc.blocksTotal = blocks;
  writer.disc.blocksCurrent = blocks;
  String device(writerRawDevice(index));
  connection.sendLine("HINT", "growisofs started");
  Log::get().write(3, EMPTY.append("DVDplusRW::run_cdrecordBlank ")->append(mode));

  // Declared before process, so it is destroyed after it: the directory is still there while the
  // tool may read it, also when a later line throws.
  std::unique_ptr<BlankDirectory> empty;
  if (strcmp(mode, "all") == 0) empty = std::make_unique<BlankDirectory>();
  Config* config = Config::get();
  const BurnOptions& options = connection.getOptions();
  String tool(config->getToolPath("growisofs"));
  Process process(tool.cstr());
  GrowisofsCommands::blank(process, device.cstr(), mode, empty ? empty->path() : "",
                           options.laserOff != 0 || !config->getLaser(), options.speed);
  String mkisofs(config->getToolPath("mkisofs"));
  // growisofs starts mkisofs by itself and takes its path from this variable, which must be set
  // before the process starts.
  process.setEnv("MKISOFS", mkisofs.cstr());
  startToolRun(connection, process, nullptr);

  String errorText;
  bool timedOut = false;
  while (const char* line = readToolLine(process, kDvdToolSilenceSeconds, &timedOut)) {
    forwardToolLine(connection, line);
    rememberErrorText(line, errorText);
    long long done = 0, percent = 0;
    // For the line "1048576/4194304" the percent is 1024 * 100 / 4096 = 25. Lines of another form
    // leave the last percent standing.
    if (scanByteProgress(line, &done, &percent)) {
      sendPercentDone(connection, static_cast<double>(percent));
      writer.percent = static_cast<int>(percent);
    }
  }
  // A null line means end of output or silence, and the flag tells which. After silence the tool
  // still runs, so it is ended before any result is asked for.
  if (timedOut) {
    process.terminate();
    throw new Exception("growisofs timeout");
  }
  checkGrowisofsResult(process.getResult(), errorText, false);
}
