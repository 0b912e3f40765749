// SPDX-License-Identifier: GPL-2.0-or-later
// saveLineStr keeps the whole command line buffer of an unknown command
// for diagnosis: the file "lineStr/pid<pid>.<n>" in the log directory,
// with the process id in four digits and a process-wide dump counter in
// three. The folder is created 0700 and the file 0600; neither a planted
// link at the folder nor one at the file is followed. The folder keeps at
// most kMaxLineDumps files: a client that sends unknown commands without
// end cannot fill the disk. Failures are logged and otherwise ignored. Any
// thread.
#ifndef QVL_PROTOCOL_LINE_DUMP_H_
#define QVL_PROTOCOL_LINE_DUMP_H_

// The most dump files the folder holds (files of earlier runs included).
constexpr int kMaxLineDumps = 1000;

enum class LineDump {
  kSaved,
  kFailed,      // logged: "saveLineStr(): cannot save lineStr" and the like
  kFolderFull,  // kMaxLineDumps files are there already: nothing written
};

// Writes size bytes of buffer (NULs included) to the next dump file below
// logDir, creating the missing directories.
LineDump saveLineStr(const char* logDir, const char* buffer, int size);

#endif  // QVL_PROTOCOL_LINE_DUMP_H_
