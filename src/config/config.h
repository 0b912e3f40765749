// SPDX-License-Identifier: GPL-2.0-or-later
// Config is the daemon's one configuration: the typed items (sorted by name,
// compared without regard to case) with their four values, the older direct
// settings set by the file reader, the paths of the configuration files, the
// caches of the most used active values and the set-up problem record.
//
// Threads: every thread may call the accessors at any time, also while
// another thread rereads the configuration files. All items, their values,
// the direct settings and the paths are guarded by one reader-writer lock;
// an accessor holds it shared only while it copies the value out, and every
// change holds it exclusively for one short step (one line of a file, one
// item). Reading the files and putting their values into effect happen in
// one thread at a time (the callers serialise reloads and editor forms).
//
// Indexes: an index names an item until the next add, which inserts in
// sorted order and moves the items behind it; code that may run beside the
// writer detection or a file read (which add "device." items) uses the forms
// that take a name.
//
// Ownership: texts are returned as String values that the caller owns; they
// stay valid whatever the configuration does afterwards. Exceptions are
// thrown as Exception* that the catcher deletes. Items handed to add belong
// to the Config from then on.
//
// Load and reload: load runs once in the main thread before any other
// thread. reload runs in the thread that asks for it, one at a time (the
// reload lock), while every other thread goes on reading; it changes the
// configuration only through the same short exclusive steps. The checks
// that run external programs live in reload_checks.h, the access checks in
// access_checks.h, the tree walks in tree_checks.h.
//
// No lock of Config is held while it writes to the log (writeLog), so the
// log may read the configuration.
#ifndef QVL_CONFIG_CONFIG_H_
#define QVL_CONFIG_CONFIG_H_

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "config/config_file_update.h"
#include "config/config_item.h"
#include "config/problem_text.h"
#include "config/tool_versions.h"
#include "config/writer_list.h"
#include "core/string.h"

class Exception;

class Config {
 public:
  // Places in the item table; the built-in items take 82, the rest is for
  // the writer-specific "device." items.
  static constexpr int kMaxItems = 200;
  // Longest line piece of a configuration file (characters); a longer line
  // is read on as the next line.
  static constexpr int kMaxLineLength = 1023;

  enum class Slot { kDefault, kEditor, kFile, kActive };

  // Built-in paths and direct settings; no items yet (createItems makes
  // them), logLevel 0 and supportForm false so that nothing passes the log
  // filter before the configuration is loaded.
  Config();
  ~Config();
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  // The process-wide configuration.
  static Config* get();

  // --- Item table -------------------------------------------------------

  // Replaces all items by the built-in table with its defaults (read from
  // the environment now; defaultFilesDir lies in the current configDir),
  // sets supportForm true and fills the caches from the defaults.
  void createItems();
  // Index of the item of that name (case-insensitive) or -1.
  int find(const char* name) const;
  // Index of the item; throws name " does not exist" when absent.
  int getIndex(const char* name) const;
  // Inserts item (heap, taken over) at its sorted place and returns the
  // index. Throws name " already exists" when the name is present, or a
  // "table is full" message beyond kMaxItems; the item is deleted then.
  int add(ConfigItem* item);
  // Adds an Integer item whose four values are value; throws as add.
  void addIntegerItem(const char* name, int value);
  // A writer speed item: when the item is missing, adds it as
  // addIntegerItem does; otherwise sets only its default value (the
  // configured values stay). One step under the lock. Throws as add, or
  // "invalid item in getActiveInt" when the item is not an Integer item.
  void defaultIntegerItem(const char* name, int value);
  int getItemCount() const;
  // Name and type of the item at index; indexes beyond the table throw.
  String getName(int index) const;
  ItemType getType(int index) const;
  // Line of the main file that set the item in the current read, or -1.
  int getLine(int index) const;

  // --- Accessors of the active value (throw name " does not exist") ------

  // Copy of the active text; throws "invalid item in getActiveValue" when the
  // item is not a String item.
  String getActiveValue(const char* name) const;
  // Throws "invalid item in getActiveBoolean" unless a Boolean item.
  bool getActiveBoolean(const char* name) const;
  // Throws "invalid item in getActiveInt" unless an Integer item.
  int getActiveInt(const char* name) const;
  // Copy of the default text; throws "invalid item in getDefaultValue".
  String getDefaultValue(const char* name) const;
  // Throws "invalid item in getEditorBoolean" unless a Boolean item.
  bool getEditorBoolean(const char* name) const;
  // Path of the program to run for an external tool: the internal copy for
  // "mkisofs" and "readcd"; else the simulation program when simulation is
  // on and the tool has one; else the internal copy for "cdrdao" and
  // "cdrecord"; else tool + "Path". Throws as getActiveValue.
  String getToolPath(const char* tool) const;
  // Any value of the item at index as text (Object::toString: booleans as
  // true and false).
  String getValueText(int index, Slot slot) const;

