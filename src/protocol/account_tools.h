// SPDX-License-Identifier: GPL-2.0-or-later
// The two account tools, QVLpasswd and QVLuseradd: the program runs one of
// them instead of the daemon when the name it was started under ends with
// the tool's name. They work on the accounts file at its built-in path,
// without the daemon, and return the process exit status (0 success or
// --help, 1 usage error or failure). Each asks for the password twice and
// changes nothing when the two differ; an ID the tool cannot work on
// (already there for QVLuseradd, missing for QVLpasswd) is refused before
// the password is asked. Main thread only.
#ifndef QVL_PROTOCOL_ACCOUNT_TOOLS_H_
#define QVL_PROTOCOL_ACCOUNT_TOOLS_H_

// QVLpasswd <userid>: changes the account's password.
int runPasswordTool(int argc, char** argv);
// QVLuseradd <userid>: adds an account with an empty e-mail address.
int runAddUserTool(int argc, char** argv);

#endif  // QVL_PROTOCOL_ACCOUNT_TOOLS_H_
