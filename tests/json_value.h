// SPDX-License-Identifier: GPL-2.0-or-later
// A parsed JSON value, enough for the messages of the browser's developer
// protocol: objects keep their members in order, numbers are doubles,
// strings are UTF-8. A missing member or element reads as a null value, so
// that lookups chain without checks.
#ifndef QVL_TESTS_JSON_VALUE_H_
#define QVL_TESTS_JSON_VALUE_H_

#include <string>
#include <utility>
#include <vector>

namespace daemon_test {

class JsonValue {
 public:
  enum class Type { kNull, kBoolean, kNumber, kString, kArray, kObject };

  // Parses text; a null value when it is no complete JSON text.
  static JsonValue parse(const std::string& text);

  Type type() const { return type_; }
  bool isNull() const { return type_ == Type::kNull; }
  // The string, or "" for any other type.
  const std::string& str() const { return text_; }
  double number() const { return number_; }
  bool boolean() const { return boolean_; }
  const std::vector<JsonValue>& elements() const { return elements_; }
  const std::vector<std::pair<std::string, JsonValue>>& members() const { return members_; }

  // The member named key, or a null value.
  const JsonValue& operator[](const std::string& key) const;
  // The value written back as compact JSON text.
  std::string text() const;

 private:
  class Parser;

  Type type_ = Type::kNull;
  bool boolean_ = false;
  double number_ = 0;
  std::string text_;
  std::vector<JsonValue> elements_;
  std::vector<std::pair<std::string, JsonValue>> members_;
};

// s as a JSON string, quotes included.
std::string jsonQuoted(const std::string& s);

}  // namespace daemon_test

#endif  // QVL_TESTS_JSON_VALUE_H_