  // --- Value transfer between the slots of one item ----------------------

  // Parse text by the item's type (parseBoolean, parseInt, text as is) into
  // the file or editor value. Throws "invalid boolean" / "invalid integer
  // <text>" and leaves the value unchanged then.
  void setFileValue(int index, const char* text);
  void setFileValue(const char* name, const char* text);
  void setEditorValue(int index, const char* text);
  void setEditorValue(const char* name, const char* text);
  // fileValue := editorValue, except for the item "password".
  void commitEditorValue(int index);
  // editorValue := fileValue.
  void resetEditorValue(int index);
  // name "=" file value, booleans as on and off: the line the
  // configuration file is written with.
  String formatLine(int index) const;
  String getStatusText(int index) const;
  void setStatusText(int index, const char* text);

  // --- Configuration files -----------------------------------------------

  // Reads the main file (mainFile true) or the root file into the file
  // values. The main file first clears every item's line and resets its
  // editor value to the file value. A main file that cannot be opened
  // throws "Cannot open the config file " path; a root file that cannot be
  // opened is skipped. Errors in lines are recorded as the problem (first
  // one only), reading goes on.
  // A main file first copies every item's file value into its editor value;
  // restoredDefaults says that restoreFileDefaults has done so already.
  void readFile(const char* path, bool mainFile, bool restoredDefaults = false);
  // readFile on an open stream; path names it in messages. The stream stays
  // open and the caller's.
  void readStream(FILE* stream, const char* path, bool mainFile, bool restoredDefaults = false);
  // Creates the default configuration, greeting and waiting files where
  // they are missing or empty, logs and reads the main file and the root
  // file (configFile + "-root"), then activateFileValues and
  // applyRuntimeSettings. Throws the message of a default file that cannot
  // be created, or "Cannot open the config file " path, before anything is
  // put into effect.
  void readFiles();
  // activeValue := fileValue for every item, then the caches are refreshed,
  // all in one step: readers see the old or the new values, never a mix.
  void activateFileValues();
  // editorValue := fileValue for every item, in one step.
  void resetEditorValues();

  // --- Load and reload -----------------------------------------------------

  // Start-up, in the main thread before any other thread runs: paths (the
  // environment variable "QVLserverConfig", then configFile when not empty),
  // direct settings and items from their defaults, the daemon's user and
  // group (unknown ones fall back to id 0), readFiles, and a new random
  // password when the password file cannot be opened. Throws Exception*
  // (the caller prints "Config::load(): " and the message).
  void load(const char* configFile);
  // Rereads the configuration and checks everything the daemon needs,
  // recording the first failure as the problem of level 100. Never throws.
  // One reload runs at a time (later callers wait for the running one);
  // other threads may read the configuration meanwhile.
  void reload();

  // --- Files beside the configuration ----------------------------------------

  // The first line of the password file up to the first character below 32;
  // null when the file cannot be opened. New String owned by the caller.
  String* getPassword() const;
  // Creates or truncates the password file with mode 0600, writes password,
  // and gives the file to the daemon's user and group. Throws "Cannot write
  // password to " path. The password is never logged.
  void writePassword(const char* password) const;
  // Reads "mime.types" in configDir as the MIME table text (each reload
  // does); skipped when it cannot be read. Any thread.
  void readMimeTypes();
  // The content of "mime.types" as the last reload read it (empty when it
  // could not be read).
  String getMimeTypes() const;
  // Gives "connects" and "log" in logDir to the daemon's user and group.
  // Links are not followed; missing files are skipped.
  void chownLogFiles() const;

  // --- Configuration form (config_form.cc) --------------------------------

