// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/string.h"

#include <strings.h>

#include <atomic>
#include <cstring>

#include "core/log_sink.h"

// Implements a text object that passes its work down to a StringBuffer made on first need, and
// routes log messages to one process-wide sink. A null buffer_ is a valid state meaning empty
// text, so readers handle it before delegating. Appends first ask target() where to write, which
// keeps the sentinel unchanged; callers must go on with the returned pointer, as it may be a new
// object. Misuse reports are built with the same append chains and leave through writeLog.
constinit String EMPTY;

namespace {

// Release store and acquire load pair up, so a thread that sees the pointer also sees what was
// written to the sink before setLog. Replacing the pointer does not delete the previous sink.
std::atomic<LogSink*> g_log{nullptr};

const char kNullText[] = "<null>";

void report(String* text) { writeLog(1, text); }

}  // namespace

void writeLog(int level, String* text) { writeLog(level, LogPriority::kByLevel, text); }

void writeLog(int level, LogPriority priority, String* text) {
  LogSink* log = g_log.load(std::memory_order_acquire);
  if (log != nullptr) {
    log->writeAs(level, priority, text);
  } else {
    // With no sink registered nobody else takes the message, so it is deleted here; text must
    // therefore be a heap object the caller gives up.
    delete text;
  }
}

void String::setLog(LogSink* log) { g_log.store(log, std::memory_order_release); }

LogSink* String::getLog() { return g_log.load(std::memory_order_acquire); }

String::String(const String& other)
    : buffer_(other.buffer_ == nullptr ? new StringBuffer(0, 16)
                                       : new StringBuffer(*other.buffer_)),
      tmp_(false),
      magic_(kMagic) {}

String::String(const char* s)
    : buffer_(new StringBuffer(s == nullptr ? kNullText : s)), tmp_(false), magic_(kMagic) {}

String::String(const StringBuffer& b) : buffer_(new StringBuffer(b)), tmp_(false), magic_(kMagic) {}

String::String(StringBuffer* b) : buffer_(b), tmp_(false), magic_(kMagic) {}

String::String(String* temporary) : buffer_(temporary->buffer_), tmp_(false), magic_(kMagic) {
  // Without this the temporary's destructor would delete the buffer now owned here.
  temporary->buffer_ = nullptr;
  delete temporary;
}

String::~String() {
  if (magic_ != kMagic) {
    report(EMPTY.append("tried to free invalid String"));
    return;
  }
  delete buffer_;
  // Volatile stores: the compiler may otherwise drop writes to an object
  // whose lifetime ends here, and the cleared marker is the whole point.
  *const_cast<StringBuffer* volatile*>(&buffer_) = nullptr;
  *const_cast<volatile uint32_t*>(&magic_) = 0;
}

bool String::instanceOf(const char* className) const {
  return strcmp(className, "String") == 0 || Object::instanceOf(className);
}

String* String::toString() const { return new String(*this); }

bool String::isEmptySentinel() const { return this == &EMPTY; }

StringBuffer* String::buffer() {
  if (buffer_ == nullptr) buffer_ = new StringBuffer(0, 16);
  return buffer_;
}

StringBuffer* String::getBuffer() { return buffer(); }

String* String::target() {
  // Identity decides, not length: an ordinary String that happens to be empty is extended in
  // place.
  if (!isEmptySentinel()) return this;
  String* t = new String();
  t->tmp_ = true;
  return t;
}

int String::charAt(int index) const {
  if (buffer_ == nullptr) {
    StringBuffer empty(0, 1);
    return empty.charAt(index);  // throws the bounds message
  }
  return buffer_->charAt(index);
}

String* String::assign(const String& other) {
  // Needed because the remove below would erase the source before it is copied.
  if (&other == this) return this;
  StringBuffer* b = buffer();
  b->remove(0, b->length());
  b->append(other.cstr(), other.length());
  return this;
}

String* String::assign(const char* s) {
  if (s == nullptr) s = kNullText;
  StringBuffer* b = buffer();
  b->remove(0, b->length());
  b->append(s, static_cast<int>(strlen(s)));
  return this;
}

