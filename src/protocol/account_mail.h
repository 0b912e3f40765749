// SPDX-License-Identifier: GPL-2.0-or-later
// The mails the daemon sends through the system's mail program (the new
// account's password, the administrator's error mail) and the random
// password of a new account. Callable from any thread.
#ifndef QVL_PROTOCOL_ACCOUNT_MAIL_H_
#define QVL_PROTOCOL_ACCOUNT_MAIL_H_

#include "core/string.h"

// A new String of 8 upper-case letters A to Z from the system's secure
// random source (caller owns it). Throws Exception* when the source fails.
String* randomPassword();

// Whether eMail may be handed to the mail program as a recipient: not
// empty, no blank or control character (one address, one line) and no
// leading "-", which the program would take for an option.
bool isMailableAddress(const char* eMail);

// Whether eMail is exactly one address of the form local@domain, so that
// one request mails one recipient: the local part of letters, digits and
// "._+=-" (not beginning with "-" or ".", no ".." and not ending with
// "."), the domain of labels of letters, digits and "-" (neither first nor
// last) joined by single dots. Lists, comments, quoted or routed forms and
// names of pipes or files are not addresses here.
bool isSingleAddress(const char* eMail);

// Mails text to eMail with the subject: the program mailProgram is started
// without a shell with "-s", the subject, "--" (the end of the options, so
// that no address is read as one) and the address as separate arguments;
// text reaches only its standard input. Returns true when the
// program exits 0. The wait is bounded: a program silent for a minute is
// given up (and killed).
bool sendMail(const char* mailProgram, const char* subject, const char* eMail, const char* text);

// Mails "User: <user>, Password: <password>" to eMail with the subject
// "Quorvel Account" through sendMail; the text
// reaches only its standard input. Returns true when the program exits 0.
// The password is written nowhere else. The wait is bounded.
bool mailPassword(const char* mailProgram, const char* eMail, const char* user,
                  const char* password);

#endif  // QVL_PROTOCOL_ACCOUNT_MAIL_H_