  // Applies a submitted form: lines of name "=" value (the configuration
  // file syntax). Item values go into the editor values by the item's type;
  // the typed password must equal the stored one (compared in constant
  // time; no stored password matches nothing); "newPassword" and
  // "newPassword2" change it. Then the editor values are committed, the
  // file is saved and the note "Reload config pending" is set. Throws
  // "Invalid password" or "Do not match" (with the password item's status
  // note set, nothing saved), "invalid boolean" / "invalid integer <v>",
  // and the messages of saveFile and writePassword. Passwords never reach
  // the log. The caller serialises forms (the web server's form lock).
  void applyForm(const char* form);
  // For a form that changes no item (the return of a quarantined writer):
  // the typed password must equal the stored one, as in applyForm; then
  // it becomes the editor value, for the page shown next. Throws "Invalid
  // password" (with the password item's status note set).
  void checkFormPassword(const char* form);
  // The value of field name in a submitted form (applyForm's lines); ""
  // when the form has none.
  static std::string formField(const char* form, const char* name);
  // Writes the file values of the items (except gracetime and password)
  // into configFile, keeping comments, blank lines, other lines and the
  // order of ordinary items; writer speed items move to the end, a writing
  // speed of 0 is dropped. Throws "Cannot open " path / "Cannot write "
  // path.
  void saveFile();
  // The value of a setting that the reader keeps outside the item table
  // and that the form may change (maxCopies, waitForCD, statusPortNo,
  // imageOnTheFly, laser, removeSessions, organization) as the file would
  // write it; false for any other name.
  bool getDirectSettingText(const char* name, std::string* text) const;
  // editorValue := fileValue and an empty status note for every item, in
  // one step (after the answer page of a form was sent).
  void resetEditorValuesAndNotes();
  // Counts the reads of "mime.types": a reader caching a parsed table
  // rebuilds it when the count moved.
  uint64_t getMimeTypesGeneration() const {
    return mimeTypesGeneration_.load(std::memory_order_acquire);
  }

  // --- Text view of the settings and default files -------------------------

  // Appends the settings by sections to out: in HTML (htmlMode) headings
  // "<h2>" title "</h2>" and lines name " = " value "<br>", else the file
  // form name "=" value. Active values; any thread.
  void writeSettings(String* out, bool htmlMode) const;
  // The HTML page of the settings (a whole document). Any thread.
  String configPage() const;
  // Writes a new configFile (mode 0644) with the settings in file form and
  // gives it to the daemon's user and group. Throws "Cannot create
  // configFile " path.
  void createConfigFile() const;
  // The default greeting and waiting texts; throw "Cannot create " path.
  void writeGreeting() const;
  void writeWaitForCD() const;

  // --- Paths ------------------------------------------------------------

  // Sets configDir and configFile (trailing '/' removed) and places the
  // accounts, greeting and waitForCD files in configDir.
  void setPaths(const char* configDir, const char* configFile);
  String getConfigDir() const;
  String getConfigFile() const;
  String getAccountsFile() const;
  String getGreetingFile() const;
  String getWaitForCDFile() const;
  // "password" in configDir.
  String getPasswordFile() const;

  // --- Set-up problem record ---------------------------------------------

  // 0 = none, 1..99 a note, 100 or more: the configuration is unusable.
  int getErrorLevel() const { return errorLevel_.load(std::memory_order_acquire); }
  String getFirstError() const;
  String getFirstErrorHelp() const;
  // The template the recorded message was built from (that of a
  // CheckFailure); an empty key when it was given as plain text.
  ProblemText getFirstErrorText() const;
  // Records message and help when level is above the current level.
  void setProblem(int level, const char* message, const char* help);
  // The same for a message built from a template: firstError is its
  // filled English text.
  void setProblem(int level, const ProblemText& text, const char* help);
  // Level 0, message and help empty.
  void clearProblem();
  // clearProblem when errorLevel is 100 or more or firstError contains
  // "pending" (the editor's note that a reload is due); a lower note stays.
  void clearProblemForReload();

  // --- Caches of active values (refreshed by activateFileValues) ----------

  int getLogLevel() const { return logLevel_.load(std::memory_order_relaxed); }
  bool getSupportForm() const { return supportForm_.load(std::memory_order_relaxed); }
  String getDebugText() const;
  int getMaxMBytesInSpoolDir() const {
    return maxMBytesInSpoolDir_.load(std::memory_order_relaxed);
  }
  int getMaxMBytesPerSession() const {
    return maxMBytesPerSession_.load(std::memory_order_relaxed);
  }
  int getReservedMBytes() const { return reservedMBytes_.load(std::memory_order_relaxed); }

  // --- Direct settings (set only by the file reader) ---------------------

  // Empty when no address is configured.
  String getEMailOnError() const;
  String getGroupName() const;
  gid_t getGid() const;
  String getUserName() const;
  uid_t getUid() const;
  bool getImageOnTheFly() const;
  bool getLaser() const;
  int getMaxCopies() const;
  String getOrganization() const;
  bool getRemoveSessions() const;
  uint16_t getStatusPortNo() const;
  int getWaitForCD() const;

  // --- Results of the tool checks and writer detection -------------------

