// SPDX-License-Identifier: GPL-2.0-or-later
#include "cdtools/cdrecord.h"

#include <climits>
#include <cstring>
#include <string>

#include "config/config.h"
#include "core/exception.h"
#include "core/scan_fields.h"
#include "core/utf8.h"
#include "process/cdrecord_commands.h"

namespace {

// Lead-in blocks of a first session and of a later one.
constexpr int kFirstLeadInBlocks = 11250;
constexpr int kLaterLeadInBlocks = 6750;
// Below this many blocks left, a multi-session write would leave no room
// for the next session's lead-in: it is written closed instead.
constexpr int kMultiSessionReserveBlocks = 11250;
// Bytes per block beyond this are not a drive's block size.
constexpr int kMaxSectorSize = 65536;

bool contains(const char* line, const char* part) { return strstr(line, part) != nullptr; }
bool startsWith(const char* line, const char* prefix) {
  return strncmp(line, prefix, strlen(prefix)) == 0;
}

// The texts that decide a line wherever they stand in it, as bits.
enum Needle : unsigned {
  kCannotRead = 1u << 0,
  kIsErasable = 1u << 1,
  kIsNotErasable = 1u << 2,
  kLastChance = 1u << 3,
  kMayNotFit = 1u << 4,
  kReload = 1u << 5,
  kLowSpeed = 1u << 6,
  kNoNextWritable = 1u << 7,
};
constexpr char kLowSpeedText[] = "Trying to use high speed medium on low speed writer.";
// Every text below holds an 's', and progress lines (most of a write's
// output) hold none: the texts are looked for only where an 's' stands,
// at its first 's' (anchor).
constexpr char kAnchor = 's';
constexpr int anchorOf(const char* text) {
  int i = 0;
  while (text[i] != kAnchor) i++;  // a text without one does not compile
  return i;
}
struct NeedleText {
  const char* text;
  unsigned bit;
  int anchor;
};
constexpr NeedleText needle(const char* text, unsigned bit) { return {text, bit, anchorOf(text)}; }
constexpr NeedleText kNeedles[] = {
    needle("Cannot read first writable address", kCannotRead),
    // A closed disc as the real tool reports it: "Cannot get next writable
    // address for 'invisible' track." (-msinfo, and a write's size check)
    // and "Cannot get next writable address." (a write after its grace time).
    needle("Cannot get next writable address", kNoNextWritable),
    needle("Is erasable", kIsErasable),
    needle("Is not erasable", kIsNotErasable),
    needle("Last chance to quit", kLastChance),
    needle("may not fit on current disk", kMayNotFit),
    needle("Re-load disk and hit <CR>", kReload),
    needle(kLowSpeedText, kLowSpeed),
};

// The texts of kNeedles that occur in line, found in one pass over the
// line where a search per text would read it eight times.
unsigned needlesIn(const char* line) {
  unsigned found = 0;
  for (const char* p = strchr(line, kAnchor); p != nullptr; p = strchr(p + 1, kAnchor)) {
    for (const NeedleText& n : kNeedles) {
      if (p - line >= n.anchor && startsWith(p - n.anchor, n.text)) found |= n.bit;
    }
  }
  return found;
}

// The error texts of a DVD+ medium that the CD/DVD-R driver cannot write:
// the described one and the real tool's sense text of 30/05.
constexpr char kDvdPlusRwText[] = "perhaps a DVD+RW";
constexpr char kIncompatibleFormatText[] = "cannot write medium - incompatible format";

// a + b, held at INT_MAX: sums of announced sizes come from outside.
int saturatedSum(int a, int b) {
  long long sum = static_cast<long long>(a) + b;
  return sum > INT_MAX ? INT_MAX : static_cast<int>(sum);
}

// Bytes kept of the reason a tool printed.
constexpr size_t kToolReasonLength = 200;

// The text after "name: " at the start of line, or null.
const char* afterName(const char* line, const std::string& name) {
  if (name.empty() || strncmp(line, name.c_str(), name.size()) != 0) return nullptr;
  const char* rest = line + name.size();
  return rest[0] == ':' && rest[1] == ' ' ? rest + 2 : nullptr;
}

// text for a reply line: at most kToolReasonLength bytes (no UTF-8
// character split), control characters as blanks, no trailing blanks.
std::string replyText(const char* text) {
  std::string out(text, utf8CutLength(text, kToolReasonLength));
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

Cdrecord::Cdrecord(int writerIndex, DiscInfo* discInfo)
    : Process(Config::get()->getToolPath("cdrecord").cstr()), discInfo_(discInfo) {
  WriterInfo writer = Config::get()->getWriters().get(writerIndex);
  CdrecordCommands::device(*this, writer.device.cstr());
  programPath_ = getArg(0);
  size_t slash = programPath_.rfind('/');
  programName_ = slash == std::string::npos ? programPath_ : programPath_.substr(slash + 1);
}

const char* Cdrecord::readLine(int timeoutSeconds) {
  const char* line = Process::readLine(timeoutSeconds);
  if (line != nullptr) parseLine(line);
  return line;
}

void Cdrecord::parseLine(const char* line) {
  lineKind_ = 0;
  // The patterns in their order; the first that matches decides. A
  // pattern that begins with a letter can only match a line that begins
  // with it, which spares most lines most scans.
  const char first = line[0];
  // A track line is scanned (without effect) before the texts that decide
  // wherever they stand are looked for, and takes effect in its turn: the
  // reader has just ended the line with a NUL, and the wide loads of the
  // text search would wait for that store where the byte loads of the
  // scan do not.
  TrackLine track;
  const bool trackLine = first == 'T' && scanTrackLine(line, track);
  const unsigned found = needlesIn(line);
  if (first == 'B' && capacity(line)) return;
  if (found & (kCannotRead | kNoNextWritable)) {
    throw new Exception("can't read first writable address");
  }
  if (first == 'C' && commandBlock(line)) return;
  if (first == 'c' && commandFinished(line)) return;
  if (first == 'C' && sectorSize(line)) return;
  if (found & (kIsErasable | kIsNotErasable)) {
    if (discInfo_ != nullptr) discInfo_->erasable = (found & kIsErasable) != 0;
    return;
  }
  if (found & kLastChance) {
    lastChance();
    return;
  }
  if (first == 'M' && (manufacturerIndex(line) || manufacturer(line))) return;
  if (found & kMayNotFit) {
    mayNotFit_ = !overburn_;
    return;
  }
  if (first == 'M' && modeSense(line)) return;
  if (found & kReload) throw new Exception("Hardware error. Try again!");
  if (first == 'S' && (senseCode(line) || senseKeyLine(line) || startingToWrite(line))) return;
  if (trackLine) {
    applyTrackLine(track);
    return;
  }
  if (found & kLowSpeed) throw new Exception(kLowSpeedText);
  if (toolReason_.empty()) toolReason(line);
}

void Cdrecord::toolReason(const char* line) {
  // The tool names itself at the start of its error lines: "wodim" (also
  // when run as cdrecord), "cdrecord", or the name it was started under.
  static const std::string kWodim = "wodim";
  static const std::string kCdrecord = "cdrecord";
  const char* text = afterName(line, kWodim);
  if (text == nullptr) text = afterName(line, kCdrecord);
  if (text == nullptr) text = afterName(line, programName_);
  if (text == nullptr) text = afterName(line, programPath_);
  if (text == nullptr) return;
  // Not a reason: its warnings and the figures of its buffer at the end.
  if (strcasestr(text, "warning") != nullptr || startsWith(text, "fifo ")) return;
  toolReason_ = replyText(text);
}

bool Cdrecord::capacity(const char* line) {
  int f[3];
  if (scanFields(line, "Blocks total: %d Blocks current: %d Blocks remaining: %d", f, 3) != 3) {
    return false;
  }
  // A disc has no negative capacity: such a line is not taken.
  if (f[0] < 0 || f[1] < 0) return false;
  if (discInfo_ != nullptr) {
    discInfo_->blocksTotal = f[0];
    discInfo_->blocksCurrent = f[1];
    discInfo_->blocksRemaining = f[2];
  }
  lineKind_ = 1;
  return true;
}

bool Cdrecord::commandBlock(const char* line) {
  int op;
  if (scanFields(line, "CDB: %x", &op, 1) != 1) return false;
  if (!validOp(op)) {
    currentOp_ = -1;
    return true;
  }
  currentOp_ = op;
  CommandRecord& r = commands_[op];
  r.senseKey = 0;
  r.senseCode = 0;
  r.senseQual = 0;
  if (r.errorText != nullptr) r.errorText->assign("");
  return true;
}

bool Cdrecord::commandFinished(const char* line) {
  if (!startsWith(line, "cmd finished")) return false;
  if (validOp(currentOp_)) {
    CommandRecord& r = commands_[currentOp_];
    if (r.senseKey == 0 && r.senseCode == 0 && r.senseQual == 0 && r.successCount < INT_MAX) {
      r.successCount++;
    }
  }
  return true;
}

bool Cdrecord::sectorSize(const char* line) {
  int size;
  if (scanFields(line, "Current Secsize: %d", &size, 1) != 1) return false;
  if (discInfo_ != nullptr && size > 0 && size <= kMaxSectorSize) discInfo_->sectorSize = size;
  return true;
}

void Cdrecord::lastChance() {
  if (mayNotFit_) {
    terminate();
    throw new Exception("may not fit");
  }
  if (discInfo_ != nullptr && !discInfo_->closed &&
      discInfo_->blocksRemaining < kMultiSessionReserveBlocks) {
    terminate();
    throw new Exception("restartWithoutMulti");
  }
}

bool Cdrecord::manufacturerIndex(const char* line) {
  int index;
  if (scanFields(line, "Manuf. index: %d", &index, 1) != 1) return false;
  if (discInfo_ != nullptr) discInfo_->manufacturerIndex = index;
  return true;
}

bool Cdrecord::manufacturer(const char* line) {
  static const char kPrefix[] = "Manufacturer: ";
  if (strncmp(line, kPrefix, sizeof kPrefix - 1) != 0) return false;
  if (discInfo_ != nullptr) discInfo_->maker.set(makerText(line + sizeof kPrefix - 1).c_str());
  return true;
}

bool Cdrecord::modeSense(const char* line) {
  int f[3];
  if (scanFields(line, "Mode Sense Data %x %x %x", f, 3) != 3) return false;
  if (trayOpen_ == -1 && f[2] > 0) trayOpen_ = f[2] & 1;
  return true;
}

bool Cdrecord::senseCode(const char* line) {
  int f[2];
  if (scanFields(line, "Sense Code: %x Qual %x", f, 2) != 2) return false;
  senseCode_ = f[0];
  senseQual_ = f[1];
  if (!validOp(currentOp_)) return true;
  if (firstErrorOp_ == -1) firstErrorOp_ = currentOp_;
  lastErrorOp_ = currentOp_;
  CommandRecord& r = commands_[currentOp_];
  r.senseKey = senseKey_;
  r.senseCode = senseCode_;
  r.senseQual = senseQual_;
  const char* open = strchr(line, '(');
  const char* close = strchr(line, ')');
  if (open != nullptr && close != nullptr && open < close) {
    size_t length = static_cast<size_t>(close - open - 1);
    if (length > static_cast<size_t>(kErrorTextLength)) length = kErrorTextLength;
    if (r.errorText == nullptr) r.errorText = std::make_unique<String>();
    r.errorText->assign("");
    r.errorText->append(open + 1, static_cast<int>(length));
  }
  if (discInfo_ != nullptr) {
    std::string text = r.errorText != nullptr ? r.errorText->cstr() : "";
    discInfo_->sense.set(senseText(senseKey_, senseCode_, senseQual_, text.c_str()).c_str());
  }
  if (currentOp_ == kTestUnitReady && senseCode_ == 0x3A) {
    noMedium_ = true;
    if (senseQual_ == 1) trayOpen_ = 0;
    if (senseQual_ == 2) trayOpen_ = 1;
  }
  return true;
}

bool Cdrecord::senseKeyLine(const char* line) {
  int key;
  if (scanFields(line, "Sense Key: %x", &key, 1) != 1) return false;
  senseKey_ = key;
  return true;
}

bool Cdrecord::startingToWrite(const char* line) {
  int speed;
  if (discInfo_ == nullptr ||
      scanFields(line, "Starting to write CD/DVD at speed %d", &speed, 1) != 1) {
    return false;
  }
  // No speed (or a nonsensical one) counts as single speed.
  if (speed < 1) speed = 1;
  discInfo_->speed = speed;
  if (contains(line, "multi session")) {
    discInfo_->closed = false;
  } else if (contains(line, "single session")) {
    discInfo_->closed = true;
  }
  int leadIn =
      discInfo_->blocksCurrent == discInfo_->blocksTotal ? kFirstLeadInBlocks : kLaterLeadInBlocks;
  int seconds = (leadIn / 75) / speed;
  fixationSeconds_ = discInfo_->erasable ? seconds * 220 / 100 : seconds * 140 / 100;
  return true;
}

bool Cdrecord::scanTrackLine(const char* line, TrackLine& t) {
  // "Track %d: audio %d" and "Track %d: data %d" (two fields), then
  // "Track %d: %d of %d MB written (fifo %d" (at least three), matched
  // step by step: the progress line is most of a write's output.
  ScanCursor c(line);
  if (!(c.literal("Track") && c.blanks() && c.decimal(t.track) && c.character(':') && c.blanks())) {
    return false;
  }
  ScanCursor audio = c;
  ScanCursor data = c;
  if ((audio.literal("audio") && audio.decimal(t.size)) ||
      (data.literal("data") && data.decimal(t.size))) {
    t.announcement = true;
    return true;
  }
  if (!(c.decimal(t.written) && c.blanks() && c.literal("of") && c.decimal(t.size))) return false;
  t.fifo = 100;  // stays when the line has no fifo figure
  (void)(c.blanks() && c.literal("MB") && c.blanks() && c.literal("written") && c.blanks() &&
         c.literal("(fifo") && c.decimal(t.fifo));
  return true;
}

void Cdrecord::applyTrackLine(const TrackLine& t) {
  if (t.announcement) {
    if (t.size > 0) totalMB_ = saturatedSum(totalMB_, t.size);
    return;
  }
  lineKind_ = 2;
  int written = t.written < 0 ? 0 : t.written;
  if (written == t.size) {
    // The last figure of a track is often printed twice: count it once.
    if (t.track != lastCompletedTrack_) completedMB_ = saturatedSum(completedMB_, written);
    lastCompletedTrack_ = t.track;
    currentTrackMB_ = 0;
  } else {
    currentTrackMB_ = written;
  }
  fifoPercent_ = t.fifo < 0 ? 0 : t.fifo > 100 ? 100 : t.fifo;
}

const char* Cdrecord::errorTextOf(int op) const {
  if (!validOp(op) || commands_[op].errorText == nullptr) return nullptr;
  const String& text = *commands_[op].errorText;
  return text.length() == 0 ? nullptr : text.cstr();
}

const char* Cdrecord::firstErrorText() const {
  const char* text = errorTextOf(firstErrorOp_);
  if (text != nullptr) return text;
  return mayNotFit_ ? "may not fit" : nullptr;
}

const char* Cdrecord::lastErrorText() const { return errorTextOf(lastErrorOp_); }

const char* Cdrecord::failureText() const {
  const char* text = firstErrorText();
  if (text != nullptr) return text;
  return toolReason_.empty() ? "unknown cdrecord error" : toolReason_.c_str();
}

void Cdrecord::getProgress(int& doneMB, int& totalMB) const {
  doneMB = saturatedSum(completedMB_, currentTrackMB_);
  // A track below one MB is announced with 0 MB, but its padding makes
  // the progress lines count one: the total is at least what was written.
  totalMB = totalMB_ > doneMB ? totalMB_ : doneMB;
}

bool Cdrecord::isInvalidMediumText(const char* message) {
  return message != nullptr &&
         (strcmp(message, kDvdPlusRwText) == 0 || strcmp(message, kIncompatibleFormatText) == 0);
}

bool Cdrecord::becomingReady() const {
  const CommandRecord& r = commands_[kTestUnitReady];
  return r.senseCode == 0x04 && r.senseQual == 0x01;
}
