// SPDX-License-Identifier: GPL-2.0-or-later
#include "core/string.h"

#include <gtest/gtest.h>

#include <memory>
#include <new>

#include "core/exception.h"
#include "core/test_log_sink.h"

namespace {

// Exercises String through its public methods, with a log sink capturing the misuse reports. This
// helper copies the message and then deletes the caught exception, so a handler that uses it need
// only compare text. Ownership runs through the cases: temporaries made by appends on EMPTY end in
// String::free, take, an adopting constructor or an exception, while derived Strings are deleted
// like ordinary objects.
std::string messageOf(Exception* e) {
  std::string m = e->getMessage();
  delete e;
  return m;
}

TEST(StringTest, AppendOnEmptyMakesOneTemporaryAndLeavesEmptyAlone) {
  String* t = EMPTY.append("Connection ");
  ASSERT_NE(t, &EMPTY);
  EXPECT_TRUE(t->isTemporary());
  // In-place appends return the same pointer, so t is the one object to free at the end.
  EXPECT_EQ(t->append(7), t);
  EXPECT_EQ(t->append(" accepted"), t);
  EXPECT_STREQ(t->cstr(), "Connection 7 accepted");
  EXPECT_EQ(EMPTY.length(), 0);
  EXPECT_STREQ(EMPTY.cstr(), "");
  String::free(t);
}

TEST(StringTest, AppendsIntegersExactly) {
  struct Case {
    long long value;
    const char* text;
  } cases[] = {{-120, "-120"},
               {0, "0"},
               {7, "7"},
               {5000000000LL, "5000000000"},
               {-9223372036854775807LL - 1, "-9223372036854775808"}};
  for (const Case& c : cases) {
    // The constructor consumes the temporary, leaving one object for the unique_ptr to delete.
    std::unique_ptr<String> s(new String(EMPTY.append(c.value)));
    EXPECT_STREQ(s->cstr(), c.text);
  }
  String s("x");
  // The cast picks the const char* overload; a bare nullptr would be ambiguous with const String*.
  s.append(-120)->append('c')->append(static_cast<const char*>(nullptr));
  EXPECT_STREQ(s.cstr(), "x-120c<null>");
}

TEST(StringTest, NullTextAndSelfAppend) {
  String n(static_cast<const char*>(nullptr));
  EXPECT_STREQ(n.cstr(), "<null>");
  String s("ab");
  // Source and destination share one buffer here, so this passes only if append copies before it
  // grows.
  s.append(&s);
  EXPECT_STREQ(s.cstr(), "abab");
}

TEST(StringTest, FreeDeletesTemporariesAndReportsOthers) {
  TestLogSink log;
  String::free(EMPTY.append("gone"));
  String::free(nullptr);
  String kept("kept");
  // kept lives on the stack and is not marked temporary, so free must leave it alone and produce
  // the one report checked below.
  String::free(&kept);
  EXPECT_STREQ(kept.cstr(), "kept");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "1 String::free: non-tmp string: <kept>");
}

// Destroys a String twice on purpose: the second call is the misuse the
// marker exists to catch, so the sanitizer's own check is off here.
__attribute__((no_sanitize("vptr"))) void destroyTwice(String* s) {
  s->String::~String();
  s->String::~String();
}

TEST(StringTest, DestroyingADeadStringIsReportedNotRepeated) {
  TestLogSink log;
  // Raw storage keeps the memory valid after the first destructor call and prevents a further
  // automatic destruction at the end of the scope.
  alignas(String) unsigned char storage[sizeof(String)];
  String* s = new (storage) String("abc");
  destroyTwice(s);  // the marker is gone on the second call: only reported
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "1 tried to free invalid String");
}