  // Version texts and the UTF-8 flag of mkisofs; the detected writers.
  // Each record has its own lock (see there).
  ToolVersions& getToolVersions() { return toolVersions_; }
  const ToolVersions& getToolVersions() const { return toolVersions_; }
  WriterList& getWriters() { return writers_; }
  const WriterList& getWriters() const { return writers_; }
  // Whether the installed mkisofs handles UTF-8 (set by its check).
  bool getMkisofsUTF8() const { return toolVersions_.getMkisofsUTF8(); }
  // Whether the installed mkisofs takes "-input-charset" (set by its check).
  bool getMkisofsInputCharset() const { return toolVersions_.getMkisofsInputCharset(); }
  // The highest configured CD-R speed of the detected writers.
  int getMaxSpeed() const { return writers_.maxSpeed(); }

 private:
  // saveFile with the lines of changed settings outside the item table.
  void saveFileWith(const std::vector<SavedItem>& direct);
  static Object* slotOf(ConfigItem* item, Slot slot);
  // Caller holds mutex_ (shared or exclusive).
  int findLocked(const char* name) const;
  ConfigItem* itemLocked(const char* name) const;
  ConfigItem* itemAtLocked(int index) const;
  const String& activeStringLocked(const char* name, const char* accessor) const;
  // Caller holds mutex_ exclusively.
  int addLocked(ConfigItem* item);
  void refreshCachesLocked();
  void deleteItemsLocked();
  // The direct settings to their defaults (load).
  void resetDirectSettings();
  // Before each read of the files: every item's file value (after it was
  // copied to the editor value, as a read of the main file does) and the
  // direct settings other than the daemon's user and group (which only a
  // restart changes) go back to their defaults, so that a setting removed
  // from a file has its default again after the reload.
  void restoreFileDefaults();
  // The direct settings that the files set, to their defaults. Caller
  // holds mutex_ exclusively.
  void resetFileSettingsLocked();
  // Default configuration, greeting and waiting files where missing or
  // empty (readFiles). True when the configuration file was made.
  bool createMissingFiles() const;
  // The daemon's user and group from their names, falling back to id 0.
  void resolveIdentity();
  // Writes a new password of random upper-case letters.
  void createPassword() const;
  // The steps of reload; each throws Exception* (message, help).
  void logItems() const;
  void checkIdentity() const;
  void checkDirectories() const;
  // fileValue := editorValue for every item but password, in one step.
  void commitEditorValues();

  // The steps of reading one line (config_reader.cc).
  void applyLine(const char* name, const char* value, int lineNo, bool mainFile, int levelInEffect);
  bool applyItemLine(const char* name, const char* value, int lineNo);
  void applyOtherName(const char* name, const char* value, bool mainFile, int levelInEffect);
  void raiseLogLevel(int levelInEffect, int atMost, int level);
  void recordFileError(const char* path, int lineNo, const char* name, const char* value,
                       Exception* e);

  mutable std::shared_mutex mutex_;
  // Guarded by mutex_.
  ConfigItem* items_[kMaxItems];
  int itemCount_;
  String configDir_;
  String configFile_;
  String accountsFile_;
  String greetingFile_;
  String waitForCDFile_;
  String debugText_;
  String eMailOnError_;
  String groupName_;
  gid_t gid_;
  String userName_;
  uid_t uid_;
  bool imageOnTheFly_;
  bool laser_;
  int maxCopies_;
  String organization_;
  bool removeSessions_;
  uint16_t statusPortNo_;
  int waitForCD_;
  String mimeTypes_;
  // Bumped after each change of mimeTypes_.
  std::atomic<uint64_t> mimeTypesGeneration_{0};

  // Held by the running reload: one at a time.
  std::mutex reloadLock_;

  // Caches written under mutex_ (exclusive), read without a lock.
  std::atomic<int> logLevel_;
  std::atomic<bool> supportForm_;
  std::atomic<int> maxMBytesInSpoolDir_;
  std::atomic<int> maxMBytesPerSession_;
  std::atomic<int> reservedMBytes_;

  // setProblem with both the template (key empty for none) and the
  // message recorded.
  void setProblem(int level, const ProblemText& text, const char* message, const char* help);
  // clearProblem; the caller holds problemLock_.
  void clearProblemLocked();

  mutable std::mutex problemLock_;
  // Written under problemLock_; errorLevel_ is read without it.
  std::atomic<int> errorLevel_;
  // Guarded by problemLock_.
  String firstError_;
  String firstErrorHelp_;
  ProblemText firstErrorText_;

  // Each with its own lock.
  ToolVersions toolVersions_;
  WriterList writers_;
};

#endif  // QVL_CONFIG_CONFIG_H_
