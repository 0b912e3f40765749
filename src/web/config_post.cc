// SPDX-License-Identifier: GPL-2.0-or-later
// The configuration post of HTTPServer: a form sent to a "/config/"
// address is applied to the configuration and answered with the page it
// was sent to.
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "config/config.h"
#include "core/exception.h"
#include "core/html_text.h"
#include "log/log.h"
#include "log/log_escape.h"
#include "net/socket_address.h"
#include "web/form_body.h"
#include "web/health_tables.h"
#include "web/http_response.h"
#include "web/http_server.h"
#include "web/peer_throttle.h"
#include "web/server_name.h"
#include "writers/writer_health.h"

namespace {

// Held while a form is applied, the configuration reloaded and the answer
// page built and sent: two forms never interleave.
std::mutex configPostLock;

std::atomic<int> g_formBodyTimeoutMs{kFormBodyTimeoutMs};

// Puts every editor value back to the file value and empties the notes,
// however the post ends, so the next editor page starts from the stored
// configuration and no typed password stays behind.
class EditorReset {
 public:
  EditorReset() = default;
  ~EditorReset() { Config::get()->resetEditorValuesAndNotes(); }
  EditorReset(const EditorReset&) = delete;
  EditorReset& operator=(const EditorReset&) = delete;
};

// Whether the form comes from a page of this server: the browser named no
// sending page, or the page's host is the host the request was sent to.
bool sameSite(const HTTPRequest& request) {
  const String& origin = request.getOriginHost();
  return origin.length() == 0 || origin.equalsIgnoreCase(request.getHost().cstr());
}

// The form of the writers page that returns a quarantined writer (device
// address id): the password as for every form, then the writer back in
// the queues. The password item's note tells the outcome. Caller holds
// configPostLock.
void returnWriter(const std::string& form, const std::string& id, PeerThrottle& throttle,
                  const std::string& peer) {
  Config* config = Config::get();
  Log& log = Log::get();
  try {
    config->checkFormPassword(form.c_str());
  } catch (Exception* e) {
    if (strcmp(e->getMessage(), "Invalid password") == 0) throttle.failed(peer);
    log.write(5, appendForLog(EMPTY.append("HTTPServer::run(): "), e->getMessage()));
    delete e;
    return;
  }
  throttle.succeeded(peer);
  bool returned = WriterHealth::get().release(id);
  log.write(returned ? 1 : 3,
            appendForLog(EMPTY.append(returned ? "returned to the queues by the administrator: "
                                               : "not quarantined, nothing returned: "),
                         id.c_str()));
  config->setStatusText(config->getIndex("password"),
                        returned
                            ? "<font color=\"#008000\"><i18n>health.returned</i18n></font>"
                            : "<font color=\"#FF0000\"><i18n>health.notQuarantined</i18n></font>");
}

// The refusal of a configuration post that requireTLS keeps off plain
// connections: 403 with the advice and the same page over TLS.
HTTPResponse* tlsRequired(const HTTPRequest& request, int fd) {
  HTTPResponse* response = HTTPResponse::forbidden();
  int port = static_cast<uint16_t>(Config::get()->getActiveInt("portNo"));
  std::string target = htmlEscaped(("https://" + serverNameFor(request.getHost().cstr(), fd) + ":" +
                                    std::to_string(port) + request.getUri().cstr())
                                       .c_str());
  response->setBody(EMPTY.append("<html>\n<head><title>TLS required</title></head>\n")
                        ->append("<body><h1>Error 403: TLS required</h1>\n<p>")
                        ->append(kUseTlsMessage)
                        ->append(": <a href=\"")
                        ->append(target.c_str())
                        ->append("\">")
                        ->append(target.c_str())
                        ->append("</a></p></body>\n</html>\n"),
                    "text/html");
  return response;
}

}  // namespace

void HTTPServer::setFormBodyTimeoutMs(int ms) {
  g_formBodyTimeoutMs.store(ms > 0 ? ms : kFormBodyTimeoutMs);
}

