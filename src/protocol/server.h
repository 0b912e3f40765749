// SPDX-License-Identifier: GPL-2.0-or-later
// Server is one command connection: the per-connection state, the
// greeting, the command loop, the dispatcher with its reply primitives and
// the teardown with the connects log line. DVDplusRW adds DVD writing and
// ServerPro the medium key features and the extended greeting; only
// ServerPro objects are made.
//
// Life: the connection thread builds the object on its stack for the
// accepted descriptor (which stays the Socket's: the Socket closes it),
// calls run(), and destroys the object, which tears the connection down.
// The object is used by the thread that built it (the owner thread). Only
// the owner writes tag and numbered lines through sendLine and
// sendNumbered; OK and ERR lines (the owed-reply count is atomic) and the
// lines of sendJobLine may come from another thread of the same job, each
// written whole under the write lock. Process-wide: the connection
// mutex guards the count of open connections and the connection counter;
// the connects-log mutex serialises the connects log.
//
// Replies go out with a bounded write: a client that accepts no data for
// the reply time-out loses its connection (nothing more is written, the
// command loop ends).
//
// Adding a command: declare its handler below under "Command handlers",
// define it in its subsystem's file, and add its row to the table in
// command_table.cc.
#ifndef QVL_PROTOCOL_SERVER_H_
#define QVL_PROTOCOL_SERVER_H_

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/string.h"
#include "log/print_writer.h"
#include "protocol/announced_bytes.h"
#include "protocol/burn_options.h"
#include "protocol/command_input.h"
#include "protocol/command_table.h"
#include "store/service_waiter.h"

class Accounts;
class JobEngine;
class Queue;
class RunCancel;
class ExportTree;
struct ExportEntry;
class Session;  // an open upload session of the spool store
class Thread;

class Server : public ServiceWaiter {
 public:
  // Size of the command line buffer: lines of at most 1023 bytes.
  static constexpr int kLineBufferSize = 1024;
  // Reply texts are formatted into this many bytes (the NUL included).
  static constexpr int kReplyTextSize = 8191;
  // How long a connection may take to become a user: to log in, or with
  // anonymous use to send its first command (milliseconds).
  static constexpr int kLoginTimeoutMs = 60000;

  // Builds the connection on fd (borrowed; negative: no network peer).
  // preread holds prereadLength bytes already read from the connection that
  // are the start of its command input (may be null). Counts the
  // connection as open. Throws Exception* when the reply writer cannot be
  // made (nothing is counted then).
  explicit Server(int fd, const char* preread = nullptr, int prereadLength = 0);
  // Teardown: connects log line, session and project clean-up, the count
  // of open connections, a pending configuration reload. Never throws.
  virtual ~Server();

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // A new String owned by the caller: the text to write onto the medium.
  virtual String* withMediumKey(const char* text);
  // Throws Exception* when this installation cannot write medium (a name
  // other than CD-R and CD-RW): medium + " support disabled!" or "No " +
  // medium + " writer available!". Without DVD writing nothing fits.
  virtual void checkMediumSupport(const char* medium);
  // The HINT feature lines of the greeting.
  virtual void sendOptionSummary();

  // Greets the client, then runs readAndExecute until quit is set. Throws
  // only what the configuration accessors throw (a missing item).
  void run();
  // Reads one command line (or takes the pending one), checks and
  // executes it. Exceptions of the command become its ERR reply.
  void readAndExecute();

  // --- Reply primitives (see the class comment for threads) ------------

