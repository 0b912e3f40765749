// SPDX-License-Identifier: GPL-2.0-or-later
#include "config/writer_detection.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/check_failure.h"
#include "config/config.h"
#include "config/tool_path.h"
#include "config/tool_run.h"
#include "config/writer_list.h"
#include "config/writer_scan_lines.h"
#include "core/html_text.h"
#include "core/log_sink.h"
#include "core/path_text.h"
#include "process/cdrecord_commands.h"

namespace {

std::string& deviceFileRoot() {
  static std::string root;
  return root;
}

bool contains(const char* text, const char* part) { return strstr(text, part) != nullptr; }

// One detection run: the list as it is being built and the other results.
struct Detection {
  explicit Detection(Config& c) : config(c) {}
  Config& config;
  std::vector<std::unique_ptr<WriterInfo>> writers;
  int maxSpeed = 1;
  bool cdReaderPresent = false;
  std::string suggestion;
  int ideDriveCount = 0;
};

// The configured speed of a speed item; 0 when the item is missing or not
// an Integer (a drive without that medium has no item).
int speedOf(const Config& config, const char* name) {
  if (config.find(name) < 0) return 0;
  try {
    return config.getActiveInt(name);
  } catch (Exception* e) {
    delete e;
    return 0;
  }
}

std::string itemName(const String& key, const char* medium) {
  return std::string(key.cstr()) + "." + medium;
}

// The device files of the IDE drives that the root gate lists with media
// "cdrom" on an "ide-cd" driver. With report, every line is logged at
// level 5, the matching ones at level 3.
std::vector<std::string> ideCdDrives(Config& config, bool report) {
  std::vector<std::string> drives;
  String gate(config.getActiveValue("rootGatePath"));
  ToolRun run(gate.cstr());
  run.process().addArg("-listIDEDevices");
  try {
    run.start();
  } catch (Exception* e) {
    writeLog(2, EMPTY.append(&gate)->append(": ")->append(e->getMessage()));
    delete e;
    return drives;
  }
  for (const char* line; (line = run.readLine()) != nullptr;) {
    if (report) writeLog(5, EMPTY.append(line));
    char device[4097];
    char media[4097];
    char driver[4097];
    if (sscanf(line, "%4096s %4096s %4096s", device, media, driver) != 3) continue;
    if (strcmp(media, "cdrom") != 0 || strncmp(driver, "ide-cd", 6) != 0) continue;
    if (report) writeLog(3, EMPTY.append(line));
    drives.emplace_back(device);
  }
  run.finish();
  return drives;
}

// What the capability probe of a drive says it writes.
struct Capabilities {
  bool cdr = false;
  bool cdrw = false;
  bool dvdMinus = false;
  bool dvdPlus = false;
  bool bdr = false;
  bool bdre = false;
};

// Runs cdrecord "dev=" device with the arguments that addCommand adds and
// hands every output line to take; the result is not examined.
void runOnDrive(Config& config, const char* device, void (*addCommand)(Process&),
                const std::function<void(const char*)>& take) {
  String path(toolPath(config, "cdrecord"));
  ToolRun run(path.cstr());
  CdrecordCommands::device(run.process(), device);
  addCommand(run.process());
  run.start();
  for (const char* line; (line = run.readLine()) != nullptr;) take(line);
  run.finish();
}

Capabilities probe(Config& config, const char* device) {
  Capabilities caps;
  runOnDrive(config, device, CdrecordCommands::capabilities, [&](const char* line) {
    if (contains(line, "Does write CD-R")) caps.cdr = true;
    if (contains(line, "Does write CD-RW")) caps.cdrw = true;
    if (contains(line, "Does write DVD-R ")) caps.dvdMinus = true;
    if (contains(line, "DVD+")) caps.dvdPlus = true;
  });
  if (!caps.dvdMinus || !config.getActiveBoolean("DVDSupport")) return caps;
  // The Blu-ray media of a DVD writer: the capabilities page has no word
  // of them, so the profile list of the driver identification tells. That
  // run fails with a Blu-ray disc inside (the recording tool has no driver
  // for it), after listing the profiles.
  runOnDrive(config, device, CdrecordCommands::checkDrive, [&](const char* line) {
    if (strncmp(line, "Profile: 0x0041 ", 16) == 0) caps.bdr = true;
    if (strncmp(line, "Profile: 0x0043 ", 16) == 0) caps.bdre = true;
  });
  return caps;
}

void makeSpeedItems(Config& config, const String& key, const Capabilities& caps) {
  auto item = [&](const char* medium, int speed) {
    config.defaultIntegerItem(itemName(key, medium).c_str(), speed);
  };
  if (caps.cdr) item("CD-R", kDefaultSpeedCDR);
  if (caps.cdrw) item("CD-RW", kDefaultSpeedCDRW);
  if (!config.getActiveBoolean("DVDSupport")) return;
  if (caps.dvdMinus) {
    item("DVD-R", kDefaultSpeedDVD);
    item("DVD-RW", kDefaultSpeedDVD);
  }
  // The capabilities page of the recording tool has no word of DVD+ media,
  // so a drive that writes DVD-R is taken to write DVD+R and DVD+RW as well
  // (the dual-format drives). For a drive that does not, the administrator
  // sets its DVD+R and DVD+RW speeds to 0 in the writers table: an item
  // that exists keeps its configured value, and a speed of 0 leaves the
  // medium out of the drive's media.
  if (caps.dvdPlus || caps.dvdMinus) {
    item("DVD+R", kDefaultSpeedDVD);
    item("DVD+RW", kDefaultSpeedDVD);
  }
  // Blu-ray media are written with the DVD tools and get the DVD speed.
  if (caps.bdr) item("BD-R", kDefaultSpeedDVD);
  if (caps.bdre) item("BD-RE", kDefaultSpeedDVD);
}

// The writable media of a drive, "-" when none.
void setMediaList(WriterInfo& w) {
  static const int kWritten[] = {WriterInfo::kCDR,   WriterInfo::kCDRW,     WriterInfo::kDVDR,
                                 WriterInfo::kDVDRW, WriterInfo::kDVDplusR, WriterInfo::kDVDplusRW,
                                 WriterInfo::kBDR,   WriterInfo::kBDRE};
  std::string list;
  for (int m : kWritten) {
    if (w.speeds[m] <= 0) continue;
    if (!list.empty()) list += ", ";
    list += WriterInfo::kMediumNames[m];
  }
  w.mediaList.assign(list.empty() ? "-" : list.c_str());
}

bool keyInUse(const Detection& d, const std::string& key) {
  for (const auto& w : d.writers) {
    if (w->configKey.equalsIgnoreCase(key.c_str())) return true;
  }
  return false;
}

// The drive of one bus scan line, added to the list unless the line
// describes no drive or a drive listed already. counter: drives found by
// this scan so far.
void addScannedDrive(Detection& d, const char* line, const char* prefix, int& counter) {
  if (!contains(line, "CD-ROM") && !contains(line, "WORM")) return;
  writeLog(3, EMPTY.append(line));
  ScannedDrive drive;
  if (!parseScanLine(line, drive)) return;
  bool atapi = prefix[0] != '\0';
  std::string device = atapi ? std::string(prefix) + ":" : "";
  device += std::to_string(drive.bus) + "," + std::to_string(drive.target) + "," +
            std::to_string(drive.lun);
  const std::string& name = drive.name;
  std::string key = "device." + drive.keyText;
  writeLog(5,
           EMPTY.append("key = ")->append(key.c_str())->append(", name = ")->append(name.c_str()));

  if (keyInUse(d, key)) {
    if (atapi) {
      for (const auto& w : d.writers) {
        if (w->configKey.equalsIgnoreCase(key.c_str()) && !w->fromAtapiScan) return;
      }
    }
    std::string base = key;
    for (int n = 2; keyInUse(d, key); n++) key = base + "-" + std::to_string(n);
  }
  if (static_cast<int>(d.writers.size()) >= WriterList::kMaxWriters) {
    writeLog(2, EMPTY.append("more than ")
                    ->append(WriterList::kMaxWriters)
                    ->append(" drives, ignored: ")
                    ->append(device.c_str()));
    return;
  }

  auto w = std::make_unique<WriterInfo>();
  w->device.assign(device.c_str());
  w->configKey.assign(key.c_str());
  w->fromAtapiScan = atapi;
  Config& config = d.config;
  config.defaultIntegerItem(itemName(w->configKey, "CD").c_str(), kDefaultSpeedCD);
  if (speedOf(config, itemName(w->configKey, "CD").c_str()) > 0) d.cdReaderPresent = true;
  makeSpeedItems(config, w->configKey, probe(config, device.c_str()));
  w->description.assign(name.c_str());
  String raw(rawDeviceName(counter, prefix));
  w->rawDevice.assign(raw);
  for (int m = 0; m < WriterInfo::kMediumCount; m++) {
    w->speeds[m] = speedOf(config, itemName(w->configKey, WriterInfo::kMediumNames[m]).c_str());
  }
  setMediaList(*w);
  if (w->speeds[WriterInfo::kCDR] > d.maxSpeed) d.maxSpeed = w->speeds[WriterInfo::kCDR];
  d.writers.push_back(std::move(w));
  counter++;
}

// The reason a failed cdrecord run gives: its first line that is not one
// of the lines it prints on every run (drive lines, bus and driver
// banners, pointers to its documentation). A line "program: errno text."
// names only the system's error; the line after it says what failed, so
// the two are joined ("wodim: No such file or directory. Cannot open SCSI
// driver!").
class ToolReason {
 public:
  void add(const char* line) {
    std::string text = trimmed(line);
    if (complete_ || text.empty()) return;
    if (!reason_.empty()) {
      if (text.rfind("For ", 0) != 0) reason_ += " " + text;
      complete_ = true;
      return;
    }
    if (isBanner(line, text)) return;
    reason_ = text;
    size_t colon = text.find(": ");
    bool errnoLine =
        colon != std::string::npos && colon > 0 && text.find(' ') > colon && text.back() == '.';
    if (!errnoLine) complete_ = true;
  }
  const std::string& text() const { return reason_; }