void HTTPServer::postConfig(HTTPRequest* request, PrintWriter* writer) {
  Log& log = Log::get();
  log.write(2, appendForLog(EMPTY.append("POST "), request->getUri()));
  if (!sameSite(*request)) {
    // A page of another site cannot make the administrator's browser
    // change the configuration.
    log.write(5, appendForLog(EMPTY.append("HTTPServer::run(): form from another site refused: "),
                              request->getOriginHost()));
    std::unique_ptr<HTTPResponse> response(HTTPResponse::forbidden());
    answer(*request, writer, response.get());
    return;
  }
  if (!socket_->isEncrypted() && Config::get()->getActiveBoolean("requireTLS") &&
      !isLoopbackAddress(socket_->getPeerName().cstr())) {
    // The administration password travels only encrypted.
    log.write(3, EMPTY.append("HTTPServer::run(): form refused: TLS required"));
    std::unique_ptr<HTTPResponse> response(tlsRequired(*request, socket_->getFd()));
    answer(*request, writer, response.get());
    return;
  }
  // The body arrives before the form lock is taken: a client that sends
  // it slowly holds up nobody else's post.
  std::string form = decodeForm(
      readFormBody(socket_->getInputStream(), request->getContentLength(), g_formBodyTimeoutMs));
  // A peer that sent wrong passwords waits before the form lock, so that
  // other peers' posts go on meanwhile; only a few posts wait.
  std::string peer(socket_->getPeerName().cstr());
  PeerThrottle& throttle = PeerThrottle::get();
  PeerThrottle::Turn turn = throttle.waitTurn(peer, [this] { return socket_->peerHasClosed(); });
  if (turn == PeerThrottle::Turn::kGone) {
    log.write(3, EMPTY.append("HTTPServer::run(): client gone while its form waited"));
    return;
  }
  if (turn != PeerThrottle::Turn::kGo) {
    log.write(3, EMPTY.append(turn == PeerThrottle::Turn::kBusy
                                  ? "HTTPServer::run(): form refused: the peer's posts wait already"
                                  : "HTTPServer::run(): form refused: too many posts wait"));
    std::unique_ptr<HTTPResponse> response(turn == PeerThrottle::Turn::kBusy
                                               ? HTTPResponse::tooManyRequests()
                                               : HTTPResponse::unavailable());
    answer(*request, writer, response.get());
    return;
  }
  std::lock_guard<std::mutex> lock(configPostLock);
  Config* config = Config::get();
  EditorReset reset;
  std::string returned = Config::formField(form.c_str(), kReturnWriterField);
  if (!returned.empty()) {
    returnWriter(form, returned, throttle, peer);
    serve(request, writer, false, false);
    return;
  }
  bool afterPost = false;
  bool configMode = false;
  bool support = request->getUri().indexOf("/support.html") >= 0;
  try {
    config->applyForm(form.c_str());
    afterPost = true;
    throttle.succeeded(peer);
  } catch (Exception* e) {
    // Only a wrong administration password counts as a guess.
    if (strcmp(e->getMessage(), "Invalid password") == 0) throttle.failed(peer);
    log.write(5, appendForLog(EMPTY.append("HTTPServer::run(): "), e->getMessage()));
    delete e;
    if (support) {
      request->setUri("/support.html");
      configMode = true;
    }
  }
  if (afterPost) {
    if (support) {
      // The administrator acknowledges a reported note; an unusable
      // configuration is only cleared by a reload that succeeds.
      if (config->getErrorLevel() < 100) config->clearProblem();
    } else {
      // The reload resets the editor values; the page shown next carries
      // the password typed in the form.
      int index = config->getIndex("password");
      String typed(config->getValueText(index, Config::Slot::kEditor));
      reloadRequest()();
      config->setEditorValue("password", typed.cstr());
    }
    config->setStatusText(config->getIndex("password"), "<font color=\"#008000\">OK</font>");
  }
  serve(request, writer, afterPost, configMode);
}
