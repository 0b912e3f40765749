// SPDX-License-Identifier: GPL-2.0-or-later
// libFuzzer target: any bytes as the input of a connection, parsed as a
// request head. A parse either succeeds with a consistent request or
// throws the daemon's Exception*; nothing else may happen.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/exception.h"
#include "net/input_stream.h"
#include "web/http_request.h"

namespace {

void check(bool condition) {
  if (!condition) abort();
}

void checkLanguages(const AcceptLanguage& list) {
  check(list.getCount() >= 0 && list.getCount() <= AcceptLanguage::kMaxEntries);
  for (int i = 0; i < list.getCount(); i++) {
    const AcceptLanguage::Entry& e = list.getEntry(i);
    check(e.language[0] >= 'a' && e.language[0] <= 'z' && e.language[1] >= 'a' &&
          e.language[1] <= 'z');
    check(strcmp(e.country, "  ") == 0 || (e.country[0] >= 'A' && e.country[0] <= 'Z' &&
                                           e.country[1] >= 'A' && e.country[1] <= 'Z'));
    check(e.quality >= 0 && e.quality <= 100);
    check(i == 0 || list.getEntry(i - 1).quality >= e.quality);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A memory file stands in for the socket: it never blocks and ends
  // where the input ends.
  int fd = memfd_create("request", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  lseek(fd, 0, SEEK_SET);
  {
    InputStream in(fd, 4096);
    try {
      HTTPRequest request(&in);
      HTTPRequest copy(request);
      check(copy.getUri().equals(&request.getUri()));
      checkLanguages(copy.getAcceptLanguage());
      check(request.getHost().length() <= 1024);
    } catch (Exception* e) {
      check(e->message.length() > 0);
      delete e;
    }
  }
  close(fd);
  return 0;
}
