// SPDX-License-Identifier: GPL-2.0-or-later
// The mkisofs options of a job and the start of the tool.
#include "image/mkisofs.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "config/config.h"
#include "core/env.h"
#include "core/path_text.h"
#include "core/version.h"
#include "image/disc_manifest.h"
#include "image/mkisofs_grafts.h"
#include "log/log.h"
#include "process/process.h"
#include "protocol/server.h"
#include "protocol/timestamp_text.h"
#include "writers/writer_state.h"

namespace {

// The floppy images El Torito emulates, in bytes.
constexpr long long kFloppySizes[] = {1228800, 1474560, 2949120};
// From this size on a boot image is a hard disk image.
constexpr long long kHardDiskBytes = 10485760;

struct tm localTime(time_t t) {
  struct tm local;
  localtime_r(&t, &local);
  return local;
}

// Adds text as one argument, whatever its length.
void addText(Process& process, const std::string& text) {
  process.addArg(EMPTY.append(text.c_str()));
}

// The size of the boot image inside the data track, or -1.
long long bootImageSize(const std::string& dataTrack, const char* bootImage) {
  struct stat st;
  std::string path = dataTrack + "/" + bootImage;
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

void addBootImage(Process& process, const std::string& dataTrack, const String& bootImage) {
  if (bootImage.length() == 0) return;
  process.addArg("-eltorito-boot");
  addText(process, bootImage.cstr());
  const char* emulation = bootEmulationOption(bootImageSize(dataTrack, bootImage.cstr()));
  if (emulation != nullptr) process.addArg("%s", emulation);
}

std::string preparerText(Server& connection) {
  std::string name = std::string(kProgramName) + kProgramEdition + " " + kProgramVersion;
  std::unique_ptr<String> text(connection.withMediumKey(name.c_str()));
  return cutText(text->cstr(), kPreparerBytes);
}

// What the writer of the calling thread contributes; empty for the
// download.
struct WriterPart {
  bool present = false;
  bool cdr = false;  // the medium type starts with "CD-R"
  int lastSessionStart = -1;
  int nextWritable = -1;
  String device;
  String imageFile;
};

WriterPart writerPart(MkisofsTarget target) {
  WriterPart part;
  if (target != MkisofsTarget::kWriter) return part;
  int index = findWriter();
  const DiscInfo& disc = writerStates()[index].disc;
  part.present = true;
  part.cdr = disc.mediumType.startsWith("CD-R");
  part.lastSessionStart = disc.lastSessionStart.load();
  part.nextWritable = disc.nextWritable.load();
  WriterInfo info = Config::get()->getWriters().get(index);
  part.device.assign(info.device);
  part.imageFile.assign(info.imageFile);
  return part;
}

// Bytes of the UTF-8 sequence that lead starts; 0 for a byte that starts
// none.
size_t sequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether a well-formed UTF-8 text holds a character beyond U+FFFF.
bool holdsWideCharacter(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0xF0) return true;
  }
  return false;
}

// Whether every name at or below root is well-formed UTF-8 (a directory's
// own name is not looked at: mkisofs puts its contents into the image),
// and, with noWide, holds no character beyond U+FFFF. Links are not
// followed; what cannot be read counts as well-formed, since mkisofs
// cannot put it on the disc either.
bool namesAreUtf8(const std::string& root, bool noWide) {
  namespace fs = std::filesystem;
  auto fits = [noWide](const std::string& name) {
    return isUtf8(name) && !(noWide && holdsWideCharacter(name));
  };
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return fits(fs::path(root).filename().string());
  for (auto it = fs::recursive_directory_iterator(
           root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!fits(it->path().filename().string())) return false;
  }
  return true;
}

}  // namespace

bool isUtf8(const std::string& text) {
  auto byte = [&text](size_t i) {
    return i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
  };
  for (size_t i = 0; i < text.size();) {
    unsigned char lead = byte(i);
    size_t length = sequenceLength(lead);
    if (length == 0) return false;
    unsigned code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; k++) {
      if ((byte(i + k) & 0xC0) != 0x80) return false;
      code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and codes beyond Unicode are refused.
    if ((length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) ||
        (length == 4 && (code < 0x10000 || code > 0x10FFFF))) {
      return false;
    }
    i += length;
  }
  return true;
}

const char* inputCharset(const std::vector<std::string>& roots, bool hfs, bool joliet) {
  // The tool converts names from UTF-8 only where the image holds no HFS.
  if (hfs) return "iso8859-1";
  for (const std::string& root : roots) {
    // Joliet holds 16-bit characters: converting a name beyond them, the
    // tool gives up on the whole image as soon as it compares that name
    // with another one of its directory.
    if (!namesAreUtf8(root, joliet)) return "iso8859-1";
  }
  return "utf-8";
}

std::string dataTrackPath(const char* sessionPath) {
  std::unique_ptr<String> path(joinPath(sessionPath, "track001"));
  return path->cstr();
}

const char* bootEmulationOption(long long size) {
  for (long long floppy : kFloppySizes) {
    if (size == floppy) return nullptr;
  }
  return size >= kHardDiskBytes ? "-hard-disk-boot" : "-no-emul-boot";
}

