// SPDX-License-Identifier: GPL-2.0-or-later
#include "web/status_json.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

#include "config/config.h"
#include "config/writer_list.h"
#include "core/env.h"
#include "core/utf8.h"
#include "writers/writer_queues.h"
#include "writers/writer_state.h"

// Builds the JSON text by plain concatenation. statusJson goes through the configured writers by
// index and joins three sources that share it: the writer list, the state slots and the queues;
// their texts pass through jsonString, which adds the quotes itself. The list is a copy, but the
// states are live, so figures of one answer can stem from slightly different moments. Nothing is
// changed and nothing is kept between calls.
std::string jsonString(const std::string& text) {
  std::string out = "\"";
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = bytes[i];
    if (c >= 0x80) {
      unsigned code = 0;
      // A length of 0 turns this one byte into U+FFFD and moves on by one, so the text after a bad
      // byte is kept: "bad \xff byte \xc3" gets two replacements.
      size_t n = utf8Sequence(bytes + i, text.size() - i, &code);
      if (n == 0) {
        out += "\\ufffd";
        i++;
      } else {
        out.append(text, i, n);
        i += n;
      }
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f || c == '<' || c == '>' || c == '&') {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
    i++;
  }
  return out + "\"";
}

std::string statusJson() {
  Config* config = Config::get();
  bool showUsers = config->getActiveBoolean("showUsers");
  std::vector<WriterInfo> writers = config->getWriters().all();
  std::shared_ptr<WriterQueues> queues = WriterQueues::get();
  time_t now = Env::get()->now();
  WriterState* states = writerStates();
  std::string out = "{\"writers\":[";
  for (size_t i = 0; i < writers.size() && i < static_cast<size_t>(kMaxWriters); i++) {
    const WriterState& w = states[i];
    // Loaded once, so the state word, the optional members and the waiting count of one writer
    // agree even when a job changes the state meanwhile.
    int state = w.state.load();
    if (i > 0) out += ",";
    out += "{\"number\":" + std::to_string(i + 1);
    out += ",\"description\":" + jsonString(writers[i].description.cstr());
    out += ",\"media\":" + jsonString(writers[i].mediaList.cstr());
    out += ",\"state\":" + jsonString(writerStateWord(state));
    if (state >= WriterState::kBlanking && state <= WriterState::kReading) {
      out += ",\"percent\":" + std::to_string(w.percent.load());
    }
    if (state == WriterState::kReserved) {
      // Can be negative once the reservation has run out; the next line then shows 0.
      long long left = static_cast<long long>(w.reservationEnd.load() - now);
      out += ",\"secondsLeft\":" + std::to_string(left > 0 ? left : 0);
      if (showUsers) {
        std::unique_ptr<String> user(w.reservedBy.get());
        if (user->length() > 0) out += ",\"reservedBy\":" + jsonString(user->cstr());
      }
    }
    // The job that holds a busy writer stays at the head of its queue.
    int queued =
        static_cast<int>(i) < queues->numOfQueues() ? queues->waiting(static_cast<int>(i)) : 0;
    // With two jobs queued a free writer shows 2 and a busy one 1. The test for 0 keeps a busy
    // writer with an empty queue from showing -1.
    int waiting = state == WriterState::kFree || queued == 0 ? queued : queued - 1;
    out += ",\"waiting\":" + std::to_string(waiting) + "}";
  }
  return out + "]}\n";
}
