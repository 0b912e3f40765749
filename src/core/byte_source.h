// SPDX-License-Identifier: GPL-2.0-or-later
// ByteSource is anything uploaded bytes are read from: the client's
// command stream (the data that follows an upload command) or a file on
// the server (a linked track). One thread uses an object.
#ifndef QVL_CORE_BYTE_SOURCE_H_
#define QVL_CORE_BYTE_SOURCE_H_

class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads up to n bytes, waiting for at least one. Returns the count, 0 at
  // the end of input, -1 on an error.
  virtual int read(char* data, int n) = 0;
};

#endif  // QVL_CORE_BYTE_SOURCE_H_
