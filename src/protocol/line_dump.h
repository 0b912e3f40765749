// saveLineStr keeps the whole command line buffer of an unknown command
// for diagnosis: the file "lineStr/pid<pid>.<n>" in the log directory,
// with the process id in four digits and a process-wide dump counter in
// three. The folder is created 0700 and the file 0600; neither a planted
// link at the folder nor one at the file is followed. Failures are logged
// and otherwise ignored. Any thread.
#ifndef QVL_PROTOCOL_LINE_DUMP_H_
#define QVL_PROTOCOL_LINE_DUMP_H_

// Writes size bytes of buffer (NULs included) to the next dump file below
// logDir, creating the missing directories.
void saveLineStr(const char* logDir, const char* buffer, int size);

#endif  // QVL_PROTOCOL_LINE_DUMP_H_
