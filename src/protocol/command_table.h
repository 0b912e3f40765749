// SPDX-License-Identifier: GPL-2.0-or-later
// The command table's row type and the parsed command line that a handler
// receives. The table itself (one row per command: name, argument rule,
// what it needs, handler) is in command_table.cc; a later command is added
// there as one row, with its handler declared as a member of Server and
// defined in the file of its subsystem.
//
// The dispatcher checks a row's needs first, then the argument count, and
// then calls the handler, which parses its arguments itself and calls
// Command::wrongArguments for one that does not parse. A handler owes one
// final reply (sendOK / sendERR, or an exception whose message becomes the
// ERR text).
//
// A Command lives on the dispatcher's stack for one command and belongs to
// the connection's thread; its words point into the connection's line
// buffer, except words that the dispatcher replaced (owned by the Command).
#ifndef QVL_PROTOCOL_COMMAND_TABLE_H_
#define QVL_PROTOCOL_COMMAND_TABLE_H_

#include "core/string.h"
#include "protocol/argument_codec.h"

class Server;
struct Command;

// What a command needs before it may run.
enum class Needs {
  kNothing,
  kLogin,    // else ERR "Not logged in."
  kSession,  // else ERR "no open session"
};

using CommandHandler = void (Server::*)(Command& command);

struct CommandRow {
  const char* name;  // case-sensitive
  int minArguments;
  int maxArguments;
  // ERR text for an argument count outside min..max or an argument that
  // does not parse; "%s" in it stands for the command name. Null: the
  // command takes whatever it is given.
  const char* wrongArguments;
  Needs needs;
  CommandHandler handler;
};

struct Command {
  Command() = default;
  ~Command();
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  const char* name() const { return word[0]; }
  int argumentCount() const { return words - 1; }
  // Argument i, counted from 1; "" beyond the last one.
  const char* argument(int i) const { return i < words ? word[i] : ""; }
  // Puts text (taken over) in place of word i (which must exist).
  void replaceWord(int i, String* text);
  // Throws Exception* with the table's text for wrong arguments of this
  // command ("error in command" when the row gives none).
  [[noreturn]] void wrongArguments() const;

  int words = 0;
  const char* word[kMaxCommandWords] = {};
  const CommandRow* row = nullptr;

 private:
  String* owned_[kMaxCommandWords] = {};
};

#endif  // QVL_PROTOCOL_COMMAND_TABLE_H_
