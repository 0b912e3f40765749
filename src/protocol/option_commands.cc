// The burn option commands of the command protocol. The protocol version
// comes first: it decides how every later argument is decoded.
#include <cstdlib>
#include <cstring>

#include "core/exception.h"
#include "protocol/server.h"

namespace {

// An optional '-' and at least one decimal digit, nothing else.
bool isNumber(const char* text) {
  if (*text == '-') text++;
  if (*text == '\0') return false;
  for (; *text != '\0'; text++) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}

}  // namespace

void Server::cmdSetProtocol(Command& command) {
  if (!isNumber(command.argument(1))) command.wrongArguments();
  options_.protocolVersion = atoi(command.argument(1));
  if (options_.protocolVersion > 1) {
    showCdrecord_ = 1;
    showMkisofs_ = 1;
  }
  sendOK();
}
