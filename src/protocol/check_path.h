// SPDX-License-Identifier: GPL-2.0-or-later
// checkPath guards the paths a client names (files of a session, a boot
// image, the export directory): no component may lead out of the tree it
// is looked up in. Stateless; any thread.
#ifndef QVL_PROTOCOL_CHECK_PATH_H_
#define QVL_PROTOCOL_CHECK_PATH_H_

// Throws Exception* "file name contains /../" when a component of path
// (the text between slashes) is exactly "..". Names with two dots inside
// a longer component, such as a..b, pass.
void checkPath(const char* path);

#endif  // QVL_PROTOCOL_CHECK_PATH_H_