String* String::take(String* temporary) {
  // The old buffer moves into the temporary and dies with it; tmp_ of this object stays as it was.
  StringBuffer* mine = buffer_;
  buffer_ = temporary->buffer_;
  temporary->buffer_ = mine;
  delete temporary;
  return this;
}

String* String::append(const char* s) {
  if (s == nullptr) s = kNullText;
  return append(s, static_cast<int>(strlen(s)));
}

String* String::append(const char* s, int count) {
  String* t = target();
  t->buffer()->append(s, count);
  return t;
}

String* String::append(char c) { return append(&c, 1); }

String* String::append(int value) { return append(static_cast<long long>(value)); }

String* String::append(long long value) {
  String* t = target();
  StringBuffer* b = t->buffer();
  b->insert(b->length(), value);
  return t;
}

String* String::append(const String* s) {
  if (s == nullptr) return append(kNullText);
  // Copy first: s may be this very object.
  if (s == this && !isEmptySentinel()) {
    // Appending may reallocate and free the array that cstr() points into, so the bytes come from
    // a separate copy: "ab" becomes "abab".
    String copy(*s);
    return append(copy.cstr(), copy.length());
  }
  return append(s->cstr(), s->length());
}

bool String::equals(const char* s) const {
  return buffer_ == nullptr ? *s == '\0' : buffer_->equals(s);
}

bool String::equals(const String* s) const {
  // Lengths are compared first, which bounds the memcmp and lets embedded NULs count as ordinary
  // characters.
  return s != nullptr && s->length() == length() &&
         memcmp(s->cstr(), cstr(), static_cast<size_t>(length())) == 0;
}

bool String::equalsIgnoreCase(const char* s) const {
  return buffer_ == nullptr ? *s == '\0' : buffer_->equalsIgnoreCase(s);
}

bool String::startsWith(const char* s) const {
  return buffer_ == nullptr ? *s == '\0' : buffer_->startsWith(s);
}

bool String::endsWith(const char* s) const {
  return buffer_ == nullptr ? *s == '\0' : buffer_->endsWith(s);
}

int String::compareTo(const char* s) const { return strcasecmp(cstr(), s); }

int String::indexOf(const char* s, int from) const {
  // StringBuffer also answers -1 for an empty buffer, even when s is empty.
  if (buffer_ == nullptr) return -1;
  return buffer_->indexOf(s, from);
}

int String::lastIndexOf(const char* s) const {
  if (buffer_ == nullptr) return *s == '\0' ? 0 : -1;
  return buffer_->lastIndexOf(s);
}

String* String::substring(int begin, int end) const {
  if (buffer_ == nullptr) {
    // Length 0 leaves (0, 0) as the one valid range; other bounds throw.
    StringBuffer empty(0, 1);
    return new String(empty.substring(begin, end));
  }
  return new String(buffer_->substring(begin, end));
}

String* String::replace(char oldChar, char newChar) const {
  String* result = new String(*this);
  StringBuffer* b = result->buffer();
  for (int i = 0; i < b->length(); i++) {
    // charAt returns a sign-extended int, so it is cast back to char to match oldChar for bytes
    // from 0x80 up.
    if (static_cast<char>(b->charAt(i)) == oldChar) b->setCharAt(i, newChar);
  }
  return result;
}

String* String::toLowerCase() const {
  if (buffer_ == nullptr) return new String();
  return new String(buffer_->toLowerCase());
}

String* String::valueOf(int value) { return valueOf(static_cast<long long>(value)); }

String* String::valueOf(long long value) {
  // The longest value, -9223372036854775808, takes 20 characters, so a capacity of 32 never has to
  // grow.
  StringBuffer* b = new StringBuffer(32, 16);
  b->insert(0, value);
  return new String(b);
}

void String::free(String* s) {
  if (s == nullptr) return;
  if (s->tmp_) {
    delete s;
    return;
  }
  report(EMPTY.append("String::free: non-tmp string:")->append(" <")->append(s)->append(">"));
}