 private:
  static std::string trimmed(const char* line) {
    std::string text(line);
    size_t end = text.find_last_not_of(" \t\r\n");
    return end == std::string::npos ? "" : text.substr(0, end + 1);
  }
  static bool isBanner(const char* line, const std::string& text) {
    static const char* const kBanners[] = {
        "scsidev:",      "devname:", "scsibus", "Linux sg driver",
        "Wodim version", "Cdrecord", "For ",    "the wodim"};
    if (line[0] == '\t' || line[0] == ' ') return true;
    for (const char* banner : kBanners) {
      if (text.rfind(banner, 0) == 0) return true;
    }
    return false;
  }

  std::string reason_;
  bool complete_ = false;
};

// What to do about a failed bus scan, by the reason cdrecord gave (HTML
// with the commands in "[...]"): the device nodes' group for a refused
// open, the kernel modules when there is no device node at all.
String* scanAdvice(const Config& config, const std::string& reason) {
  std::string user = htmlEscaped(config.getUserName().cstr());
  if (user.empty()) user = "qvlserve";
  bool refused = contains(reason.c_str(), "Permission denied") ||
                 contains(reason.c_str(), "Operation not permitted");
  if (refused) {
    // The user's name only in the command: the words stay one text that
    // the pages translate.
    return EMPTY
        .append(
            "The daemon's user may not open the drives' device nodes (/dev/sg*, /dev/sr*). "
            "Add it to the group that owns them (usually cdrom; ls -l /dev/sg* /dev/sr* "
            "shows it) and restart the daemon:[adduser ")
        ->append(user.c_str())
        ->append(" cdrom<br>systemctl restart qvlserver]");
  }
  bool noNode = contains(reason.c_str(), "No such file or directory") ||
                contains(reason.c_str(), "No such device") ||
                contains(reason.c_str(), "Cannot open SCSI driver");
  if (noNode) {
    return EMPTY
        .append(
            "The system has no device node of a drive (/dev/sg*, /dev/sr*). Connect a CD- or "
            "DVD-writer, or load the kernel modules of the SCSI generic and CD-ROM drivers and "
            "restart the daemon:[modprobe sg<br>modprobe sr_mod<br>systemctl restart "
            "qvlserver]Without a writer, try the ")
        ->append("<a href=\"/config/general.html\">simulation mode</a>.");
  }
  return nullptr;
}

// Runs one bus scan and adds its drives; true when cdrecord failed. The
// reason it gave goes to *reason (when reason is not null).
bool scanBus(Detection& d, const char* prefix, std::string* reason = nullptr) {
  bool atapi = prefix[0] != '\0';
  String path(toolPath(d.config, "cdrecord"));
  ToolRun run(path.cstr());
  CdrecordCommands::scanbus(run.process(), atapi);
  run.start();
  int counter = 0;
  bool parsing = true;
  ToolReason why;
  for (const char* line; (line = run.readLine()) != nullptr;) {
    why.add(line);
    if (!parsing) continue;
    if (!atapi && strncmp(line, "devname: ", 9) == 0 && contains(line, "ATA")) {
      parsing = false;
      continue;
    }
    addScannedDrive(d, line, prefix, counter);
  }
  bool failed = run.finish() != 0;
  if (failed && reason != nullptr) *reason = why.text();
  return failed;
}

// Drives that write nothing first, the others by falling CD-R speed.
void order(std::vector<std::unique_ptr<WriterInfo>>& writers) {
  int n = static_cast<int>(writers.size());
  for (int i = 0; i < n; i++) {
    for (int j = i + 1; j < n; j++) {
      bool iWrites = writers[i]->writesSomething();
      bool jWrites = writers[j]->writesSomething();
      bool slower = writers[i]->speeds[WriterInfo::kCDR] < writers[j]->speeds[WriterInfo::kCDR];
      if ((iWrites && !jWrites) || (iWrites == jWrites && slower))
        std::swap(writers[i], writers[j]);
    }
  }
}

// Throws the detection's failure: the tool's reason follows the message of
// a failed scan, and its advice replaces the general one.
[[noreturn]] void failDetection(const Detection& d, bool cdrecordFailed,
                                const std::string& reason) {
  String* message = EMPTY.append(cdrecordFailed ? "Error running \"cdrecord -scanbus\""
                                                : "Cannot autodetect a writer.");
  if (cdrecordFailed && !reason.empty()) {
    message = message->append(": ")->append(reason.c_str());
    if (String* advice = scanAdvice(d.config, reason)) {
      writeLog(1, EMPTY.append("cdrecord -scanbus: what to do: ")
                      ->append(plainHelpText(advice->cstr()).c_str()));
      failCheck(message, advice);
    }
  }
  String* help = d.ideDriveCount > 0 ? EMPTY.append("Add \"")
                                           ->append(d.suggestion.c_str())
                                           ->append("\" to your kernel boot parameters!")
                                     : EMPTY.append("Install a CD- or DVD-writer or try the ")
                                           ->append("<a href=\"/config/general.html\">")
                                           ->append("simulation mode</h3></a>!");
  failCheck(message, help);
}

}  // namespace

