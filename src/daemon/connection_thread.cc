#include "daemon/connection_thread.h"

#include "core/exception.h"
#include "log/log.h"
#include "log/print_writer.h"
#include "protocol/server_pro.h"
#include "web/http_request.h"
#include "web/http_response.h"

QVLserver::QVLserver(Socket* socket, int browserWaitMs)
    : socket_(socket), browserWaitMs_(browserWaitMs) {}

QVLserver::~QVLserver() { delete socket_; }

void QVLserver::run() {
  try {
    if (socket_->getInputStream()->available(browserWaitMs_)) {
      serveBrowser(socket_);
    } else {
      serveCommandClient(socket_, nullptr, 0);
    }
  } catch (Exception* e) {
    Log::get().write(1, EMPTY.append("Exception: ")->append(e->getMessage()));
    delete e;
  } catch (const char* text) {
    Log::get().write(1, EMPTY.append("Catched: ")->append(text));
  }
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
  InputStream* in = socket->getInputStream();
  HTTPRequest request(in);
  if (request.isMethod("QVLP")) {
    // Everything the client sent after the method word belongs to the
    // command protocol, the rest of the line included.
    std::string preread(in->bufferedData(), static_cast<size_t>(in->buffered()));
    in->skip(in->buffered());
    serveCommandClient(socket, preread.data(), static_cast<int>(preread.size()));
    return;
  }
  // The web server proper comes with the page serving; until then every
  // request is answered as not implemented.
  std::unique_ptr<HTTPResponse> response(HTTPResponse::notImplemented());
  PrintWriter out(socket->getFd());
  response->send(&out);
}
