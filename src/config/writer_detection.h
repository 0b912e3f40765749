// SPDX-License-Identifier: GPL-2.0-or-later
// Writer detection: at each reload the daemon finds the CD and DVD drives
// through cdrecord's bus scans (and the root gate's listing of IDE drives),
// probes what each drive writes, creates or defaults each drive's speed
// items ("device." + vendor and model + "." + medium) in the Config and
// publishes the writer list (Config::getWriters). All of it runs in the
// reload thread, one tool after the other (ToolRun: every run bounded);
// readers of the list see the old list until the new one is complete.
#ifndef QVL_CONFIG_WRITER_DETECTION_H_
#define QVL_CONFIG_WRITER_DETECTION_H_

#include "core/string.h"

class Config;

// Default speeds of the items that detection creates.
constexpr int kDefaultSpeedCD = 16;
constexpr int kDefaultSpeedCDR = 8;
constexpr int kDefaultSpeedCDRW = 4;
constexpr int kDefaultSpeedDVD = 2;

// Rebuilds the writer list. Throws Exception* (message and help text) when
// cdrecord's bus scan failed or no drive was found ("Error running
// \"cdrecord -scanbus\"", "Cannot autodetect a writer."), or "Cannot find
// writer " device when a drive has no device file; the list found so far
// is published either way. Items that cannot be read throw their own
// messages.
void detectWriters(Config& config);

// Replaces writer index's description by the vendor, model and revision of
// cdrecord's inquiry (when it gives any). Throws "Error running cdrecord
// dev=" device " -inq" when cdrecord fails, "no writer <index>" for an
// index not in use.
void inquireWriter(Config& config, int index);

// The device file of the drive found as number ordinal (from 0) by the bus
// scan with prefix: for "ATAPI" the (ordinal+1)-th IDE drive whose media is
// "cdrom" ("/dev/hdX", empty when there is none); otherwise "/dev/scd" +
// ordinal when it exists, else "/dev/sr" + ordinal.
String rawDeviceName(int ordinal, const char* prefix);

// The directory under which rawDeviceName looks at "/proc/ide" and "/dev"
// (the paths it returns stay the system's); "" (the start value) is the
// real root. For tests. Call while no detection runs.
void setDeviceFileRoot(const char* root);

#endif  // QVL_CONFIG_WRITER_DETECTION_H_
