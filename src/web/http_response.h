// SPDX-License-Identifier: GPL-2.0-or-later
// HTTPResponse is one answer to a browser: a status with its reason
// phrase, prepared header lines (Location, Content-Length, Content-Type),
// and a body text or an open file, written to the connection through a
// PrintWriter. An answer has the status line "HTTP/1.0" and carries
// "Connection: close", unless the server keeps the connection for another
// request: then "HTTP/1.1" and "Connection: keep-alive".
//
// One response is owned by the serving thread. It can be moved (the new
// owner takes over the open file) but not copied. The file's content type
// comes from a fixed table of page types and otherwise from the MIME
// lookup installed with setMimeLookup, which may be called from any
// thread.
#ifndef QVL_WEB_HTTP_RESPONSE_H_
#define QVL_WEB_HTTP_RESPONSE_H_

#include <cstdio>
#include <string>

#include "core/string.h"
#include "log/print_writer.h"

class HTTPResponse {
 public:
  // Content type of a file name from the MIME table; returns a new String
  // owned by the caller. Must be callable from any thread.
  using MimeLookup = String* (*)(const char* fileName);

  // Status 200 "OK", no header lines, empty body, no file.
  HTTPResponse();
  HTTPResponse(HTTPResponse&& other) noexcept;
  HTTPResponse& operator=(HTTPResponse&& other) noexcept;
  HTTPResponse(const HTTPResponse&) = delete;
  HTTPResponse& operator=(const HTTPResponse&) = delete;
  // Closes the file.
  ~HTTPResponse();

  // New responses owned by the caller, each with the error page as its
  // HTML body: 301 with a Location header, 404, 501, 503 (the server
  // cannot take the request now). url must not hold a CR or LF (it
  // becomes a header line).
  static HTTPResponse* redirect(const char* url);
  static HTTPResponse* notFound();
  static HTTPResponse* notImplemented();
  // 403: a form post from a page of another site.
  static HTTPResponse* forbidden();
  static HTTPResponse* unavailable();
  // 500: the page could not be prepared.
  static HTTPResponse* internalError();
  // 429: a peer that already has its share of waiting requests.
  static HTTPResponse* tooManyRequests();

  // The lookup setFile uses for types outside its own table (null: every
  // such file is "application/octet-stream"). The configuration installs
  // its table lookup once at start.
  static void setMimeLookup(MimeLookup lookup);

  // Stores the code; 200, 301, 403, 404, 429, 500, 501 and 503 also set the
  // reason "OK", "Moved Permanently", "Forbidden", "Not Found", "Too Many
  // Requests", "Internal Server Error", "Not Implemented" and "Service
  // Unavailable", and 400 and 426 "Bad Request" and "Upgrade Required".
  // Any other code keeps the reason it had.
  void setStatus(int code);
  void setLocation(const char* url);
  // One more header line, after the Location line. name and value must
  // not hold a CR or LF.
  void addHeaderLine(const char* name, const char* value);
  // Takes text (a temporary or any heap String; it is deleted) as the body
  // with its length and type header lines.
  void setBody(String* text, const char* type);
  // Opens path for reading and holds it instead of any earlier file, with
  // the length from stat (0 when stat fails) and the type from the end of
  // the file name: ".html", ".css", ".jar", ".jnlp", ".properties" by a
  // fixed table, another extension by the MIME lookup, none "text/plain".
  // Throws Exception* "Cannot open " + path; the response is then left as
  // it was.
  void setFile(const char* path);

  // Whether the head says the connection stays open for another request
  // ("HTTP/1.1", "Connection: keep-alive") instead of "HTTP/1.0" and
  // "Connection: close" (the default).
  void setKeepAlive(bool keepAlive) { keepAlive_ = keepAlive; }
  bool keepsAlive() const { return keepAlive_; }

  // The HTML error page for the status and reason: a new temporary that
  // the caller releases (String::free) or passes on. Changes nothing.
  String* errorPage() const;

  // Writes the status line and header lines with the empty line after
  // them. May throw Exception* "timeout" from the writer.
  void writeHeader(PrintWriter* writer);
  // Writes the head, the body and the file, and records the bytes of body
  // and file written in bytesSent (also when "timeout" is thrown).
  void send(PrintWriter* writer);

  int getStatus() const { return status_; }
  const String& getReason() const { return reason_; }
  const String& getLocationLine() const { return locationLine_; }
  const String& getLengthLine() const { return lengthLine_; }
  const String& getTypeLine() const { return typeLine_; }
  const String& getBody() const { return body_; }
  bool hasFile() const { return file_ != nullptr; }
  // Body and file bytes written by the last send; 0 for a head only.
  long long getBytesSent() const { return bytesSent_; }

  // How long send waits for a peer that accepts no file data
  // (milliseconds); the writer's own time-out by default.
  void setFileWriteTimeout(int ms) { fileWriteTimeoutMs_ = ms; }

  // Files up to this size (bytes) are read whole and leave with the head
  // in one write; larger ones go with sendfile.
  static constexpr long long kInlineFileBytes = 64 * 1024;

 private:
  void closeFile();
  // The status line and header lines with the empty line: a temporary.
  String* headText() const;
  // The held file's content into *data when it is a small regular file;
  // false for any other (nothing read then).
  bool readSmallFile(std::string* data) const;

  int status_;
  String reason_;
  String locationLine_;
  String extraLines_;
  String lengthLine_;
  String typeLine_;
  String body_;
  FILE* file_;  // owned
  long long bytesSent_;
  int fileWriteTimeoutMs_;
  long long fileSize_ = -1;  // of the held file, from stat; -1: not a regular file
  bool keepAlive_ = false;
};

#endif  // QVL_WEB_HTTP_RESPONSE_H_
