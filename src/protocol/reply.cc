// SPDX-License-Identifier: GPL-2.0-or-later
// The reply primitives: every line is formatted into one buffer, cut at its
// first LF and written with one bounded write.
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/exception.h"
#include "log/log.h"
#include "protocol/server.h"

namespace {

// Formats into text (Server::kReplyTextSize bytes) and cuts at the first LF.
void formatText(char* text, const char* format, va_list args) __attribute__((format(printf, 2, 0)));
void formatText(char* text, const char* format, va_list args) {
  vsnprintf(text, Server::kReplyTextSize, format, args);
  char* lf = strchr(text, '\n');
  if (lf != nullptr) *lf = '\0';
}

}  // namespace

void Server::sendOK() { sendFinal("OK", ""); }

void Server::sendOK(const char* format, ...) {
  char text[kReplyTextSize];
  va_list args;
  va_start(args, format);
  formatText(text, format, args);
  va_end(args);
  sendFinal("OK", text);
}

void Server::sendERR(const char* format, ...) {
  char text[kReplyTextSize];
  va_list args;
  va_start(args, format);
  formatText(text, format, args);
  va_end(args);
  sendFinal("ERR", text);
}

void Server::sendERRText(const char* text) { sendERR("%s", text); }

void Server::sendLine(const char* tag, const char* format, ...) {
  if (!mayWriteFromThisThread() || offline_.load() != 0) return;
  char text[kReplyTextSize];
  va_list args;
  va_start(args, format);
  formatText(text, format, args);
  va_end(args);
  writeLine(tag, "", text);
}

void Server::sendJobLine(const char* tag, const char* text) {
  if (offline_.load() != 0) return;
  // Cut like a formatted line.
  char line[kReplyTextSize];
  snprintf(line, sizeof line, "%s", text);
  char* lf = strchr(line, '\n');
  if (lf != nullptr) *lf = '\0';
  writeLine(tag, "", line);
}

void Server::sendNumbered(int code, int logLevel, const char* format, ...) {
  char text[kReplyTextSize];
  va_list args;
  va_start(args, format);
  formatText(text, format, args);
  va_end(args);
  sendNumberedText(code, logLevel, text);
}

void Server::sendNumberedText(int code, int logLevel, const char* text) {
  // Cut as formatText cuts; a text that needs no cut is used in place.
  size_t length = strnlen(text, kReplyTextSize - 1);
  const char* lf = static_cast<const char*>(memchr(text, '\n', length));
  if (lf != nullptr) length = static_cast<size_t>(lf - text);
  char cut[kReplyTextSize];
  if (text[length] != '\0') {
    memcpy(cut, text, length);
    cut[length] = '\0';
    text = cut;
  }
  if (logLevel < 10) Log::get().write(logLevel, EMPTY.append(code)->append(" ")->append(text));
  if (!mayWriteFromThisThread() || offline_.load() != 0) return;
  char codeText[16];
  *std::to_chars(codeText, codeText + sizeof codeText - 1, code).ptr = '\0';
  char prefix[32] = "";
  if (options_.protocolVersion >= 5 && writerIndex_ >= 0) {
    snprintf(prefix, sizeof prefix, "W%d ", writerIndex_);
  }
  writeLine(codeText, prefix, text);
}

void Server::sendFinal(const char* tag, const char* text, bool thenOffline) {
  int owed = openCommands_.load();
  do {
    if (owed <= 0) {
      Log::get().printf3("error: openCommands = %d", owed);
      return;
    }
  } while (!openCommands_.compare_exchange_weak(owed, owed - 1));
  if (offline_.load() != 0) return;
  writeLine(tag, "", text, thenOffline);
}

void Server::writeLine(const char* tag, const char* prefix, const char* text, bool thenOffline) {
  if (out_ == nullptr || lost_.load()) {
    if (thenOffline) offline_ = 1;
    return;
  }
  size_t tagLength = strlen(tag);
  size_t prefixLength = strlen(prefix);
  size_t textLength = strlen(text);
  char line[kReplyTextSize + 64];
  if (tagLength + prefixLength > 48) return;  // our own tags are short
  memcpy(line, tag, tagLength);
  line[tagLength] = ' ';
  memcpy(line + tagLength + 1, prefix, prefixLength);
  memcpy(line + tagLength + 1 + prefixLength, text, textLength);
  size_t n = tagLength + 1 + prefixLength + textLength;
  line[n++] = '\n';
  std::lock_guard<std::mutex> lock(writeMutex_);
  // Checked again under the lock: a line that went offline before this
  // one is the last the client gets.
  if (offline_.load() != 0) return;
  if (thenOffline) offline_ = 1;
  try {
    out_->write(line, 0, static_cast<int>(n));
  } catch (Exception* e) {
    giveUp("Server::writeLine", e->getMessage());
    delete e;
  }
}
