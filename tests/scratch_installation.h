// SPDX-License-Identifier: GPL-2.0-or-later
// A scratch installation of the daemon below /tmp, for the programs that
// run the real daemon (the integration tests and the soak benchmark): its
// folders, the internal tool links of simulation mode, the configuration
// and the root file naming the calling user, a virtual CD writer, and the
// start of the daemon in a forked child. Header only, without a test
// framework; one thread uses an object.
#ifndef QVL_TESTS_SCRATCH_INSTALLATION_H_
#define QVL_TESTS_SCRATCH_INSTALLATION_H_

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "net/test_loopback.h"

namespace daemon_test {

class ScratchInstallation {
 public:
  // Makes /tmp/<prefix>XXXXXX with the folders and tool links of a
  // simulation installation for the programs in bin, and reserves a port
  // for the daemon for as long as the object lives (through a restart).
  // ok() tells whether the directory could be made.
  ScratchInstallation(const std::string& bin, const std::string& prefix) : bin_(bin) {
    std::string pattern = "/tmp/" + prefix + "XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    chmod(dir_.c_str(), 0755);
    for (const char* d :
         {"conf", "log", "spool", "projects", "export", "http", "tools", "vdrives"}) {
      mkdir(path(d).c_str(), 0700);
    }
    symlink((bin_ + "/qvl-mkisofs").c_str(), path("tools/mkisofs").c_str());
    symlink((bin_ + "/cdrecord-dummy").c_str(), path("tools/cdrecord").c_str());
    port_ = reserved_.port();
  }
  // Removes the directory with everything in it.
  ~ScratchInstallation() {
    if (!dir_.empty()) (void)!std::system(("rm -rf " + dir_).c_str());
  }
  ScratchInstallation(const ScratchInstallation&) = delete;
  ScratchInstallation& operator=(const ScratchInstallation&) = delete;

  bool ok() const { return !dir_.empty(); }
  const std::string& dir() const { return dir_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  int port() const { return port_; }

  // The configuration: the port, simulation mode and the folders, then
  // the lines of settings; the root file names the calling user and
  // group, as whom the daemon then runs.
  void configure(const std::string& settings) const {
    write(path("conf/config"),
          "portNo=" + std::to_string(port_) + "\nsimulation=on\nlogDir=" + path("log") +
              "\nspoolDir=" + path("spool") + "\nprojectsDir=" + path("projects") +
              "\nexportDir=" + path("export") + "\nhttpDir=" + path("http") + "\n" + settings);
    write(path("conf/config-root"), std::string("user=") + getpwuid(getuid())->pw_name +
                                        "\ngroup=" + getgrgid(getgid())->gr_name + "\n");
  }

  // One virtual CD writer with a blank disc, at no pace (the environment
  // of this process names the drive folder from now on). False when the
  // drive tool failed.
  bool addVirtualCdWriter() const {
    setenv("QVL_VDRIVES", path("vdrives").c_str(), 1);
    setenv("QVL_VDRIVE_PACE", "0", 1);
    return std::system((bin_ + "/qvl-vdrive create --cd >/dev/null").c_str()) == 0;
  }

  // In a forked child: the installation's environment, the descriptor
  // limits when given, then the daemon with the options, its standard
  // output and error into the file out.
  [[noreturn]] void execDaemon(std::vector<std::string> options, const std::string& out,
                               const struct rlimit* descriptorLimit = nullptr) const {
    setenv("BINDIR", bin_.c_str(), 1);
    setenv("TOOLSDIR", path("tools").c_str(), 1);
    setenv("pidFile", path("pid").c_str(), 1);
    setenv("QVLserverConfig", path("conf/config").c_str(), 1);
    if (descriptorLimit != nullptr) setrlimit(RLIMIT_NOFILE, descriptorLimit);
    int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    std::vector<char*> argv;
    std::string program = bin_ + "/QVLserver";
    argv.push_back(program.data());
    for (std::string& o : options) argv.push_back(o.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }

  static void write(const std::string& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
  }

 private:
  std::string bin_;
  std::string dir_;
  ReservedPort reserved_;
  int port_ = 0;
};

}  // namespace daemon_test

#endif  // QVL_TESTS_SCRATCH_INSTALLATION_H_
