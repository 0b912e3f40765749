// SPDX-License-Identifier: GPL-2.0-or-later
// SystemFiles names the system files the configuration reads: the user
// and group databases and the kernel's version text. Production code asks
// systemFiles(); tests install their own names with setSystemFiles so that
// they read files of a temporary directory instead of the real system.
//
// The installed object must outlive every caller; reads may happen on any
// thread, installation is for tests before the code under test runs.
#ifndef QVL_CONFIG_SYSTEM_FILES_H_
#define QVL_CONFIG_SYSTEM_FILES_H_

struct SystemFiles {
  const char* passwd = "/etc/passwd";
  const char* group = "/etc/group";
  const char* procVersion = "/proc/version";
};

// The files in use (the real ones unless a test installed others).
const SystemFiles& systemFiles();
// Installs files (null: the real ones); returns the previous ones.
const SystemFiles* setSystemFiles(const SystemFiles* files);

#endif  // QVL_CONFIG_SYSTEM_FILES_H_
