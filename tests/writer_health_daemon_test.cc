// SPDX-License-Identifier: GPL-2.0-or-later
// The writers' health through the real daemon on two virtual CD writers
// with blanks on autoload: a writer with the write-error fault is
// quarantined after three failures (log line, mail, POST, status page,
// /metrics), the next job goes to the other writer, the quarantine and the
// counts survive a restart, and the editor's writers page returns the
// writer; the health table names the makers the virtual discs report; a
// damaged record file is logged and the records start afresh.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "daemon_fixture.h"
#include "net/http_post_test_server.h"

namespace daemon_test {
namespace {

class WriterHealthDaemonTest : public DaemonFixture {
 protected:
  std::string extraConfig() override {
    return "ejectOnReservation=off\nmailPath=" + path("mail") +
           "\neMailOnError=admin@example.org\nnotifyURL=" + hook_.url("/hook") + "\n";
  }

  void SetUp() override {
    DaemonFixture::SetUp();
    ASSERT_TRUE(hook_.ok());
    // The shipped pages, for the status page and the editor.
    std::filesystem::copy(kBin + "/../http", path("http"),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
    // The stand-in mail program: each mail (arguments, then the text) in a
    // file of its own.
    writeFile(path("mail"),
              "#!/bin/sh\nf=$(mktemp " + path("mail.XXXXXX") +
                  ")\n{ for a in \"$@\"; do echo \"arg:$a\"; done; cat; } > \"$f\"\n");
    chmod(path("mail").c_str(), 0755);
    writeFile(path("conf/password"), std::string(kAdminPassword) + "\n");
    chmod(path("conf/password").c_str(), 0600);
  }

  static constexpr char kAdminPassword[] = "admin-secret";

  void vdrive(const std::string& args) {
    ASSERT_EQ(system((kBin + "/qvl-vdrive " + args + " >/dev/null").c_str()), 0) << args;
  }

  // A second CD writer; both writers get blanks of maker on autoload.
  void twoWritersWithMakers(const std::string& first, const std::string& second) {
    vdrive("create --cd");
    vdrive("insert 1 CD-R --maker '" + first + "'");
    vdrive("autoload 1 CD-R --maker '" + first + "'");
    vdrive("insert 2 CD-R --maker '" + second + "'");
    vdrive("autoload 2 CD-R --maker '" + second + "'");
  }

  // Uploads name and burns it on medium; the job's last line.
  std::string burn(Client& c, const std::string& name, const std::string& medium = "CD-R") {
    c.send("newSession tree\nsetRockRidge\nsetMedium " + medium + "\nputFile " + name +
           " 4 644 0\nabc\n");
    EXPECT_EQ(c.finalLine().rfind("OK", 0), 0u);
    EXPECT_EQ(c.finalLine(), "OK ");
    EXPECT_EQ(c.finalLine(), "OK ");
    EXPECT_EQ(c.finalLine(), "OK file stored");
    std::vector<std::string> lines = c.job("burnSession");
    return lines.back();
  }

  // Whether a disc written in drive holds the file name.
  bool discOfDriveHolds(const std::string& drive, const std::string& name) {
    for (const auto& entry :
         std::filesystem::directory_iterator(path("vdrives/" + drive + "/discs"))) {
      std::string file = entry.path().string();
      if (file.size() < 4 || file.substr(file.size() - 4) != ".iso") continue;
      if (commandOutput("/usr/bin/isoinfo -R -i '" + file + "' -x /" + name + " 2>/dev/null") ==
          "abc\n") {
        return true;
      }
    }
    return false;
  }

  std::string get(const std::string& page) {
    return commandOutput("curl -s http://127.0.0.1:" + std::to_string(port_) + page);
  }

  // Posts the form fields (name=value, URL-encoded by curl) to page from
  // the loopback address from (a wrong password slows down the next posts
  // of its own address only).
  std::string post(const std::string& page, const std::vector<std::string>& fields,
                   const std::string& from = "127.0.0.1") {
    std::string command = "curl -s --interface " + from;
    for (const std::string& f : fields) command += " --data-urlencode '" + f + "'";
    return commandOutput(command + " http://127.0.0.1:" + std::to_string(port_) + page);
  }

  // The text of every mail the stand-in got.
  std::string mails() {
    std::string all;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      if (entry.path().filename().string().rfind("mail.", 0) == 0) {
        all += readFile(entry.path().string()) + "\n";
      }
    }
    return all;
  }

  // The device address of writer 1 as /metrics labels it.
  std::string firstWriterDevice(const std::string& metrics) {
    size_t at = metrics.find("qvlserver_writer_quarantined{writer=\"1\",device=\"");
    if (at == std::string::npos) return "";
    at = metrics.find("device=\"", at) + 8;
    return metrics.substr(at, metrics.find('"', at) - at);
  }

