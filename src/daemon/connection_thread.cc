// SPDX-License-Identifier: GPL-2.0-or-later
#include "daemon/connection_thread.h"

#include <memory>

#include "core/exception.h"
#include "log/log.h"
#include "log/log_escape.h"
#include "protocol/server_pro.h"
#include "web/http_server.h"

void serveConnection(Socket* socket) {
  std::unique_ptr<Socket> owned(socket);
  try {
    if (socket->getInputStream()->available(kBrowserWaitMs)) {
      serveBrowser(socket);
    } else {
      serveCommandClient(socket, nullptr, 0);
    }
  } catch (Exception* e) {
    // Messages quote what the peer sent (a target, a header value).
    Log::get().write(1, appendForLog(EMPTY.append("Exception: "), e->getMessage()));
    delete e;
  } catch (const char* text) {
    Log::get().write(1, appendForLog(EMPTY.append("Catched: "), text));
  }
  owned.reset();
  Log::get().trace("threads", "terminated");
}

void serveCommandClient(Socket* socket, const char* preread, int prereadLength) {
  {
    ServerPro server(socket->getFd(), preread, prereadLength);
    server.run();
  }
  Log::get().print(5, "~ServerPro()");
}

void serveBrowser(Socket* socket) {
  HTTPServer server(socket, HTTPServer::kMaxRequestsPerConnection);
  server.run();
}
