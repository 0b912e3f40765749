// SPDX-License-Identifier: GPL-2.0-or-later
#include "config/config_table.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/system_files.h"
#include "core/path_text.h"

namespace {

// How an item's default is made.
enum class Kind {
  kValue,       // number (Boolean, Integer) or text (String) as given
  kEnvDir,      // text: environment variable `variable`, else `text`
  kToolPath,    // text: toolPathDefault(text, variable, directory)
  kConfigFile,  // text: configDir, "/" and `text`
  kLinux26,     // Boolean: true when the kernel is a 2.6 one
};

struct ItemDefault {
  const char* name;
  ItemType type;
  Kind kind;
  int number;
  const char* text;
  const char* variable;
  const char* directory;
};

constexpr ItemDefault B(const char* name, bool value) {
  return {name, ItemType::kBoolean, Kind::kValue, value ? 1 : 0, nullptr, nullptr, nullptr};
}
constexpr ItemDefault I(const char* name, int value) {
  return {name, ItemType::kInteger, Kind::kValue, value, nullptr, nullptr, nullptr};
}
constexpr ItemDefault S(const char* name, const char* value) {
  return {name, ItemType::kString, Kind::kValue, 0, value, nullptr, nullptr};
}
constexpr ItemDefault EnvDir(const char* name, const char* variable, const char* value) {
  return {name, ItemType::kString, Kind::kEnvDir, 0, value, variable, nullptr};
}
// A program in BINDIR, by default /usr/bin.
constexpr ItemDefault Bin(const char* name, const char* tool) {
  return {name, ItemType::kString, Kind::kToolPath, 0, tool, "BINDIR", "/usr/bin"};
}
// The daemon's internal copy of a program in TOOLSDIR.
constexpr ItemDefault Internal(const char* name, const char* tool) {
  return {name, ItemType::kString, Kind::kToolPath, 0, tool, "TOOLSDIR", "/var/QVLserver/bin"};
}

constexpr ItemDefault kItems[] = {
    B("anonymousUse", true),
    B("askForProjectInfo", false),
    {"ATAPIRawDeviceSupport", ItemType::kBoolean, Kind::kLinux26, 0, nullptr, nullptr, nullptr},
    B("audioCDSupport", true),
    // The credit of the about page and of the "@AUTHOR@" and "@AUTHORHOME@"
    // page variables: a name and the address of its page (empty: none, the
    // credit is shown without a link).
    S("author", "The QVLserver developers"),
    S("authorHome", ""),
    EnvDir("binDir", "BINDIR", "/usr/bin"),
    B("burnProof", false),
    B("cdrdao", false),
    S("cdrdaoArgs", "--source-driver generic-mmc-raw --driver generic-mmc"),
    Internal("cdrdaoInternalPath", "cdrdao"),
    Bin("cdrdaoPath", "cdrdao"),
    Bin("cdrdaoSimulationPath", "cdrdao-dummy"),
    S("cdrecordArgs", ""),
    Internal("cdrecordInternalPath", "cdrecord"),
    Bin("cdrecordPath", "cdrecord"),
    Bin("cdrecordSimulationPath", "cdrecord-dummy"),
    B("copySupport", true),
    S("CSSFile", "/default.css"),
    S("debug", ""),
    {"defaultFilesDir", ItemType::kString, Kind::kConfigFile, 0, "default_files", nullptr, nullptr},
    I("defaultSpeed", 8),
    I("defaultSpeedAudio", 4),
    I("defaultSpeedCD-RW", 4),
    // Base address of the client documentation site: a missing page below
    // "/Quorvelin/doc/" is redirected there (base followed by the target).
    S("docBaseURL", "http://quorvelin.example.org"),
    Bin("dvd+rw-formatPath", "dvd+rw-format"),
    Bin("dvd+rw-formatSimulationPath", "dvd+rw-format-dummy"),
    Bin("dvd+rw-mediainfoPath", "dvd+rw-mediainfo"),
    Bin("dvd+rw-mediainfoSimulationPath", "dvd+rw-mediainfo-dummy"),
    B("DVDSupport", true),
    B("ejectOnDone", true),
    B("ejectOnReservation", true),
    // A mail to the job's owner (the address of the account) when a job
    // succeeds, through mailPath.
    B("eMailOnSuccess", false),
    B("exportArchive", true),
    EnvDir("exportDir", "EXPORTDIR", "/var/QVLserver/export"),
    I("gracetime", 9),
    Bin("growisofsPath", "growisofs"),
    Bin("growisofsSimulationPath", "growisofs-dummy"),
    I("historyLength", 10),
    EnvDir("httpDir", "HTTPDIR", "/var/QVLserver/http"),
    // Minutes a command connection may stay without a command (outside a
    // job) before it is closed; 0: for ever.
    I("idleTimeout", 30),
    // The address the command and web port and the status port listen on:
    // empty for every address, IPv6 and IPv4; else one numeric address.
    S("listenAddress", ""),
    EnvDir("logDir", "LOGDIR", "/var/log/QVLserver"),
    // Days the daily archives of the log are kept; 0: for ever.
    I("logKeepDays", 30),
    I("logLevel", 1),
    S("logoURL", "http://@SERVER@:@PORT@/penguin.png"),
    // The system's mail program for new-account and error mails; started
    // without a shell, the message on its standard input.
    S("mailPath", "/usr/bin/mail"),
    B("managedAccounts", false),
    I("maxMBytesInSpoolDir", 4000),
    I("maxMBytesPerSession", 800),
    I("maxOpenConnections", 10),
    I("maxOpenSessions", 3),
    S("mkisofsArgs", "-disable-deep-relocation"),
    Internal("mkisofsInternalPath", "mkisofs"),
    Bin("mkisofsPath", "mkisofs"),
    B("MP3decoding", false),
    Bin("mpg123Path", "mpg123"),
    // An http:// or https:// address that every finished job is POSTed to
    // as a JSON text; empty for none. It may carry a token: only its host
    // and path are ever logged.
    S("notifyURL", ""),
    Bin("ogg123Path", "ogg123"),
    B("oggDecoding", false),
    B("overburnSupport", false),
    S("overburnSupportArgs", "-dao -overburn"),
    B("PAM", false),
    // Uploads wait while any writer writes a disc, so that a drive without
    // buffer-underrun protection is never starved of the disk.
    B("pauseUploadsWhileWriting", true),
    S("password", ""),
    I("portNo", 12411),
    // The project's home page: "@PROJECTHOME@" of the pages, and the link of
    // a simulated cdrecord on the about page (empty: none).
    S("projectHome", ""),
    EnvDir("projectsDir", "PROJECTSDIR", "/var/QVLserver/projects"),
    // Failures in a row after which a writer is quarantined (given to no
    // job until the administrator returns it); 0: never.
    I("quarantineAfterFailures", 3),
    S("QuorvelinDir", "Quorvelin"),
    Internal("readcdInternalPath", "readcd"),
    Bin("readcdPath", "readcd"),
    // Logins, password changes, new accounts and configuration posts from
    // a peer other than loopback only over TLS.
    B("requireTLS", false),
    I("reservedMBytes", 10),
    Bin("rootGatePath", "QVLrootGate"),
    B("saveImageAs", true),
    Bin("setSchedulerPath", "setScheduler"),
    B("showUsers", true),
    B("simulation", false),
    Bin("soxPath", "sox"),
    EnvDir("spoolDir", "SPOOLDIR", "/var/spool/QVLserver"),
    B("supportForm", true),
    // The PEM files of the port's TLS certificate (with its chain) and key;
    // either empty: no TLS. Read at the start and at every reload.
    S("tlsCertificateFile", ""),
    S("tlsKeyFile", ""),
    I("transferLimitMB", 5000),
    B("tryPatchedCdrecord", false),
    B("useBurnFree", true),
    B("useUTF8", false),
    B("verify", true),
    Bin("verifyPath", "QVLverify"),
    Bin("verifySimulationPath", "QVLverify-dummy"),
    B("writeProtection", true),
};

static_assert(sizeof(kItems) / sizeof(kItems[0]) == kTableItemCount);

// The ATAPI raw device access works on 2.6 kernels only.
bool isLinux26() {
  FILE* f = fopen(systemFiles().procVersion, "re");
  if (f == nullptr) return false;
  char line[1024];
  bool yes = fgets(line, sizeof line, f) != nullptr &&
             strncmp(line, "Linux version 2.6.", strlen("Linux version 2.6.")) == 0;
  fclose(f);
  return yes;
}

ConfigItem* makeItem(const ItemDefault& d, const char* configDir) {
  switch (d.kind) {
    case Kind::kValue:
      if (d.type == ItemType::kBoolean) return new ConfigItem(d.name, d.number != 0);
      if (d.type == ItemType::kInteger) return new ConfigItem(d.name, d.number);
      return new ConfigItem(d.name, d.text);
    case Kind::kEnvDir: {
      const char* value = getenv(d.variable);
      return new ConfigItem(d.name, value != nullptr ? value : d.text);
    }
    case Kind::kToolPath: {
      String path(toolPathDefault(d.text, d.variable, d.directory));
      return new ConfigItem(d.name, path.cstr());
    }
    case Kind::kConfigFile: {
      String path(joinPath(configDir, d.text));
      return new ConfigItem(d.name, path.cstr());
    }
    case Kind::kLinux26:
      return new ConfigItem(d.name, isLinux26());
  }
  return nullptr;  // not reached: every kind is handled above
}

}  // namespace

String* toolPathDefault(const char* tool, const char* variable, const char* directory) {
  const char* dir = getenv(variable);
  String* path = joinPath(dir != nullptr ? dir : directory, tool);
  if (strcmp(variable, "BINDIR") != 0 || pathExists(path->cstr())) return path;
  for (const char* fallback : {"/usr/bin", "/usr/local/bin"}) {
    String* other = joinPath(fallback, tool);
    if (pathExists(other->cstr())) {
      delete path;
      return other;
    }
    delete other;
  }
  return path;
}

void makeTableItems(const char* configDir, ConfigItem* items[kTableItemCount]) {
  for (int i = 0; i < kTableItemCount; i++) items[i] = makeItem(kItems[i], configDir);
}