std::string cutText(const std::string& text, int maxBytes) {
  if (maxBytes < 0) maxBytes = 0;
  if (static_cast<int>(text.size()) <= maxBytes) return text;
  auto byte = [&text](size_t i) { return static_cast<unsigned char>(text[i]); };
  size_t end = static_cast<size_t>(maxBytes);
  // A cut before a continuation byte splits a sequence when the lead byte
  // at most three bytes back announces more bytes than lie before the cut.
  size_t lead = end;
  while (lead > 0 && end - lead < 3 && (byte(lead) & 0xC0) == 0x80) lead--;
  if (lead < end && byte(lead) >= 0xC0) {
    size_t length = byte(lead) >= 0xF0 ? 4 : byte(lead) >= 0xE0 ? 3 : 2;
    if (lead + length > end) end = lead;
  }
  return text.substr(0, end);
}

std::string volumeIdText(const char* volumeID, bool hfs, time_t now) {
  std::string id = volumeID;
  if (id.empty()) {
    struct tm t = localTime(now);
    char text[64];
    strftime(text, sizeof text, "%Y-%m-%d %H:%M", &t);
    id = text;
  }
  if (hfs) {
    for (char& c : id) {
      if (c == ':') c = '_';
    }
  }
  return cutText(id, kVolumeIdBytes);
}

std::string publisherText(time_t jobStart, time_t now, const char* user, const char* organization) {
  char stamp[kTimestampTextSize];
  timestampText(jobStart != 0 ? jobStart : now, stamp);
  return cutText(std::string(stamp) + ", User: " + user + ", Org: " + organization,
                 kPublisherBytes);
}

void addMkisofsOptions(Server& connection, const char* sessionPath, Process& process,
                       MkisofsTarget target) {
  WriterPart writer = writerPart(target);
  Config* config = Config::get();
  BurnOptions& options = connection.getOptions();
  std::string dataTrack = dataTrackPath(sessionPath);

  std::unique_ptr<String> defaults(
      stripTrailingSlashes(config->getActiveValue("defaultFilesDir").cstr()));
  bool withDefaults = defaults->length() > 0 && pathExists(defaults->cstr());

  // The names reach the tool in the charset the spool holds them in, not in
  // the one the tool would guess from the daemon's locale. Before the words
  // of mkisofsArgs, so that the owner's own choice there wins.
  if (config->getMkisofsInputCharset()) {
    std::vector<std::string> roots = {dataTrack};
    if (withDefaults) roots.push_back(defaults->cstr());
    process.addArg("-input-charset");
    process.addArg("%s", inputCharset(roots, options.HFS != 0, options.joliet != 0));
  }
  process.addWords(config->getActiveValue("mkisofsArgs").cstr());
  addBootImage(process, dataTrack, options.bootImage);
  if (options.HFS) process.addArg("-hfs");
  if (options.joliet) process.addArg("-joliet");
  // Disc manifest: a link at the data track's root, or none. Then the tool
  // gets the checked targets of the data track's links in their place and
  // follows no link (see MkisofsGrafts).
  writeManifest(connection, sessionPath, target == MkisofsTarget::kDownload);
  MkisofsGrafts grafts(dataTrack, sessionPath);
  grafts.addTo(process);
  process.addArg("-full-iso9660-filenames");
  if (options.rockRidge) process.addArg("-rational-rock");
  process.addArg("-verbose");
  process.addArg("-gui");
  if (writer.present && !config->getImageOnTheFly() && writer.cdr) {
    process.addArg("-o");
    addText(process, writer.imageFile.cstr());
  }
  time_t now = Env::get()->now();
  process.addArg("-volid");
  addText(process, volumeIdText(options.volumeID.cstr(), options.HFS != 0, now));
  process.addArg("-preparer");
  addText(process, preparerText(connection));
  process.addArg("-publisher");
  addText(process, publisherText(connection.getJobStart(), now, connection.getUserID().cstr(),
                                 config->getOrganization().cstr()));
  if (writer.present && writer.nextWritable > 0 && writer.cdr) {
    process.addArg("-C");
    process.addArg("%d,%d", writer.lastSessionStart, writer.nextWritable);
    if (!options.blankTOC && !options.hideContents) {
      process.addArg("-M");
      addText(process, writer.device.cstr());
    }
  }
  if (withDefaults) {
    // With graft points a '=' in the path would split it.
    addText(process, grafts.empty() ? std::string(defaults->cstr())
                                    : MkisofsGrafts::graftEscaped(defaults->cstr()));
  }
  process.addArg(".");
}

bool startMkisofs(Server& connection, const char* sessionPath, Process& process,
                  MkisofsTarget target) {
  addMkisofsOptions(connection, sessionPath, process, target);
  bool separateErrors = true;
  if (target == MkisofsTarget::kWriter) {
    DiscInfo& disc = writerStates()[findWriter()].disc;
    separateErrors = Config::get()->getImageOnTheFly() && disc.mediumType.startsWith("CD-R");
  }
  process.logArgs();
  std::unique_ptr<String> logName(connection.toolLogFileName());
  process.setLogFile(logName->cstr());
  process.start(dataTrackPath(sessionPath).c_str(), separateErrors);
  return separateErrors;
}
