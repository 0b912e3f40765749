// SPDX-License-Identifier: GPL-2.0-or-later
// errnoText turns an error number into its text, the one place where the
// daemon does so. The text lives in a per-thread buffer until the next call
// on the same thread.
#ifndef QVL_CORE_ERRNO_TEXT_H_
#define QVL_CORE_ERRNO_TEXT_H_

const char* errnoText(int err);

#endif  // QVL_CORE_ERRNO_TEXT_H_
