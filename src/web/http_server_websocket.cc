// SPDX-License-Identifier: GPL-2.0-or-later
// The HTTP server's part of the browser connection: the upgrade's answer,
// then the command connection carried over the frames until it ends.
#include <memory>
#include <string>

#include "core/exception.h"
#include "log/log.h"
#include "net/websocket_handshake.h"
#include "net/websocket_relay.h"
#include "protocol/server_pro.h"
#include "web/http_server.h"
#include "web/websocket_upgrade.h"

namespace {

// The command connection on the relay's end, under the browser's address
// and with its transport.
void relayedCommandConnection(int fd, const char* peerName, bool encrypted) {
  {
    ServerPro server(fd);
    server.setPeerName(peerName);
    server.setEncrypted(encrypted);
    server.run();
  }
  Log::get().print(5, "~ServerPro()");
}

}  // namespace

void HTTPServer::serveWebSocket(const HTTPRequest& request, PrintWriter* writer) {
  int refusal = checkWebSocketUpgrade(request);
  if (refusal != 0) {
    HTTPResponse response;
    response.setStatus(refusal);
    if (refusal == 426) {
      response.addHeaderLine("Sec-WebSocket-Version", std::to_string(websocket::kVersion).c_str());
    }
    response.setBody(response.errorPage(), "text/html");
    answer(request, writer, &response);
    return;
  }
  std::string head = webSocketAnswer(request);
  HTTPResponse switched;
  switched.setStatus(101);
  try {
    writer->write(head.c_str());
  } catch (Exception* e) {
    Log::get().write(2, EMPTY.append(e->getMessage()));
    delete e;
    logAccess(request, switched);
    return;
  }
  logAccess(request, switched);
  // What the client sent after its head already belongs to the frames.
  InputStream* in = socket_->getInputStream();
  int buffered = in->buffered();
  WebSocketRelay relay(socket_->getFd(), in->bufferedData(), static_cast<size_t>(buffered));
  in->skip(buffered);
  relayedCommandConnection(relay.commandFd(), socket_->getPeerName().cstr(),
                           socket_->isEncrypted());
  relay.finish();
  Log::get().write(
      3, EMPTY.append("HTTPServer::serveWebSocket: closed with code ")->append(relay.closeCode()));
}
