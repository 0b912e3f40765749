// SPDX-License-Identifier: GPL-2.0-or-later
// One JSON object on one line, built field by field: the event lines of
// "--json". Texts from the daemon are escaped (control characters as
// \uXXXX, bytes that are not UTF-8 as U+FFFD), so every line parses.
#pragma once

#include <string>
#include <string_view>

namespace qvl::client {

class JsonObject {
 public:
  JsonObject& add(std::string_view key, std::string_view text);
  JsonObject& add(std::string_view key, const char* text) {
    return add(key, std::string_view(text));
  }
  JsonObject& add(std::string_view key, long long number);
  JsonObject& add(std::string_view key, int number) {
    return add(key, static_cast<long long>(number));
  }
  JsonObject& add(std::string_view key, double number);
  JsonObject& add(std::string_view key, bool value);
  // Adds a ready JSON value (an array or object) as it is.
  JsonObject& addRaw(std::string_view key, std::string_view json);

  // "{...}" without a line end.
  std::string text() const { return body_ + "}"; }

 private:
  void key(std::string_view k);
  std::string body_ = "{";
};

// text as a JSON string with its quotes.
std::string jsonString(std::string_view text);

}  // namespace qvl::client
