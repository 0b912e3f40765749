// SPDX-License-Identifier: GPL-2.0-or-later
// Sending the rest of an open file over a PrintWriter's descriptor, fast:
// with sendfile(2), so that large files (the client's archive) go from
// the page cache to the socket without passing through the daemon, and
// with large reads and the writer's block write where sendfile cannot
// serve the descriptor.
//
// The wait for a peer that accepts nothing is bounded like the writer's
// own writes. The caller owns file and writer; one thread at a time per
// writer. SIGPIPE from a peer that has gone is held off the process.
#ifndef QVL_WEB_FILE_SEND_H_
#define QVL_WEB_FILE_SEND_H_

#include <cstdio>

#include "log/print_writer.h"

// Writes the file from its current position to its end; returns the bytes
// written (fewer when the peer went away, which is traced under
// "PrintWriter::write" and otherwise ignored). Throws Exception* "timeout"
// when the peer accepts no data for timeoutMs (Env's monotonic clock);
// the bytes written so far are then in *sent. sent may be null.
long long sendFileTo(PrintWriter* writer, FILE* file, int timeoutMs, long long* sent = nullptr);

#endif  // QVL_WEB_FILE_SEND_H_