void setDeviceFileRoot(const char* root) { deviceFileRoot() = root; }

String rawDeviceName(int ordinal, const char* prefix) {
  const std::string& root = deviceFileRoot();
  if (strcmp(prefix, "ATAPI") == 0) {
    int found = 0;
    for (char letter = 'a'; letter <= 'z'; letter++) {
      std::string media = root + "/proc/ide/hd" + letter + "/media";
      FILE* f = fopen(media.c_str(), "re");
      if (f == nullptr) continue;
      char head[6] = {};
      size_t n = fread(head, 1, 5, f);
      fclose(f);
      if (n != 5 || strcmp(head, "cdrom") != 0) continue;
      if (found++ == ordinal) return String(EMPTY.append("/dev/hd")->append(letter));
    }
    return String();
  }
  String scd(EMPTY.append("/dev/scd")->append(ordinal));
  if (pathExists((root + scd.cstr()).c_str())) return String(scd);
  return String(EMPTY.append("/dev/sr")->append(ordinal));
}

void detectWriters(Config& config) {
  WriterList& list = config.getWriters();
  list.clear();
  Detection d(config);

  for (const std::string& drive : ideCdDrives(config, true)) {
    d.ideDriveCount++;
    if (!d.suggestion.empty()) d.suggestion += " ";
    size_t slash = drive.rfind('/');
    d.suggestion += (slash == std::string::npos ? drive : drive.substr(slash + 1)) + "=ide-scsi";
  }

  std::string reason;
  bool cdrecordFailed = scanBus(d, "", &reason);
  if (d.ideDriveCount > 0) {
    cdrecordFailed = false;
    scanBus(d, "ATAPI");
    if (config.getActiveBoolean("ATAPIRawDeviceSupport")) {
      std::vector<std::string> files = ideCdDrives(config, false);
      size_t next = 0;
      for (auto& w : d.writers) {
        if (!w->fromAtapiScan || next >= files.size()) continue;
        const std::string& file = files[next++];
        w->device.assign(file.c_str());
        w->rawDevice.assign(file.c_str());
        writeLog(3, EMPTY.append("ATAPI")->append(": ")->append(file.c_str()));
      }
    }
  }

  order(d.writers);
  writeLog(2, EMPTY.append("writers = ")->append(static_cast<int>(d.writers.size())));
  String spoolDir(config.getActiveValue("spoolDir"));
  std::vector<WriterInfo> found;
  for (size_t i = 0; i < d.writers.size(); i++) {
    String name(EMPTY.append("cdimage")->append(static_cast<int>(i))->append(".iso"));
    std::unique_ptr<String> image(joinPath(spoolDir.cstr(), name.cstr()));
    d.writers[i]->imageFile.assign(*image);
    found.emplace_back(*d.writers[i]);
  }
  list.publish(found, d.maxSpeed, d.cdReaderPresent, d.suggestion.c_str());

  if (cdrecordFailed || d.writers.empty()) failDetection(d, cdrecordFailed, reason);
  for (const auto& w : d.writers) {
    if (w->rawDevice.length() == 0) {
      failCheck(ProblemText{kProblemCannotFindWriter, {w->device.cstr()}}, "");
    }
    writeLog(2, EMPTY.append("writer = ")
                    ->append(&w->device)
                    ->append(", writerRawDevice = ")
                    ->append(&w->rawDevice));
  }
}

void inquireWriter(Config& config, int index) {
  WriterInfo w = config.getWriters().get(index);
  String path(toolPath(config, "cdrecord"));
  ToolRun run(path.cstr());
  CdrecordCommands::device(run.process(), w.device.cstr());
  CdrecordCommands::inquiry(run.process(), false);
  run.start();
  std::string description;
  ToolReason why;
  for (const char* line; (line = run.readLine()) != nullptr;) {
    why.add(line);
    std::string field;
    if (!parseInquiryLine(line, field)) continue;
    if (!description.empty()) description += " ";
    description += field;
  }
  if (run.finish() != 0) {
    std::string command = std::string("cdrecord dev=") + w.device.cstr() + " -inq";
    ProblemText message = why.text().empty()
                              ? ProblemText{kProblemErrorRunning, {command}}
                              : ProblemText{kProblemErrorRunningBecause, {command, why.text()}};
    String* advice = scanAdvice(config, why.text());
    failCheck(std::move(message), advice != nullptr ? advice : EMPTY.append(""));
  }
  if (!description.empty()) config.getWriters().setDescription(index, description.c_str());
}
