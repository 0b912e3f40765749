// SPDX-License-Identifier: GPL-2.0-or-later
// The browser client's upload against qvl's, side by side in one run: the
// same 1 GB tree (4 folders of 4 files of 64 MiB) is sent to the real
// daemon by qvl burn and by the page at /Quorvelin/ in headless Chromium
// (the tests' own driver), each as a DVD job for a writer with no disc in
// it, so that only the upload is timed: from the start (qvl started, the
// page's write button pressed) until the last byte is answered (qvl's
// "uploaded" event, the page's upload counter at the tree's size). The job
// is then cancelled. Pairs run in alternating order after a warm-up pair;
// the figure is the median of the pairs' ratios, browser rate over qvl's
// (target: at least 0.8), with the rates beside it.
//
// Usage: browser_upload_bench [rounds] (default 5). The tree and the spool
// live in /dev/shm when it has room (about 3 GB), else in /tmp.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/test_support.h"
#include "headless_browser.h"
#include "scratch_installation.h"

namespace {

constexpr char kBin[] = QVL_BIN_DIR;
constexpr int kFolders = 4;
constexpr int kFilesPerFolder = 4;
constexpr size_t kFileBytes = size_t{64} << 20;
constexpr double kTreeBytes = double(kFolders) * kFilesPerFolder * kFileBytes;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string g_log;  // the daemon's log, shown with a failure

[[noreturn]] void fail(const std::string& what) {
  if (!g_log.empty()) {
    std::string log = readFile(g_log);
    fprintf(stderr, "%s", log.substr(log.size() > 4000 ? log.size() - 4000 : 0).c_str());
  }
  fprintf(stderr, "browser_upload_bench: %s\n", what.c_str());
  exit(1);
}

// Where the tree and the spool go: memory when there is room.
std::string scratchBase() {
  struct statvfs fs;
  if (statvfs("/dev/shm", &fs) == 0 && double(fs.f_bavail) * fs.f_frsize > 4e9) return "/dev/shm";
  return "/tmp";
}

// The tree of incompressible bytes (a simple generator; no two files alike).
void makeTree(const std::string& dir) {
  std::vector<uint64_t> block(kFileBytes / 8);
  uint64_t x = 88172645463325252ull;
  for (int f = 0; f < kFolders; f++) {
    std::string folder = dir + "/folder " + std::to_string(f);
    std::filesystem::create_directories(folder);
    for (int n = 0; n < kFilesPerFolder; n++) {
      for (uint64_t& v : block) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        v = x;
      }
      std::string file = folder + "/file " + std::to_string(n) + ".bin";
      int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || write(fd, block.data(), kFileBytes) != static_cast<ssize_t>(kFileBytes)) {
        fail("cannot write " + file);
      }
      close(fd);
    }
  }
}

// qvl burn of the tree: the seconds until its "uploaded" event; then it is
// interrupted, which cancels the job, and waited for.
double qvlUpload(int port, const std::string& tree) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) fail("pipe");
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    std::string server = "127.0.0.1:" + std::to_string(port);
    std::string qvl = std::string(kBin) + "/qvl";
    execl(qvl.c_str(), "qvl", "--server", server.c_str(), "--json", "burn", "--medium", "DVD+R",
          tree.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string seen;
  double seconds = -1;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<size_t>(n));
    if (seen.find("\"event\":\"uploaded\"") != std::string::npos) {
      seconds = secondsSince(start);
      break;
    }
  }
  kill(pid, SIGINT);
  while (read(out[0], buffer, sizeof buffer) > 0) {
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (seconds < 0) fail("qvl did not upload: " + seen);
  return seconds;
}

