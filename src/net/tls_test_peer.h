// SPDX-License-Identifier: GPL-2.0-or-later
// TLS peers for the tests of the TLS clients, made with the real openssl
// command. Header only, for test programs; single-threaded.
//
// TestCertificates makes, in a scratch folder of its own, a test CA, a
// server certificate it signed for localhost, 127.0.0.1 and ::1, one it
// signed for another host only, a second CA that signed none of them, and
// a self-signed server certificate; the folder goes with the object. The
// keys are made at test time (none is kept in the source tree), with a
// configuration file of its own, so that the system's openssl.cnf plays no
// part.
//
// OpensslServer runs "openssl s_server" on a loopback port the kernel
// chooses, for one connection (or a few): it sends the first connection
// that completes its handshake a fixed text (a greeting, an HTTP answer)
// and keeps what it receives in a file.
#ifndef QVL_NET_TLS_TEST_PEER_H_
#define QVL_NET_TLS_TEST_PEER_H_

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace tls_test {

inline std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Starts argv[0] (found on PATH) with stdin from inFd (-1: /dev/null) and
// standard output and error into outPath; the child's pid, or -1.
inline pid_t spawnWith(const std::vector<std::string>& argv, int inFd, const std::string& outPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (inFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, inFd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits up to boundMs for pid to end (killing it past that); its exit
// status, or -1.
inline int waitExit(pid_t pid, int boundMs) {
  int status = 0;
  for (int waited = 0; waited < boundMs; waited += 10) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (done < 0) return -1;
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

class TestCertificates {
 public:
  TestCertificates() {
    char folder[] = "/tmp/qvl-tls-XXXXXX";
    if (mkdtemp(folder) == nullptr) return;
    dir_ = folder;
    std::ofstream(path("openssl.cnf")) << "[req]\n"
                                          "distinguished_name = dn\n"
                                          "prompt = no\n"
                                          "[dn]\n"
                                          "CN = unused\n"
                                          "[ca]\n"
                                          "basicConstraints = critical,CA:TRUE\n"
                                          "keyUsage = critical,keyCertSign,cRLSign\n"
                                          "subjectKeyIdentifier = hash\n"
                                          "[server]\n"
                                          "basicConstraints = CA:FALSE\n"
                                          "keyUsage = critical,digitalSignature\n"
                                          "extendedKeyUsage = serverAuth\n"
                                          "subjectAltName = DNS:localhost,IP:127.0.0.1,IP:::1\n"
                                          "[elsewhere]\n"
                                          "basicConstraints = CA:FALSE\n"
                                          "keyUsage = critical,digitalSignature\n"
                                          "extendedKeyUsage = serverAuth\n"
                                          "subjectAltName = DNS:elsewhere.test\n";
    ok_ = selfSigned("ca", "QVL test CA", "ca") && selfSigned("other-ca", "QVL other CA", "ca") &&
          signedByCA("server", "localhost", "server") &&
          signedByCA("elsewhere", "elsewhere.test", "elsewhere") &&
          selfSigned("self", "localhost", "server");
  }
  // The folder goes with all that the test put into it too.
  ~TestCertificates() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  bool ok() const { return ok_; }
  const std::string& dir() const { return dir_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // The PEM files of name ("ca", "other-ca", "server", "elsewhere", "self").
  std::string pem(const std::string& name) const { return path(name + ".pem"); }
  std::string key(const std::string& name) const { return path(name + ".key"); }

  // The SHA-256 fingerprint of name's certificate as openssl prints it
  // ("AB:CD:..."), "" when it cannot.
  std::string fingerprint(const std::string& name) const {
    std::string out = path("fingerprint.txt");
    std::string text;
    if (run({"openssl", "x509", "-in", pem(name), "-noout", "-fingerprint", "-sha256"}, out)) {
      text = readText(out);
    }
    unlink(out.c_str());
    size_t equals = text.find('=');
    if (equals == std::string::npos) return "";
    text = text.substr(equals + 1);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
  }

  // A time a day after every certificate has run out, and one a day
  // before any became valid (for checks at another time).
  time_t afterExpiry() const { return madeAt_ + (kDays + 1) * 86400L; }
  time_t beforeValidity() const { return madeAt_ - 86400L; }

 private:
  static constexpr int kDays = 30;

  bool run(const std::vector<std::string>& argv, const std::string& out) const {
    pid_t pid = spawnWith(argv, -1, out);
    return pid > 0 && waitExit(pid, 60000) == 0;
  }
  bool quiet(const std::vector<std::string>& argv) const {
    std::string out = path("openssl.out");
    bool done = run(argv, out);
    unlink(out.c_str());
    return done;
  }
  bool selfSigned(const std::string& name, const std::string& cn, const std::string& section) {
    return quiet({"openssl",
                  "req",
                  "-config",
                  path("openssl.cnf"),
                  "-x509",
                  "-newkey",
                  "ec",
                  "-pkeyopt",
                  "ec_paramgen_curve:P-256",
                  "-nodes",
                  "-keyout",
                  key(name),
                  "-out",
                  pem(name),
                  "-days",
                  std::to_string(kDays),
                  "-subj",
                  "/CN=" + cn,
                  "-extensions",
                  section});
  }
  bool signedByCA(const std::string& name, const std::string& cn, const std::string& section) {
    std::string csr = path(name + ".csr");
    return quiet({"openssl", "req", "-config", path("openssl.cnf"), "-new", "-newkey", "ec",
                  "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", key(name), "-out",
                  csr, "-subj", "/CN=" + cn}) &&
           quiet({"openssl", "x509", "-req", "-in", csr, "-CA", pem("ca"), "-CAkey", key("ca"),
                  "-set_serial", std::to_string(serial_++), "-days", std::to_string(kDays), "-out",
                  pem(name), "-extfile", path("openssl.cnf"), "-extensions", section});
  }

  std::string dir_;
  bool ok_ = false;
  int serial_ = 2;
  time_t madeAt_ = time(nullptr);
};

class OpensslServer {
 public:
  // s_server reads its input in pieces of 16 KiB and may wait for the
  // client between two of them, so a longer answer could stall: it is
  // sent as one piece.
  static constexpr size_t kMaxAnswerBytes = 16 * 1024 - 1;

  // Serves connections (one by default) with the certificate and key
  // files, sending answer; outFile receives what the server prints and
  // reads. options go to s_server as well ("-max_send_frag", "1024": the
  // answer in small records). The answer stays below kMaxAnswerBytes.
  OpensslServer(const std::string& certificate, const std::string& key, const std::string& answer,
                const std::string& outFile, int connections = 1,
                const std::vector<std::string>& options = {})
      : outFile_(outFile) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
    input_ = pipeFds[1];
    // The answer waits in the pipe; the pipe stays open (an end of its
    // input would end the server's connection).
    (void)!write(input_, answer.data(), answer.size());
    std::vector<std::string> argv = {"openssl",  "s_server",
                                     "-accept",  "127.0.0.1:0",
                                     "-naccept", std::to_string(connections),
                                     "-cert",    certificate,
                                     "-key",     key};
    argv.insert(argv.end(), options.begin(), options.end());
    pid_ = spawnWith(argv, pipeFds[0], outFile_);
    close(pipeFds[0]);
    // "ACCEPT 127.0.0.1:PORT" once it listens.
    const std::string mark = "ACCEPT 127.0.0.1:";
    for (int waited = 0; pid_ > 0 && port_ == 0 && waited < 20000; waited += 10) {
      std::string text = readText(outFile_);
      size_t at = text.find(mark);
      if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
        port_ = std::atoi(text.c_str() + at + mark.size());
        break;
      }
      struct timespec pause = {0, 10 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
  }
  ~OpensslServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitExit(pid_, 20000);
    }
    if (input_ >= 0) close(input_);
  }
  OpensslServer(const OpensslServer&) = delete;
  OpensslServer& operator=(const OpensslServer&) = delete;

  // The port it listens on; 0 when it did not start.
  int port() const { return port_; }
  // What it printed and received so far.
  std::string output() const { return readText(outFile_); }
  // Waits (up to boundMs) until the server has served its connections and
  // ended, after the clients have closed them; all it printed and read.
  std::string finish(int boundMs = 20000) {
    if (pid_ > 0) {
      waitExit(pid_, boundMs);
      pid_ = -1;
    }
    return output();
  }
  // Waits up to boundMs until text stands in output(); whether it did.
  bool waitForOutput(const std::string& text, int boundMs = 20000) const {
    for (int waited = 0; waited < boundMs; waited += 10) {
      if (output().find(text) != std::string::npos) return true;
      struct timespec pause = {0, 10 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
    return false;
  }

 private:
  std::string outFile_;
  pid_t pid_ = -1;
  int input_ = -1;
  int port_ = 0;
};

}  // namespace tls_test

#endif  // QVL_NET_TLS_TEST_PEER_H_
