// SPDX-License-Identifier: GPL-2.0-or-later
// HTTPServer answers the requests of a web connection: it parses each
// request, checks the target, serves a file or page from the document
// directory (one tree per host name when the directory has one), accepts
// the configuration form below "/config/", hands a "QVLP" connection over
// to the command protocol, carries the browser client's command
// connection over WebSocket frames (web/websocket_upgrade.h), and writes one access line per
// answer. HTML and JNLP files go through the page processing (web/page_processing.h);
// "/metrics" and "/health" are answered from the daemon's own figures
// (web/server_figures.h).
//
// A connection carries one request unless the server is made to keep
// connections: then an HTTP/1.1 client that does not ask for "close" keeps
// its connection for further GET and HEAD requests, answered in the order
// they came (pipelined ones too), each within its own head deadline; such
// answers say "HTTP/1.1" and "Connection: keep-alive" (clients that see
// "HTTP/1.0" fall back to it and close). The connection ends after the
// request limit, after kKeepAliveIdleMs without a new request, or when the
// client closes; the last answer, and every answer to an HTTP/1.0 client
// or one that asks for "close", is "HTTP/1.0" with "Connection: close" as
// before. A form post, a WebSocket upgrade and "QVLP" end the keeping.
//
// One HTTPServer per connection, made and destroyed by the connection
// thread, which owns the socket (borrowed here) and closes it afterwards.
// run() throws Exception* for a request that cannot be read; no answer has
// been sent then, and the caller logs the message and closes the
// connection. A file that is not there is answered with 404 (logged at
// level 3 only), a page that cannot be built with 500. Any number of servers run in
// parallel: they share the configuration, the JNLP arguments (under their
// own lock) and the configuration form lock.
//
// The seams (command hand-over, reload request) are set once before
// serving starts, by the daemon or by a test.
#ifndef QVL_WEB_HTTP_SERVER_H_
#define QVL_WEB_HTTP_SERVER_H_

#include "core/string.h"
#include "core/string_buffer.h"
#include "log/print_writer.h"
#include "net/socket.h"
#include "web/http_request.h"
#include "web/http_response.h"

// Runs a command connection on the socket, starting with the bytes of
// preread (the client's first input); a relayed socket's peer and
// transport are the connection's. The default hand-over of "QVLP".
void runCommandConnection(Socket* socket, const char* preread, int length);

class HTTPServer {
 public:
  // Runs the command protocol on socket, starting with the bytes in
  // preread (what the client sent after the word "QVLP").
  using CommandHandOver = void (*)(Socket* socket, const char* preread, int length);
  // Reloads the configuration now or marks the reload pending.
  using ReloadRequest = bool (*)();

  // The most requests one kept connection carries, and the longest
  // silence between two of them (milliseconds).
  static constexpr int kMaxRequestsPerConnection = 1000;
  static constexpr int kKeepAliveIdleMs = 5000;

  // maxRequests: how many requests the connection may carry (1: one, with
  // "Connection: close").
  explicit HTTPServer(Socket* socket, int maxRequests = 1);
  ~HTTPServer() = default;
  HTTPServer(const HTTPServer&) = delete;
  HTTPServer& operator=(const HTTPServer&) = delete;

  // Serves the connection's requests until it is not kept any more. A
  // request that cannot be read throws; the end of input before a further
  // request is the quiet end of a kept connection.
  void run();
  // Resolves, builds and sends the answer to a GET or HEAD request or to
  // a configuration post, and writes the access line. afterPost: a form
  // was accepted; configMode: configuration markers on a page outside
  // "/config/" (both for the page processing). May rewrite the request's
  // target. A missing file gets 404, a page that cannot be prepared 500.
  void serve(HTTPRequest* request, PrintWriter* writer, bool afterPost, bool configMode);
  // The access line of the answer, at level 1.
  void logAccess(const HTTPRequest& request, const HTTPResponse& response);

  // Replaces every occurrence of pattern in text, left to right, going on
  // after each inserted replacement. Traces "HTTPServer::replace".
  static void replace(StringBuffer* text, const char* pattern, const char* replacement);
  // Replaces the "<i18n>" elements of page by their translations for the
  // accepted languages (see translatePage in web/page_processing.h).
  static void translate(const AcceptLanguage& acceptLanguage, StringBuffer* page);

  // The seams; null puts the default back (the command connection of the
  // daemon, requestReload).
  static void setCommandHandOver(CommandHandOver handOver);
  static void setReloadRequest(ReloadRequest reload);
  // How long a form body may take to arrive (milliseconds); <= 0 puts the
  // default back.
  static void setFormBodyTimeoutMs(int ms);
  // How long a kept connection may be silent between requests
  // (milliseconds); <= 0 puts kKeepAliveIdleMs back.
  static void setKeepAliveIdleMs(int ms);
  // The page of a document root that has neither an index page nor a
  // status page: the daemon's name and version.
  static String* plainStatusPage();

 private:
  // Reads and serves one request; true when the connection is kept for
  // another. mayKeep: the request limit allows another.
  bool serveRequest(PrintWriter* writer, bool mayKeep);
  // Whether request lets its connection be kept: an HTTP/1.1 GET or HEAD
  // without a body and without "Connection: close".
  static bool asksToKeep(const HTTPRequest& request);
  // The browser client's command connection (web/websocket_upgrade.h):
  // the refusal, or the upgrade's answer and the command connection over
  // the frames until it ends.
  void serveWebSocket(const HTTPRequest& request, PrintWriter* writer);
  // serve without the answer to a failure: throws Exception* when the
  // file or page cannot be prepared (nothing has been sent then).
  void answerFromFiles(HTTPRequest* request, PrintWriter* writer, bool afterPost, bool configMode);
  // The configuration post below "/config/": body, form, reload, answer.
  void postConfig(HTTPRequest* request, PrintWriter* writer);
  // The reload seam in effect.
  static ReloadRequest reloadRequest();
  // Answers "/metrics" and "/health"; false for any other target.
  bool answerMonitoring(const HTTPRequest& request, PrintWriter* writer);
  // Sends a prepared response, the head alone for a HEAD request, and
  // writes the access line; write failures are logged at level 2.
  void answerHeadOrWhole(const HTTPRequest& request, PrintWriter* writer, HTTPResponse* response);
  // Sends a prepared response whole and writes the access line.
  void answer(const HTTPRequest& request, PrintWriter* writer, HTTPResponse* response);
  // The directory that holds the pages for the request's host.
  String documentRoot(const HTTPRequest& request) const;
  // The text of an HTML or JNLP file in the best language the request
  // accepts, a new String owned by the caller; null when there is none.
  static String* loadPage(const HTTPRequest& request, const String& path);
  // Runs the page processing on text. Throws Exception* when the page
  // cannot be built (a fragment that cannot be read).
  void processPageText(HTTPRequest* request, const String& root, const String& path, bool jnlp,
                       int refreshInterval, bool afterPost, bool configMode, String* text);

  Socket* socket_;  // borrowed
  const int maxRequests_;
  // The answer to the request being served says "keep-alive"; cleared
  // when the connection cannot be kept after all (a write failed).
  bool keepAlive_ = false;
  // The connection went to the command protocol (directly or over
  // WebSocket frames).
  bool handedOver_ = false;
};

#endif  // QVL_WEB_HTTP_SERVER_H_