// The page's write button: the seconds until every byte of the tree was
// answered (measured in the page); then the job is cancelled.
double browserUpload(daemon_test::HeadlessBrowser& browser) {
  std::string answer = browser.evaluate(
      "new Promise(done => { const s = discClient.state; const t0 = performance.now();"
      " document.getElementById('burn-button').click();"
      " const look = () => { const j = s.job;"
      "  if (j && j.upload.total > 0 && j.upload.done >= j.upload.total)"
      "   done(String((performance.now() - t0) / 1000));"
      "  else if (j && j.model.result) done('failed: ' + j.model.result.text + ' ' + j.error);"
      "  else setTimeout(look, 2); }; look(); })",
      600000);
  double seconds = atof(answer.c_str());
  if (seconds <= 0) fail("the page did not upload: " + answer);
  browser.evaluate("document.getElementById('cancel-button').click()");
  std::string ended = browser.evaluate(
      "new Promise(done => { const look = () => discClient.state.phase === 'compose' ?"
      " done('ended') : setTimeout(look, 20); look(); })",
      120000);
  if (ended != "ended") fail("the page's job did not end: " + ended);
  return seconds;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 5;
  if (rounds < 1) rounds = 5;
  if (daemon_test::HeadlessBrowser::program().empty()) fail("no chromium installed");
  daemon_test::ScratchInstallation site(kBin, "qvl-browser-bench-");
  if (!site.ok()) fail("cannot make the installation");
  std::string base = scratchBase();
  std::string work = base + "/qvl-browser-bench-" + std::to_string(getpid());
  std::filesystem::create_directories(work + "/spool");
  std::string tree = work + "/tree";
  makeTree(tree);
  site.configure(
      "logLevel=1\nanonymousUse=on\nejectOnReservation=off\nmaxMBytesPerSession=4000\n"
      "maxMBytesInSpoolDir=8000\n");
  // The spool in memory too, where the installation's folder was.
  std::filesystem::remove(site.path("spool"));
  std::filesystem::create_directory_symlink(work + "/spool", site.path("spool"));
  std::filesystem::copy(
      QVL_HTTP_DIR, site.path("http"),
      std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  setenv("QVL_VDRIVES", site.path("vdrives").c_str(), 1);
  setenv("QVL_VDRIVE_PACE", "0", 1);
  // A DVD writer with no disc: each job waits for one after its upload.
  if (std::system((std::string(kBin) + "/qvl-vdrive create --dvd >/dev/null").c_str()) != 0) {
    fail("qvl-vdrive failed");
  }
  g_log = site.path("log/log");
  pid_t daemon = fork();
  if (daemon == 0) site.execDaemon({"--fg"}, site.path("daemon.out"));
  for (int i = 0;
       i < 600 && readFile(site.path("log/log")).find("waiting for request") == std::string::npos;
       i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  daemon_test::HeadlessBrowser browser(work + "/chromium", "en");
  if (!browser.ok()) fail("the browser did not start");
  std::string origin = "http://127.0.0.1:" + std::to_string(site.port());
  if (!browser.load(origin + "/Quorvelin/")) fail("the page did not load");
  auto waitFor = [&](const std::string& expression) {
    return browser.evaluate(
        "new Promise(done => { const look = () => { const v = (" + expression +
            "); if (v) done(String(v)); else setTimeout(look, 20); }; look(); })",
        60000);
  };
  if (waitFor("window.discClient && discClient.state.phase === 'login' && 'ready'") != "ready") {
    fail("no login form: " +
         browser.evaluate("document.getElementById('connection-text').textContent") + " " +
         browser.takeProblems());
  }
  browser.evaluate("document.getElementById('anonymous-button').click()");
  waitFor(
      "discClient.state.phase === 'compose' && [...document.getElementById('option-medium')"
      ".options].some(o => o.value === 'DVD+R') && 'ready'");
  browser.evaluate(
      "document.getElementById('option-medium').value = 'DVD+R', document.getElementById("
      "'options-form').dispatchEvent(new Event('input'))");
  if (!browser.chooseFiles("document.getElementById('add-folder')", {tree}))
    fail("no files chosen");
  if (waitFor("discClient.state.tree.files === " + std::to_string(kFolders * kFilesPerFolder) +
              " && 'chosen'") != "chosen") {
    fail("the tree did not arrive");
  }

  // A warm-up pair, then the rounds in alternating order.
  qvlUpload(site.port(), tree);
  browserUpload(browser);
  std::vector<double> qvl, page, ratios;
  for (int r = 0; r < rounds; r++) {
    double a, b;
    if (r % 2 == 0) {
      a = qvlUpload(site.port(), tree);
      b = browserUpload(browser);
    } else {
      b = browserUpload(browser);
      a = qvlUpload(site.port(), tree);
    }
    qvl.push_back(a);
    page.push_back(b);
    ratios.push_back(a / b);  // rate of the page over qvl's
    printf("pair %d: qvl %.2f s (%.0f MB/s), browser %.2f s (%.0f MB/s), ratio %.3f\n", r + 1, a,
           kTreeBytes / a / 1e6, b, kTreeBytes / b / 1e6, a / b);
  }
  printf("1 GB tree (%d files of 64 MiB) in %s, %d pairs after a warm-up pair\n",
         kFolders * kFilesPerFolder, base.c_str(), rounds);
  printf("qvl:     median %.2f s, %.0f MB/s\n", median(qvl), kTreeBytes / median(qvl) / 1e6);
  printf("browser: median %.2f s, %.0f MB/s\n", median(page), kTreeBytes / median(page) / 1e6);
  printf("ratio browser / qvl upload rate: median of pairs %.3f (target at least 0.8)\n",
         median(ratios));
  kill(daemon, SIGTERM);
  waitpid(daemon, nullptr, 0);
  std::filesystem::remove_all(work);
  return 0;
}
