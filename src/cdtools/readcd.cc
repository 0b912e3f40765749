// SPDX-License-Identifier: GPL-2.0-or-later
// run_readcd: the read of a written disc's first sectors before a
// verification.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "cdtools/copy_runs.h"
#include "cdtools/tool_runs.h"
#include "config/config.h"
#include "core/errno_text.h"
#include "core/exception.h"
#include "core/path_text.h"
#include "log/log.h"
#include "process/process.h"
#include "writers/writer_state.h"

namespace {

// A new empty file of the daemon's own in dir, made with O_EXCL under a
// name nobody can foresee, and removed with the object. readcd runs with
// root rights and writes where it is told: a fixed name in a folder that
// everyone may write would let a planted link point it at any file.
class ScratchFile {
 public:
  ScratchFile(const char* dir, int writerIndex) {
    std::unique_ptr<String> name(EMPTY.append("readcd-")->append(writerIndex)->append("-XXXXXX"));
    std::unique_ptr<String> path(joinPath(dir, name->cstr()));
    path_ = path->cstr();
    int fd = mkostemp(path_.data(), O_CLOEXEC);
    if (fd < 0) {
      Log::get().write(2, EMPTY.append("run_readcd: cannot create ")
                              ->append(path_.c_str())
                              ->append(": ")
                              ->append(errnoText(errno)));
      throw new Exception("readcd failed");
    }
    close(fd);
  }
  ~ScratchFile() { unlink(path_.c_str()); }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

void run_readcd(Server& connection) {
  Config* config = Config::get();
  if (config->getActiveBoolean("simulation")) return;
  Log::get().print(4, "Server::run_readcd");
  int index = findWriter();
  WriterInfo writer = config->getWriters().get(index);
  ScratchFile sectors(config->getActiveValue("spoolDir").cstr(), index);
  Process tool(config->getToolPath("readcd").cstr());
  tool.addArg(EMPTY.append("dev=")->append(&writer.device));
  tool.addArg("speed=%d", readingSpeed(index));
  tool.addArg("sectors=0-1");
  tool.addArg(EMPTY.append("f=")->append(sectors.path().c_str()));
  startTool(connection, tool);
  try {
    while (tool.readLine(kReadcdSilenceSeconds) != nullptr) {
    }
  } catch (Exception* e) {
    if (!isReadTimeout(e)) throw;
    delete e;
    tool.terminate();
    throw new Exception("readcd timeout");
  }
  if (tool.getResult() != 0) throw new Exception("readcd failed");
}
