// BurnOptions is the connection's record of the disc to make. The option
// commands fill it, the engine reads it while a job runs, and the job
// steering words change a few fields during a job. This holds the fields
// the connection and the dispatcher use themselves; the option commands
// add theirs beside them.
//
// Owned by its connection and used by the connection's thread only.
#ifndef QVL_PROTOCOL_BURN_OPTIONS_H_
#define QVL_PROTOCOL_BURN_OPTIONS_H_

#include "core/string.h"

class BurnOptions {
 public:
  // Keys and the volume identifier keep at most this many characters.
  static constexpr int kMaxKeyLength = 32;

  BurnOptions() { reset(); }
  BurnOptions(const BurnOptions&) = delete;
  BurnOptions& operator=(const BurnOptions&) = delete;

  // Every field to its default except protocolVersion and infFiles.
  void reset();

  // Stores the first kMaxKeyLength characters of text into field.
  static void assignCut(String& field, const char* text);

  int protocolVersion = 1;  // set by setProtocol; decides the argument encoding
  int infFiles = 0;         // track information files were uploaded
  String acceptKey;         // a medium protected with this key may be written
  int burnOffline = 0;      // the job goes on without the client
  String medium;            // "" means CD-R
  int rejectEmptyCD = 0;
  int rejectWithoutUserID = 0;
  String writeProtection;  // key written onto the new session
};

#endif  // QVL_PROTOCOL_BURN_OPTIONS_H_