TEST(StringTest, SubstringAndCharAtBounds) {
  String abc("abc");
  std::unique_ptr<String> empty(abc.substring(2, 2));
  EXPECT_EQ(empty->length(), 0);
  std::unique_ptr<String> bc(abc.substring(1));
  EXPECT_STREQ(bc->cstr(), "bc");
  try {
    delete abc.substring(3, 2);
    FAIL();
  } catch (Exception* e) {
    EXPECT_EQ(messageOf(e), "StringBuffer::substring: beginIndex = 3, endIndex = 2, len = 3");
  }
  try {
    delete abc.substring(0, 4);
    FAIL();
  } catch (Exception* e) {
    EXPECT_EQ(messageOf(e), "StringBuffer::substring: beginIndex = 0, endIndex = 4, len = 3");
  }
  try {
    abc.charAt(-1);
    FAIL();
  } catch (Exception* e) {
    EXPECT_EQ(messageOf(e), "StringBuffer::charAt: index = -1, len = 3");
  }
  try {
    // A default String has no buffer yet, which takes charAt's separate path; the message must
    // still say len = 0.
    String().charAt(0);
    FAIL();
  } catch (Exception* e) {
    EXPECT_EQ(messageOf(e), "StringBuffer::charAt: index = 0, len = 0");
  }
}

TEST(StringTest, CharactersAreSignExtendedBytes) {
  // The literal is split because a hex escape swallows all hex digits that follow, and 'A' is one.
  String s(
      "\xff"
      "A");
  EXPECT_EQ(s.charAt(0), -1);
  EXPECT_EQ(s.charAt(1), 'A');
  EXPECT_EQ(static_cast<unsigned char>(s.cstr()[0]), 0xff);
}

TEST(StringTest, ComparisonsAndSearch) {
  String port("portNo");
  EXPECT_EQ(port.compareTo("PortNo"), 0);
  EXPECT_EQ(port.compareTo("PORTNO"), 0);
  EXPECT_LT(port.compareTo("q"), 0);
  EXPECT_TRUE(port.equalsIgnoreCase("PORTNO"));
  EXPECT_FALSE(port.equals("PORTNO"));
  EXPECT_TRUE(port.startsWith("port"));
  EXPECT_TRUE(port.endsWith("No"));
  String abab("abab");
  EXPECT_EQ(abab.indexOf("b", 0), 1);
  EXPECT_EQ(abab.indexOf("b", 2), 3);
  EXPECT_EQ(abab.indexOf("", 3), 3);
  // Position 4 equals the length, where even an empty search text is no longer found.
  EXPECT_EQ(abab.indexOf("", 4), -1);
  EXPECT_EQ(abab.lastIndexOf("ab"), 2);
  EXPECT_EQ(abab.lastIndexOf("x"), -1);
}

TEST(StringTest, DerivedStringsAreNewAndNotTemporary) {
  String s("A.B.C");
  std::unique_ptr<String> r(s.replace('.', '/'));
  EXPECT_STREQ(r->cstr(), "A/B/C");
  std::unique_ptr<String> l(s.toLowerCase());
  EXPECT_STREQ(l->cstr(), "a.b.c");
  std::unique_ptr<String> v(String::valueOf(-42));
  EXPECT_STREQ(v->cstr(), "-42");
  EXPECT_FALSE(r->isTemporary() || l->isTemporary() || v->isTemporary());
  EXPECT_TRUE(s.instanceOf("String"));
  EXPECT_TRUE(s.instanceOf("Object"));
  EXPECT_FALSE(s.instanceOf("Integer"));
}

TEST(StringTest, TakeAndAdoptConsumeTheTemporary) {
  String s("old");
  // s receives the new buffer, and the one holding "old" is deleted with the temporary.
  s.take(EMPTY.append("new"));
  EXPECT_STREQ(s.cstr(), "new");
  String adopted(EMPTY.append("adopted"));
  EXPECT_STREQ(adopted.cstr(), "adopted");
  EXPECT_FALSE(adopted.isTemporary());
  s.assign(adopted);
  // Self-assignment must keep the text rather than clear it first.
  s.assign(s);
  EXPECT_STREQ(s.cstr(), "adopted");
}

TEST(StringTest, ExceptionTakesItsTemporaries) {
  // Both temporaries pass to the exception, so the test deletes nothing but e.
  Exception* e = new Exception(EMPTY.append("msg"), EMPTY.append("/help.html"));
  EXPECT_STREQ(e->getMessage(), "msg");
  EXPECT_STREQ(e->getDetail(), "/help.html");
  delete e;
  std::string long_text(5000, 'x');
  e = new Exception("%s", long_text.c_str());
  // The formatted message is cut: 5000 characters go in and 4095 remain.
  EXPECT_EQ(strlen(e->getMessage()), 4095u);
  delete e;
}

}  // namespace
