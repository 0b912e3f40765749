// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/string_buffer.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "core/exception.h"
#include "core/log_sink.h"
#include "core/string.h"

namespace {

// Leak detector: every new hundred of simultaneously live buffers is
// reported once.
std::atomic<long long> g_created{0};
// Relaxed ordering is enough for these counters, since no other data is published through them.
// This one rises in countConstruction and falls in the destructor.
std::atomic<int> g_existing{0};
// The live count that must be exceeded for the next report. It only grows, by 100 each time, so
// falling back and climbing again to an old level reports nothing.
std::atomic<int> g_report_at{100};

char* allocate(int capacity) {
  char* p = static_cast<char*>(malloc(static_cast<size_t>(capacity) + 1));
  if (p == nullptr) abort();  // memory exhaustion is not handled
  p[0] = '\0';
  return p;
}

// Writes the decimal digits of a non-negative magnitude into out (reading
// order) and returns their count.
int formatMagnitude(unsigned long long v, char* out) {
  char rev[24];
  int n = 0;
  // A do loop, so that 0 still yields one digit. For 120, rev collects '0', '2', '1' and the copy
  // below turns it round.
  do {
    rev[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (int i = 0; i < n; i++) out[i] = rev[n - 1 - i];
  return n;
}

}  // namespace

void StringBuffer::countConstruction() {
  long long created = g_created.fetch_add(1, std::memory_order_relaxed) + 1;
  int existing = g_existing.fetch_add(1, std::memory_order_relaxed) + 1;
  int reportAt = g_report_at.load(std::memory_order_relaxed);
  // With 101 live buffers and a threshold of 100, the exchange sets 200; of several threads
  // arriving with the same threshold just one wins and reports. The threshold must rise before the
  // message is built: EMPTY.append makes a StringBuffer and so re-enters this function, where 102
  // is then below 200.
  if (existing > reportAt &&
      g_report_at.compare_exchange_strong(reportAt, reportAt + 100, std::memory_order_relaxed)) {
    LogSink* log = String::getLog();
    if (log != nullptr) {
      // Statistics for a developer chasing a leak, not for the log of
      // every day.
      log->write(5, EMPTY.append("StringBuffer: no = ")
                        ->append(created)
                        ->append(" existing = ")
                        ->append(existing));
    }
  }
}

// Sets the fields without freeing an earlier array, so it is for constructors only. The increment
// must be at least 1 because ensureCapacity divides by it.
void StringBuffer::init(int capacity, int increment) {
  if (capacity < 0) capacity = 0;
  data_ = allocate(capacity);
  length_ = 0;
  capacity_ = capacity;
  increment_ = increment < 1 ? 1 : increment;
}

StringBuffer::StringBuffer(int capacity, int increment) {
  init(capacity, increment);
  countConstruction();
}

StringBuffer::StringBuffer(const StringBuffer& other) {
  init(other.capacity_, other.increment_);
  memcpy(data_, other.data_, static_cast<size_t>(other.length_) + 1);
  length_ = other.length_;
  countConstruction();
}

StringBuffer::StringBuffer(const char* s) {
  int n = static_cast<int>(strlen(s));
  init(n, 16);
  memcpy(data_, s, static_cast<size_t>(n) + 1);
  length_ = n;
  countConstruction();
}

StringBuffer::StringBuffer(String* s, bool release) {
  int n = s == nullptr ? 0 : s->length();
  init(n, 16);
  if (n > 0) memcpy(data_, s->cstr(), static_cast<size_t>(n));
  data_[n] = '\0';
  length_ = n;
  // Comes after the copy, since s->cstr() points into s. A plain delete is used, so s need not be
  // marked temporary.
  if (release && s != nullptr) delete s;
  countConstruction();
}

StringBuffer::StringBuffer(StringBuffer* other) {
  data_ = other->data_;
  length_ = other->length_;
  capacity_ = other->capacity_;
  increment_ = other->increment_;
  // other needs an array of its own again, or its destructor would free the adopted one.
  other->data_ = allocate(0);
  other->length_ = 0;
  other->capacity_ = 0;
  delete other;
  countConstruction();
}

StringBuffer::~StringBuffer() {
  ::free(data_);
  g_existing.fetch_sub(1, std::memory_order_relaxed);
}

StringBuffer* StringBuffer::take(StringBuffer* other) {
  char* old = data_;
  data_ = other->data_;
  length_ = other->length_;
  capacity_ = other->capacity_;
  increment_ = other->increment_;
  // other's destructor frees this buffer's former array, so other must be a different object from
  // this one.
  other->data_ = old;
  delete other;
  return this;
}

int StringBuffer::charAt(int index) const {
  if (index < 0 || index >= length_) {
    throw new Exception(EMPTY.append("StringBuffer::charAt:")
                            ->append(" index = ")
                            ->append(index)
                            ->append(", len = ")
                            ->append(length_));
  }
  // The explicit signed char gives the same result where plain char is unsigned: byte 0xFF reads
  // as -1.
  return static_cast<signed char>(data_[index]);
}

void StringBuffer::setCharAt(int index, char c) {
  if (index < 0 || index >= length_) {
    throw new Exception(EMPTY.append("StringBuffer::setCharAt:")
                            ->append(" index = ")
                            ->append(index)
                            ->append(", len = ")
                            ->append(length_));
  }
  data_[index] = c;
}

StringBuffer* StringBuffer::substring(int begin, int end) const {
  if (begin < 0 || end > length_ || begin > end) {
    throw new Exception(EMPTY.append("StringBuffer::substring:")
                            ->append(" beginIndex = ")
                            ->append(begin)
                            ->append(", endIndex = ")
                            ->append(end)
                            ->append(", len = ")
                            ->append(length_));
  }
  StringBuffer* result = new StringBuffer(end - begin, 16);
  result->append(data_ + begin, end - begin);
  return result;
}

void StringBuffer::ensureCapacity(int extra) {
  // The shortfall is rounded up to whole increments. With capacity 19, length 4, extra 40 and
  // increment 16, free is 15, steps is (40 - 15 + 15) / 16 = 2 and the new capacity is 19 + 32 =
  // 51. The 64-bit arithmetic lets the limit test see a sum too large for int.
  int free = capacity_ - length_;
  if (free >= extra) return;
  // The same result as adding increment until it fits, in one step.
  long long steps = (static_cast<long long>(extra) - free + increment_ - 1) / increment_;
  long long newCapacity = capacity_ + steps * increment_;
  if (newCapacity > 0x7ffffffeLL) abort();  // beyond any text the daemon makes
  char* p = allocate(static_cast<int>(newCapacity));
  memcpy(p, data_, static_cast<size_t>(length_) + 1);
  ::free(data_);
  data_ = p;
  capacity_ = static_cast<int>(newCapacity);
}

StringBuffer* StringBuffer::insert(int index, const char* s, int offset, int count) {
  if (count <= 0) return this;
  ensureCapacity(count);
  // Opens a gap by moving the tail with its NUL; the ranges may overlap, hence memmove. Inserting
  // "bc" at 1 in "ad" shifts two bytes, 'd' and the NUL, from 1 to 3.
  memmove(data_ + index + count, data_ + index, static_cast<size_t>(length_ - index) + 1);
  memcpy(data_ + index, s + offset, static_cast<size_t>(count));
  length_ += count;
  return this;
}

StringBuffer* StringBuffer::append(const char* s, int count) {
  if (count <= 0) return this;
  ensureCapacity(count);
  memcpy(data_ + length_, s, static_cast<size_t>(count));
  length_ += count;
  data_[length_] = '\0';
  return this;
}

StringBuffer* StringBuffer::insert(int index, const char* s) {
  return insert(index, s, 0, static_cast<int>(strlen(s)));
}

StringBuffer* StringBuffer::insert(int index, char c) { return insert(index, &c, 0, 1); }

StringBuffer* StringBuffer::insert(int index, int value) {
  return insert(index, static_cast<long long>(value));
}

StringBuffer* StringBuffer::insert(int index, long long value) {
  char text[24];
  int n = 0;
  unsigned long long magnitude = static_cast<unsigned long long>(value);
  if (value < 0) {
    text[n++] = '-';
    // Unsigned subtraction wraps instead of overflowing, so even -9223372036854775808 gets its
    // magnitude.
    magnitude = 0 - magnitude;
  }
  n += formatMagnitude(magnitude, text + n);
  return insert(index, text, 0, n);
}

// An out-of-range start is ignored, and so is an end inside the text that is not after start. The
// capacity stays, so a cleared buffer can be refilled up to that size without a new allocation.
void StringBuffer::remove(int start, int end) {
  if (start < 0 || start > length_) return;
  if (end >= length_) {
    length_ = start;
  } else if (end > start) {
    memmove(data_ + start, data_ + end, static_cast<size_t>(length_ - end));
    length_ -= end - start;
  }
  data_[length_] = '\0';
}

bool StringBuffer::equals(const char* s) const {
  size_t n = strlen(s);
  return n == static_cast<size_t>(length_) && memcmp(data_, s, n) == 0;
}

bool StringBuffer::equalsIgnoreCase(const char* s) const {
  size_t n = strlen(s);
  if (n != static_cast<size_t>(length_)) return false;
  for (size_t i = 0; i < n; i++) {
    // tolower is defined for unsigned char values and EOF, so bytes from 0x80 up must not reach it
    // as negatives.
    if (tolower(static_cast<unsigned char>(data_[i])) != tolower(static_cast<unsigned char>(s[i])))
      return false;
  }
  return true;
}

bool StringBuffer::startsWith(const char* s) const {
  size_t n = strlen(s);
  return n <= static_cast<size_t>(length_) && memcmp(data_, s, n) == 0;
}

bool StringBuffer::endsWith(const char* s) const {
  size_t n = strlen(s);
  return n <= static_cast<size_t>(length_) && memcmp(data_ + length_ - n, s, n) == 0;
}

int StringBuffer::indexOf(const char* s, int from) const {
  int n = static_cast<int>(strlen(s));
  if (from < 0) from = 0;
  // An empty s is found at from itself while from lies inside the text: in "abab", 3 gives 3 but 4
  // gives -1.
  if (n == 0) return from < length_ ? from : -1;
  // Also catches an s longer than the text, as length_ - n is then negative.
  if (from > length_ - n) return -1;
  // The C library's search: pages are searched for dozens of markers.
  const void* at =
      memmem(data_ + from, static_cast<size_t>(length_ - from), s, static_cast<size_t>(n));
  return at == nullptr ? -1 : static_cast<int>(static_cast<const char*>(at) - data_);
}

int StringBuffer::lastIndexOf(const char* s) const {
  int n = static_cast<int>(strlen(s));
  // The last possible start is tried first, so the first match is the rightmost. An s longer than
  // the text makes i negative and skips the loop; an empty s matches at length_.
  for (int i = length_ - n; i >= 0; i--) {
    if (memcmp(data_ + i, s, static_cast<size_t>(n)) == 0) return i;
  }
  return -1;
}

StringBuffer* StringBuffer::toLowerCase() const {
  StringBuffer* result = new StringBuffer(length_, 16);
  result->append(data_, length_);
  for (int i = 0; i < length_; i++) {
    result->data_[i] = static_cast<char>(tolower(static_cast<unsigned char>(data_[i])));
  }
  return result;
}

long long StringBuffer::created() { return g_created.load(std::memory_order_relaxed); }

int StringBuffer::existing() { return g_existing.load(std::memory_order_relaxed); }
