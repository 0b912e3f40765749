// SPDX-License-Identifier: GPL-2.0-or-later
// Medium inspection: what the calling thread's writer holds (presence, ATIP,
// multi-session figures, table of contents, ISO header) and the tray; the
// job's rule on the disc is in engine/medium_acceptance.h. Each question is
// one run of cdrecord (through the Cdrecord parser, with the connection's
// next tool log file) or of the verify tool; the answers land in the
// writer's WriterState and DiscInfo.
//
// Threads: every function runs on the thread that owns the writer and
// starts with findWriter(), so a thread without one gets Exception*
// "Internal error: Has no writer". Client lines go through the
// connection's reply primitives. Failures are Exception* (the parser's
// messages, "timeout" after kInquirySilenceSeconds without output, a
// missing or mistyped configuration item); the tool's exit status is not
// examined unless said.
#ifndef QVL_CDTOOLS_MEDIUM_CHECKS_H_
#define QVL_CDTOOLS_MEDIUM_CHECKS_H_

class Server;

// Longest silence of an inquiry tool (seconds).
constexpr int kInquirySilenceSeconds = 120;
// Longest medium identification kept from a disc's ISO header
// (characters): the size of the preparer field.
constexpr int kMaxMediumIdLength = 128;

// True when no usable disc is in the drive. Up to 20 inquiries: a closed
// empty tray is asked again after 1 second and then (with mayEject) ejected
// to invite a disc; a drive becoming ready is asked again after 2 seconds.
bool noDisc(Server& connection, bool mayEject);
// cdrecord -atip: erasable, manufacturer index and capacity.
void readATIP(Server& connection);
// cdrecord -msinfo: lastSessionStart and nextWritable (0 and 0 for an empty
// disc), then HINT "msinfo <start> <next>". Throws "invalid session offset"
// when the start lies beyond the next writable block or is negative.
void readMsinfo(Server& connection);
// Before an image is made for the calling thread's writer: a CD-R that is
// not known to be empty may hold a session to continue, so its figures are
// read from the disc (readMsinfo, whose failures pass on) unless they are
// known. Other media and known figures read nothing.
void readMultiSessionFigures(Server& connection);
// cdrecord -toc: lastSessionStart (-1 without tracks), status (1 empty, 0
// data; left alone for DVD media) and burnFreeCapable.
void readTOC(Server& connection);
// The verify tool's -readISOHeader for the session at lastSessionStart:
// mediumId (empty when the header cannot be read). The tool's output is
// not logged: it carries the disc's key.
void readISOHeader(Server& connection);
// cdrecord -inq -V, then -eject unless the drive has no medium and an open
// tray.
void eject(Server& connection);
// cdrecord -load: closes the tray.
void loadTray(Server& connection);

#endif  // QVL_CDTOOLS_MEDIUM_CHECKS_H_
