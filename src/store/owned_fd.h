// SPDX-License-Identifier: GPL-2.0-or-later
// OwnedFd now lives in core, where the network layer reaches it too.
#ifndef QVL_STORE_OWNED_FD_H_
#define QVL_STORE_OWNED_FD_H_

#include "core/owned_fd.h"

#endif  // QVL_STORE_OWNED_FD_H_