  bool waitForPost(const std::string& part) {
    for (int waited = 0; waited < 20000; waited += 20) {
      for (const TestHttpServer::Request& r : hook_.requests()) {
        if (r.body.find(part) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  TestHttpServer hook_{200};
};

TEST_F(WriterHealthDaemonTest,
       AFailingWriterIsQuarantinedItsJobsGoToTheOtherAndTheEditorReturnsIt) {
  twoWritersWithMakers("Ritek Co.", "CMC Magnetics");
  vdrive("fault 1 write-error 50");
  start();
  Client c(port_);
  ASSERT_TRUE(c.logIn());
  // Writer 1 is the first that fits: every job goes there and fails.
  for (int job = 1; job <= 3; job++) {
    SCOPED_TRACE("job " + std::to_string(job));
    EXPECT_EQ(burn(c, "f" + std::to_string(job) + ".txt").rfind("ERR ", 0), 0u);
  }
  std::string log = readFile(path("log/log"));
  EXPECT_NE(log.find("writer 1 (QVL VCD-RW 1.00) quarantined after 3 failures in a row"),
            std::string::npos)
      << log;
  ASSERT_TRUE(waitForPost("\"event\":\"writerQuarantined\"")) << log;
  for (int waited = 0; waited < 20000 && mails().find("CD-Writer-Quarantined") == std::string::npos;
       waited += 20) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::string mail = mails();
  EXPECT_NE(mail.find("arg:CD-Writer-Quarantined"), std::string::npos) << mail;
  EXPECT_NE(mail.find("quarantined after 3 failures in a row"), std::string::npos) << mail;

  std::string status = get("/status.html");
  EXPECT_NE(status.find("<tr class=\"quarantined\"><td colspan=\"6\">"), std::string::npos)
      << status;
  EXPECT_NE(status.find("Ritek Co."), std::string::npos);
  EXPECT_NE(status.find("100.0 %"), std::string::npos);
  EXPECT_NE(status.find("3/0C/00 write error"), std::string::npos);
  std::string metrics = get("/metrics");
  std::string device = firstWriterDevice(metrics);
  ASSERT_FALSE(device.empty()) << metrics;
  std::string labels = "{writer=\"1\",device=\"" + device + "\"";
  EXPECT_NE(metrics.find("qvlserver_writer_quarantined" + labels + "} 1\n"), std::string::npos)
      << metrics;
  EXPECT_NE(metrics.find("qvlserver_writer_failures_total" + labels + "} 3\n"), std::string::npos);
  EXPECT_NE(metrics.find("qvlserver_media_discs_total" + labels +
                         ",maker=\"Ritek Co.\",result=\"failed\"} 3\n"),
            std::string::npos);

  // The next job goes to the other writer.
  ASSERT_EQ(burn(c, "g1.txt"), "OK cdrecord success") << readFile(path("log/log"));
  EXPECT_TRUE(discOfDriveHolds("2", "g1.txt"));

  // A restart keeps the quarantine and the counts.
  c.send("quit\n");
  ASSERT_EQ(stop(SIGTERM), 0);
  start();
  metrics = get("/metrics");
  EXPECT_NE(metrics.find("qvlserver_writer_quarantined" + labels + "} 1\n"), std::string::npos)
      << metrics;
  EXPECT_NE(metrics.find("qvlserver_writer_failures_total" + labels + "} 3\n"), std::string::npos);
  EXPECT_NE(metrics.find("maker=\"CMC Magnetics\",result=\"written\"} 1\n"), std::string::npos);
  Client again(port_);
  ASSERT_TRUE(again.logIn());
  ASSERT_EQ(burn(again, "g2.txt"), "OK cdrecord success");
  EXPECT_TRUE(discOfDriveHolds("2", "g2.txt"));

  // The editor's writers page offers the return; a wrong password leaves
  // the writer where it is, the right one returns it.
  std::string page = get("/config/writers.html");
  EXPECT_NE(page.find("name=\"returnWriter\" value=\"" + device + "\""), std::string::npos) << page;
  post("/config/writers.html", {"returnWriter=" + device, "password=wrong"}, "127.0.0.2");
  EXPECT_TRUE(waitForLog("HTTPServer::run(): Invalid password"));
  EXPECT_NE(get("/metrics").find("qvlserver_writer_quarantined" + labels + "} 1\n"),
            std::string::npos);
  page = post("/config/writers.html",
              {"returnWriter=" + device, std::string("password=") + kAdminPassword});
  EXPECT_NE(page.find("The writer is back in the queues."), std::string::npos)
      << page << readFile(path("log/log"));
  EXPECT_EQ(page.find("name=\"returnWriter\""), std::string::npos);
  EXPECT_NE(get("/metrics").find("qvlserver_writer_quarantined" + labels + "} 0\n"),
            std::string::npos);
  EXPECT_TRUE(waitForLog("returned to the queues by the administrator: " + device));

  // Back in the queues, mended, writer 1 takes the next job again.
  vdrive("fault 1 off");
  ASSERT_EQ(burn(again, "h1.txt"), "OK cdrecord success");
  EXPECT_TRUE(discOfDriveHolds("1", "h1.txt"));
}

// A job for which only the quarantined writer fits waits and is told why;
// the writer's return lets it go on.
TEST_F(WriterHealthDaemonTest, AJobForAQuarantinedWriterOnlyWaitsUntilItIsReturned) {
  vdrive("insert 1 CD-R");
  vdrive("autoload 1 CD-R");
  vdrive("fault 1 write-error 50");
  site_->configure("logLevel=5\nanonymousUse=off\n" + extraConfig() +
                   "quarantineAfterFailures=1\n");
  start();
  Client c(port_);
  ASSERT_TRUE(c.logIn());
  EXPECT_EQ(burn(c, "f1.txt").rfind("ERR ", 0), 0u);
  vdrive("fault 1 off");
  c.send("newSession tree\nsetRockRidge\nputFile w.txt 4 644 0\nabc\n");
  EXPECT_EQ(c.finalLine().rfind("OK", 0), 0u);
  EXPECT_EQ(c.finalLine(), "OK ");
  EXPECT_EQ(c.finalLine(), "OK file stored");
  c.send("burnSession\n");
  bool told = false;
  for (std::string line = c.readLine(20000); !told && line[0] != '<'; line = c.readLine(20000)) {
    told = line.find("every writer for this job is quarantined") != std::string::npos;
  }
  ASSERT_TRUE(told);
  std::string metrics = get("/metrics");
  std::string device = firstWriterDevice(metrics);
  post("/config/writers.html",
       {"returnWriter=" + device, std::string("password=") + kAdminPassword});
  std::string last;
  for (std::string line = c.readLine(60000);; line = c.readLine(60000)) {
    last = line;
    if (line.rfind("OK ", 0) == 0 || line.rfind("ERR ", 0) == 0 || line[0] == '<') break;
  }
  EXPECT_EQ(last, "OK cdrecord success") << readFile(path("log/log"));
  EXPECT_TRUE(discOfDriveHolds("1", "w.txt"));
}

// The health table names the makers the virtual drives report: the ATIP
// manufacturer of a CD, the media ID of a DVD.
TEST_F(WriterHealthDaemonTest, TheMediaTableFillsFromTheDrivesManufacturers) {
  vdrive("insert 1 CD-R");
  vdrive("create --dvd");
  vdrive("insert 2 DVD+RW --maker MCC/004");
  start();
  Client c(port_);
  ASSERT_TRUE(c.logIn());
  ASSERT_EQ(burn(c, "a.txt"), "OK cdrecord success") << readFile(path("log/log"));
  ASSERT_EQ(burn(c, "b.txt", "DVD+RW"), "OK cdrecord success") << readFile(path("log/log"));
  std::string status = get("/status.html");
  for (const char* maker : {"QVL Virtual Media", "MCC/004"}) {
    SCOPED_TRACE(maker);
    size_t row = status.find(std::string(">") + maker + "<");
    ASSERT_NE(row, std::string::npos) << status;
    // Written 1, failed 0, rate 0.0 %.
    std::string cells = status.substr(row, 400);
    EXPECT_NE(cells.find(">1<"), std::string::npos) << cells;
    EXPECT_NE(cells.find(">0.0 %<"), std::string::npos) << cells;
  }
  std::string metrics = get("/metrics");
  EXPECT_NE(metrics.find("maker=\"MCC/004\",result=\"written\"} 1\n"), std::string::npos)
      << metrics;
  EXPECT_NE(metrics.find("qvlserver_writer_written_bytes_total{writer=\"1\""), std::string::npos);
}

// A damaged record file is logged and moved aside; the records start
// afresh and the next job is counted in a sound file.
TEST_F(WriterHealthDaemonTest, ADamagedRecordFileIsLoggedAndTheRecordsStartAfresh) {
  writeFile(path("log/writerHealth"), "QVLserver writer health 1\nW\tbroken\n");
  vdrive("insert 1 CD-R");
  start();
  EXPECT_TRUE(waitForLog("writerHealth is damaged and was moved to")) << readFile(path("log/log"));
  EXPECT_EQ(readFile(path("log/writerHealth.damaged")), "QVLserver writer health 1\nW\tbroken\n");
  Client c(port_);
  ASSERT_TRUE(c.logIn());
  ASSERT_EQ(burn(c, "a.txt"), "OK cdrecord success");
  std::string file = readFile(path("log/writerHealth"));
  EXPECT_EQ(file.rfind("QVLserver writer health 1\nW\t", 0), 0u) << file;
  EXPECT_NE(file.find("\tQVL VCD-RW 1.00\t1\t1\t0\t"), std::string::npos) << file;
  EXPECT_NE(file.find("\nM\tQVL Virtual Media\t1\t0\n"), std::string::npos) << file;
}

}  // namespace
}  // namespace daemon_test