  // Final replies: "OK " / "ERR " and the text. Each settles one owed
  // reply; with none owed nothing is written and "error: openCommands = 0"
  // is logged. Nothing is written while offline.
  void sendOK();
  void sendOK(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void sendERR(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // sendERR with a ready text (an exception's message), not a format.
  void sendERRText(const char* text);
  // A tag line ("HINT", "INFO", "CDRECORD", "MKISOFS"); owner thread only.
  void sendLine(const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // A tag line with a ready text (not a format) from any thread of the
  // connection's running job, such as the disc request of a worker that
  // writes copies on another writer: written whole under the write lock
  // like the job's final reply; nothing while offline.
  void sendJobLine(const char* tag, const char* text);
  // A numbered line "code text"; from protocol 5 on, while the connection
  // holds a writer, the text is preceded by "W", the writer index and a
  // blank. Also logged (code, blank, text) when logLevel is below 10.
  // Owner thread only.
  void sendNumbered(int code, int logLevel, const char* format, ...)
      __attribute__((format(printf, 4, 5)));
  // sendNumbered with a ready text (not a format), cut like a formatted
  // line: for the lines a waiting client is sent every second.
  void sendNumberedText(int code, int logLevel, const char* text);

  // --- Polls of a running job ------------------------------------------

  // Waits up to timeoutMs for a client line and handles the job steering
  // words (which are consumed without a reply). Returns true when the wait
  // should stop: another line is pending (it runs as the next command),
  // or the client has gone. A wait also ends (false) when wakeFd (unless
  // -1) becomes readable. Owner thread only.
  bool filterCancel(int timeoutMs, int wakeFd = -1);
  // During a verification: true when the client sent "cancel" (consumed);
  // any other line stays pending. Does not wait. Owner thread only.
  bool isCommandCancelled();
  // The pending line is the client's "cancel" (the polls above leave it
  // pending; it is swallowed as a command afterwards).
  bool isCancelPending() const;
  // The descriptor that the tool runs of a job watch for the client's
  // lines: the connection's own while one may still be taken (no line
  // pending, the client neither gone nor given up, not offline), else -1.
  // Owner thread only.
  int jobPollFd() const;
  // What ends the tool runs of the job that runs now (a burnSession job
  // sets it before its workers start and clears it after they ended);
  // null otherwise. Any thread of the job.
  void setRunCancel(RunCancel* cancel) { runCancel_ = cancel; }
  RunCancel* getRunCancel() const { return runCancel_; }

  // --- Settings of the connection --------------------------------------

  // The longest wait for the client to accept a reply (milliseconds).
  void setReplyTimeoutMs(int timeoutMs);
  // Whether decoded codes of 128 and above become UTF-8 (the image tool
  // supports UTF-8 file names); from the tool check unless set.
  void setUtf8Names(bool on) { utf8Names_ = on; }
  // The peer's address for a connection whose descriptor is not the peer's
  // own socket (a relayed one), where the constructor could not learn it.
  // Before run().
  void setPeerName(const char* name) { peerName_.assign(name); }
  // Whether the connection's bytes travel encrypted (a TLS peer behind a
  // relay). Before run().
  void setEncrypted(bool on) { encrypted_ = on; }
  bool isEncrypted() const { return encrypted_; }
  // Index of the writer this connection's thread holds, -1 for none.
  void setWriterIndex(int index) { writerIndex_ = index; }
  // Takes over an open project file (saveProject): the recording rule
  // appends the recorded commands to it, up to kMaxProjectBytes.
  void setProjectFile(FILE* file);
  // The largest project file, and the most project files one user keeps.
  static constexpr int64_t kMaxProjectBytes = 4 << 20;
  static constexpr int kMaxProjectsPerUser = 100;

  BurnOptions& getOptions() { return options_; }
  int getConnectionNo() const { return connectionNo_; }
  int getFd() const { return fd_; }
  const String& getPeerName() const { return peerName_; }
  const String& getUserID() const { return userID_; }
  const String& getClientSystem() const { return clientSystem_; }
  const String& getClientUser() const { return clientUser_; }
  bool isOffline() const { return offline_.load() != 0; }
  bool isLinePending() const { return linePending_ != 0; }
  bool isQuit() const { return quit_.load() != 0; }
  const char* getLineBuffer() const { return lineBuffer_; }

  // --- Job state that the writer queues and the burning code set --------

  // Whether the calling thread is the connection's own thread (the one
  // that may read commands and write tag lines).
  bool isOwnerThread() const { return mayWriteFromThisThread(); }
  // offline on: no line reaches the client any more.
  void setOffline(bool on) { offline_ = on ? 1 : 0; }
  // True for the one share of a job that should say "OK burning offline"
  // before the connection goes offline: the first caller while the
  // connection is still online. Any thread.
  bool claimOfflineReply() { return offline_.load() == 0 && !offlineReplyClaimed_.exchange(true); }
  // The final reply "OK text", and the connection offline from that line
  // on: a line another thread sends at the same time comes before it or
  // not at all. Any thread.
  void sendOKThenOffline(const char* text);

  // --- Tool log files (the engine's tool runs) ---------------------------

  // A new String owned by the caller: the log file of the connection's next
  // tool run, logDir "/" the connection's start time as YYYYMMDDhhmmss
  // (local time) "." and the connection's next three-digit counter (001
  // first). Any thread of the connection's job. Throws what
  // getActiveValue("logDir") throws.
  String* toolLogFileName();

  // Whether CDRECORD and MKISOFS lines are passed to the client (the
  // engine asks before it sends them).
  bool getShowCdrecord() const { return showCdrecord_ != 0; }
  bool getShowMkisofs() const { return showMkisofs_ != 0; }

  // The times of the job records: connection start, upload session opened,
  // job begun (the job start sets it). Owner thread.
  time_t getStartTime() const { return startTime_; }
  time_t getSessionStart() const { return sessionStart_; }
  time_t getJobStart() const { return jobStart_; }
  void setJobStart(time_t t) { jobStart_ = t; }

  // --- The spool store: waiting for a slot, the open session -------------

  // The connection number.
  int waiterKey() const override { return connectionNo_; }
  // Waits until key's rank in queue is at most minRank: through the
  // installed engine (which also shows the writers), else by itself with
  // a HINT "rank " line whenever the rank improves and 1-second polls for
  // a cancelling line. True when the client cancelled (or has gone).
  // Owner thread only.
  bool waitForService(Queue& queue, int minRank, int key) override;
  // The connection's upload waits while writer (from 0) writes a disc:
  // HINT "upload paused: writer N (description) is writing a disc", with
  // the writer's number from 1. Owner thread only.
  void uploadPaused(int writer) override;
  // The open upload session (owned by the connection), or null.
  Session* getSession() const { return session_; }

  // --- Raw output of the image download ----------------------------------

  // What a numbered line carries between its code's blank and its own
  // text: "W", the writer index and a blank from protocol 5 on while the
  // connection holds a writer, else nothing. Written into buffer (size
  // bytes, NUL-terminated); returns its length.
  int numberedPrefix(char* buffer, int size) const;
  // Writes count pieces of ready bytes (numbered lines and raw image
  // sectors) in order with the bounded reply writer. False when nothing
  // may be written (another thread, offline, no peer, connection given up)
  // or when the client has gone or accepted nothing for the reply time-out;
  // in the last two cases the connection is given up as for a reply line.
  bool writeRaw(const struct iovec* pieces, int count);

  // --- Process-wide ------------------------------------------------------

  // Number of live connection objects (under the connection mutex).
  static int getOpenConnections();
  // Of those, the users: connections that have logged in (or, with
  // anonymous use, sent a command). Only users count against
  // maxOpenConnections, so that connections that never log in keep nobody
  // out; they are let go after the login time instead.
  static int getUserConnections();
  // The login time of connections made from now on (milliseconds); <= 0
  // puts kLoginTimeoutMs back.
  static void setLoginTimeoutMs(int ms);

  // Connection objects made since the start (the web server's figures).
  static int getConnectionsTotal();

  // Runs at every teardown after the count went down: the configuration
  // reload asks again for a reload that waits for the connections to end.
  static void setPendingReloadHook(void (*hook)());

  // --- Job notifications -------------------------------------------------

  // The e-mail address of the account userID in the shared accounts file;
  // empty when there is none. Any thread.
  static std::string accountEMail(const char* userID);

 protected:
  // Any line tagged tag from this thread may be written now.
  bool mayWriteFromThisThread() const;

  // Per-connection state (owner thread unless said otherwise).
  Thread* ownerThread_;
  std::thread::id ownerId_;
  int connectionNo_;
  time_t startTime_;
  time_t sessionStart_;
  time_t jobStart_;
  int fd_;
  std::unique_ptr<CommandInput> inStream_;
  char lineBuffer_[kLineBufferSize];
  std::atomic<int> openCommands_;  // replies still owed
  std::atomic<int> offline_;       // no line is written any more
  std::atomic<bool> offlineReplyClaimed_{false};
  // Serialises whole reply lines: the final reply of a job may come from a
  // worker thread while the owner thread writes a tag line.
  std::mutex writeMutex_;
  int linePending_;  // lineBuffer_ holds the next command
  String peerName_;
  bool encrypted_ = false;  // the peer speaks TLS (see setEncrypted)
  String clientSystem_;
  String clientSystemVersion_;
  String clientUser_;
  String clientUserID_;
  String userID_;
  String passwordHash_;  // "unknown": not logged in
  int showCdrecord_;
  int showMkisofs_;
  BurnOptions options_;
  Session* session_;          // owned; the spool store's sessions
  String* temporarySession_;  // owned; spool directory name, removed at teardown
  FILE* projectFile_;         // owned; a project being recorded
  int64_t projectBytes_;      // bytes in projectFile_
  std::atomic<int> quit_;
  bool dvdWriter_;
  uint64_t bytesReceived_;
  bool utf8Names_;
  int writerIndex_;
  std::unique_ptr<PrintWriter> out_;
  std::atomic<bool> lost_;          // a reply timed out: the client is given up
  RunCancel* runCancel_ = nullptr;  // borrowed, see setRunCancel

  // Failed logins of this connection: each makes the next reply wait
  // longer, and the last allowed one closes the connection.
  int loginFailures_ = 0;

  // Whether the connection counts as a user (see getUserConnections), and
  // until when (monotonic milliseconds) it may take to become one.
  bool user_ = false;
  int64_t loginDeadlineMs_ = 0;
  // Counts the connection as a user when there is room; false when
  // maxOpenConnections users are there already.
  bool becomeUser();
  // A login that failed gives its place back (not with anonymous use): a
  // connection that is a user without being logged in stops being one.
  void giveBackPlaceOfFailedLogin();

  // --- Uploads (project and file commands) ---------------------------------

  // The file data bytes announced by the command being run; what it leaves
  // unread is discarded after it.
  AnnouncedBytes upload_;

  // The steps of putFileStart, putFileContinue and putFileEnd on the open
  // session (the commands have checked the name and parsed the numbers).
  // localPath is putFileStart's second argument (null without one); the
  // plain steps ignore it. putFileContinue reads its length bytes from
  // upload_ and returns the reply text. Throw Exception* as the session.
  virtual void putFileStart(const char* name, const char* localPath);
  virtual const char* putFileContinue(int64_t length);
  virtual void putFileEnd(int mode, time_t time);
  // The open session is going away: an upload in steps ends with it.
  virtual void abandonUpload();

 private:
  void execute();
  // The logging rules of execute; secret words are taken out of the line
  // buffer; the account commands hash the password themselves.
  void logCommand(Command& command, const char* line);
  void protectSecret(Command& command, int index);
  // The recording rule; true when the command was recorded.
  bool recordProjectLine(const char* name, const char* line);
  void closeProjectFile();
  // line: the command line as read (before the words were split).
  void runCommand(Command& command, const char* line);
  // Checks the line just read or pending: cut, control characters.
  bool lineIsClean();

  void sendGreetingFile();
  void sendGreetingResult();
  // thenOffline: the connection goes offline with this line, so that no
  // line of another thread can follow it.
  void sendFinal(const char* tag, const char* text, size_t length, bool thenOffline = false);
  // Writes tag, a blank, prefix, length bytes of text and a LF as one line
  // with one gathered write, without copying them together.
  void writeLine(const char* tag, const char* prefix, const char* text, size_t length,
                 bool thenOffline = false);
  void connectsLog();
  // Reads a line for the job polls into lineBuffer_; false at the end.
  bool readPendingLine();

  // Teardown steps of the spool store: the open session is closed and
  // deleted; the temporary session's directory is removed from the spool
  // (an active one stays). Never throw.
  void closeOpenSession();
  void removeTemporarySession();
  // Gives the connection up after a write to the client failed: logs
  // where, ": ", why and ", connection given up" at level 2.
  void giveUp(const char* where, const char* why);
  // Writer steps of the job steering words (no-ops until the engine lands).
  void loadWriterTray();
  String* mediumInWriter();

  static const CommandRow* findCommand(const char* name);

  // Job commands: finishes the session's tracks, replies OK "reserving and
  // burning offline" and goes offline when reserveOffline, runs job of
  // engine on the open session, then closes the session whatever the
  // outcome (the exception passes on).
  void runSessionJob(JobEngine* engine, void (JobEngine::*job)(Server&),
                     bool reserveOffline = false);
  // After burnSession and createImage: the session is closed and deleted.
  // Never throws.
  void closeSessionAfterJob();
  // copySupport is on and a drive reads the discs to copy.
  static bool copyAvailable();

  // --- Command handlers (rows of command_table.cc) ------------------------
  void cmdClient(Command& command);
  void cmdSystem(Command& command);
  void cmdUser(Command& command);
  void cmdNoop(Command& command);
  void cmdQuit(Command& command);
  // The job steering words outside a job: no reply at all.
  void cmdSwallow(Command& command);
  // Burn options.
  void cmdSetProtocol(Command& command);
  // The flag options that a bare command sets to 1 (setBlankTOC, ...).
  void cmdSetFlag(Command& command);
  void cmdSetShowCdrecord(Command& command);
  void cmdSetShowMkisofs(Command& command);
  void cmdSetOverburn(Command& command);
  void cmdSetVerify(Command& command);
  void cmdSetWaitForEmptyCD(Command& command);
  void cmdSetSpeed(Command& command);
  void cmdSetCopies(Command& command);
  void cmdSetVolumeID(Command& command);
  void cmdSetAcceptKey(Command& command);
  void cmdSetWriteProtection(Command& command);
  void cmdSetBootImage(Command& command);
  void cmdSetMedium(Command& command);
  void cmdSetProjectInfo(Command& command);
  void cmdSetWriter(Command& command);
  void cmdResetOptions(Command& command);
  // Job commands: their own steps, then the installed engine.
  void cmdBurnSession(Command& command);
  void cmdCreateImage(Command& command);
  void cmdBurnCopy(Command& command);
  void cmdBlank(Command& command);
  // Disc manifest: setManifest, and verifyManifest (the check of a disc in
  // a writer against its own manifest).
  void cmdSetManifest(Command& command);
  // Archive sets: setDiscOfSet disc discs, which disc of a set the job
  // writes (for the job records and the status page).
  void cmdSetDiscOfSet(Command& command);
  void cmdVerifyManifest(Command& command);
  // Accounts: login, password change, new accounts.
  // With requireTLS on, a password or an account request over a plain
  // connection from a peer other than loopback is refused: throws
  // Exception* with the advice to use TLS.
  void requireEncryptionForSecrets() const;
  void cmdLogin(Command& command);
  void cmdChangePassword(Command& command);
  void cmdNewAccount(Command& command);

  // The accounts file shared by all connections (its path from the
  // configuration once loaded).
  static Accounts& sharedAccounts();

  // Tool log file names handed out (toolLogFileName).
  std::atomic<int> toolLogCounter_{0};

  // --- Project and file commands -----------------------------------------

  // For the upload commands: announces the bytes that follow the command
  // line (when its size argument is a valid number) and counts them in
  // bytesReceived_. Any other command announces none.
  void announceUpload(Command& command);
  // The user's directory of project files, and the file of project name
  // in it. Throw Exception* for a user ID or name that would lead
  // elsewhere.
  std::string projectDirectory() const;
  std::string projectPath(const char* name) const;

  void cmdSaveProject(Command& command);
  void cmdLoadProject(Command& command);
  void cmdListProjects(Command& command);
  void cmdRemoveProject(Command& command);

  // Sessions. The owner of this client's sessions: the user ID, for a
  // client that has not logged in ":" and its identifier.
  bool isLoggedIn() const;
  std::string sessionOwner() const;
  // newSession (create) and openSession.
  void openUploadSession(Command& command, bool create);
  void cmdNewSession(Command& command);
  void cmdOpenSession(Command& command);
  void cmdCloseSession(Command& command);
  void cmdGetSessionInfo(Command& command);
  void cmdListSessions(Command& command);

  // Files, directories and tracks of the open session. The argument
  // parsers call command.wrongArguments() for a word that is no number.
  static int64_t sizeArgument(Command& command, int index);
  static int modeArgument(Command& command, int index);
  static time_t timeArgument(Command& command, int index);
  // Throws Exception* when an audio track of type is switched off.
  static void checkAudioSwitches(const char* type);
  void cmdMkdir(Command& command);
  void cmdPutFile(Command& command);
  void cmdPutFileStart(Command& command);
  void cmdPutFileContinue(Command& command);
  void cmdPutFileEnd(Command& command);
  void cmdPutDummy(Command& command);
  void cmdRemove(Command& command);
  void cmdPutTrack(Command& command);

  // The export directory.
  void cmdList(Command& command);
  void cmdStat(Command& command);
  void cmdLinkFile(Command& command);
  void cmdLinkTrack(Command& command);
  // The checksum listing of linkFile: lines 710 (and progress lines 711)
  // for every regular file of entry; shown is the link's path in the
  // session, source the client's name for the error texts.
  void sendDigests(const ExportTree& tree, const ExportEntry& entry, const char* source,
                   const char* shown);

  // An unknown command found the dump folder full and was logged instead;
  // later ones of this connection are not (owner thread).
  bool lineDumpRefused_ = false;
};

#endif  // QVL_PROTOCOL_SERVER_H_
