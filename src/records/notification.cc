// SPDX-License-Identifier: GPL-2.0-or-later
#include "records/notification.h"

#include <cstdio>
#include <memory>

#include "config/config.h"
#include "core/env.h"
#include "core/exception.h"
#include "core/utf8.h"
#include "log/log.h"
#include "protocol/server.h"
#include "protocol/timestamp_text.h"
#include "records/notifier.h"
#include "writers/writer_state.h"

namespace {

void appendEscape(std::string& out, unsigned code) {
  char escape[8];
  snprintf(escape, sizeof escape, "\\u%04x", code);
  out += escape;
}

// "YYYY-MM-DDThh:mm:ssZ" in quotes, or null for an unknown time.
std::string utcText(time_t t) {
  if (t <= 0) return "null";
  struct tm utc;
  if (gmtime_r(&t, &utc) == nullptr) return "null";
  char text[32];
  strftime(text, sizeof text, "\"%Y-%m-%dT%H:%M:%SZ\"", &utc);
  return text;
}

void field(std::string& json, const char* name, const std::string& value) {
  if (json.size() > 1) json += ',';
  json += jsonString(name) + ":" + value;
}

bool wanted(const char* result, const JobNotice& notice) {
  return !notice.url.empty() || (!notice.mailProgram.empty() && std::string(result) == "OK");
}

}  // namespace

std::string jsonString(const char* text) {
  std::string out = "\"";
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  size_t size = std::char_traits<char>::length(text);
  for (size_t i = 0; i < size;) {
    unsigned char c = s[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      appendEscape(out, c);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      unsigned code = 0;
      size_t length = utf8Sequence(s + i, size - i, &code);
      if (length == 0) {
        appendEscape(out, c);  // a Latin-1 byte
      } else if (code == 0x2028 || code == 0x2029) {
        appendEscape(out, code);  // line ends to a script reading the text
        i += length;
        continue;
      } else {
        out.append(text + i, length);
        i += length;
        continue;
      }
    }
    i++;
  }
  return out + "\"";
}

std::string jobNoticeJSON(const JobNotice& notice) {
  std::string json = "{";
  field(json, "event", jsonString(notice.event.c_str()));
  field(json, "user", jsonString(notice.user.c_str()));
  field(json, "peer", jsonString(notice.peer.c_str()));
  field(json, "type", jsonString(notice.type.c_str()));
  field(json, "result", jsonString(notice.result.c_str()));
  field(json, "success", notice.succeeded() ? "true" : "false");
  field(json, "volume", jsonString(notice.volume.c_str()));
  field(json, "medium", jsonString(notice.medium.c_str()));
  field(json, "writer", std::to_string(notice.writer));
  field(json, "writtenBytes", std::to_string(notice.writtenBytes));
  field(json, "capacityBytes", std::to_string(notice.capacityBytes));
  field(json, "sessionStart", utcText(notice.sessionStart));
  field(json, "jobStart", utcText(notice.jobStart));
  field(json, "writeStart", utcText(notice.writeStart));
  field(json, "end", utcText(notice.end));
  if (notice.event == "writerQuarantined") {
    field(json, "writerName", jsonString(notice.writerName.c_str()));
    field(json, "failuresInRow", std::to_string(notice.failuresInRow));
  }
  return json + "}";
}

std::string quarantineMailText(const JobNotice& notice) {
  std::string text = "writer " + std::to_string(notice.writer + 1) + " (" + notice.writerName +
                     ") is quarantined after " + std::to_string(notice.failuresInRow) +
                     " failures in a row: " + notice.result;
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < ' ' || c == 127) c = ' ';
  }
  return text + "\n";
}

std::string jobMailText(time_t connectionStart, const char* user, const char* jobType,
                        const char* result) {
  char stamp[kTimestampTextSize];
  std::string text = timestampText(connectionStart, stamp);
  text += std::string(" ") + user + " " + jobType + " " + result;
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < ' ' || c == 127) c = ' ';
  }
  return text + "\n";
}

void notifyJobEnd(Server& connection, int writerIndex, const char* jobType, const char* result,
                  long long writtenBytes) {
  try {
    Config* config = Config::get();
    JobNotice notice;
    notice.url = String(config->getActiveValue("notifyURL")).cstr();
    if (config->getActiveBoolean("eMailOnSuccess")) {
      notice.mailProgram = String(config->getActiveValue("mailPath")).cstr();
    }
    if (!wanted(result, notice)) return;
    const WriterState& writer = writerStates()[writerIndex];
    const DiscInfo& disc = writer.disc;
    std::unique_ptr<String> medium(disc.mediumType.get());
    notice.user = connection.getUserID().cstr();
    notice.peer = connection.getPeerName().cstr();
    notice.type = jobType;
    notice.result = result;
    notice.volume = connection.getOptions().volumeID.cstr();
    notice.medium = medium->cstr();
    notice.writer = writerIndex;
    notice.writtenBytes = writtenBytes;
    notice.capacityBytes = static_cast<long long>(disc.blocksTotal.load()) * disc.sectorSize.load();
    notice.connectionStart = connection.getStartTime();
    notice.sessionStart = connection.getSessionStart();
    notice.jobStart = connection.getJobStart();
    notice.writeStart = writer.startTime.load();
    notice.end = Env::get()->now();
    JobNotifier::get().submit(notice);
  } catch (Exception* e) {
    Log::get().write(1, EMPTY.append("notify: ")->append(e->getMessage()));
    delete e;
  }
}
