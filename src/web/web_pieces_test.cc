// SPDX-License-Identifier: GPL-2.0-or-later
// The pure pieces of the web server: form decoding, the parsed MIME table
// against the text scan, replace, and the waits of the JNLP arguments.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "core/env.h"
#include "web/form_body.h"
#include "web/http_server.h"
#include "web/jnlp_arguments.h"
#include "web/mime_table.h"
#include "web/mime_types.h"
#include "web/web_test_support.h"

namespace {

TEST(FormBodyTest, Decoding) {
  struct Case {
    std::string body, lines;
  } cases[] = {
      {"a=1&b=x+y%21", "a=1\nb=x y!"},
      {"a=%C3%A4&b=%7e%7E", "a=__\nb=~~"},
      {"a=%4", "a=%4"},
      {"a=%zz%", "a=%zz%"},
      {"a=1\r\nb=2\rc=3\r&", "a=1\nb=2\nc=3\n&"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(decodeForm(c.body), c.lines) << c.body;
}

TEST(FormBodyTest, ReadingIsBounded) {
  SocketPair pair;
  pair.send("password=x&rest");
  InputStream in(pair.fd(), 4096);
  EXPECT_EQ(readFormBody(&in, 0), "");
  EXPECT_EQ(readFormBody(&in, -1), "");
  EXPECT_EQ(readFormBody(&in, 10), "password=x");
  EXPECT_EQ(messageOf([&] { readFormBody(&in, kMaxFormBodyBytes + 1); }), "request body too large");
  // The peer stays silent: the wait ends at the time limit.
  EXPECT_EQ(messageOf([&] { readFormBody(&in, 100, 20); }), "request body timed out");
  pair.closePeer();
  EXPECT_EQ(readFormBody(&in, 100), "");
}

TEST(MimeTableTest, AnswersAsTheTextScan) {
  const char* texts[] = {
      "# comment\nimage/png\t\tpng\napplication/x-qvl  qvl qv2\ntext/html html htm\n",
      "a/b x\n#c/d y\nc/d y z\r\ne/f z\n",
      "  lead x\nt/u\tx\n",
      "",
      "only/type\n",
      "t/v a b",
  };
  const char* names[] = {"f.png", "f.htm",  "f.html", "f.qv2", "a.b.qvl", "f.y",    "f.z",
                         "f.x",   "f.a",    "f.b",    "x",     "f.",      "f.none", "f.l",
                         "png",   "f.#c/d", "f.t/u",  "f.x y", "f.lead"};
  for (const char* text : texts) {
    MimeTable table(text);
    for (const char* name : names) {
      std::unique_ptr<String> expected(mimeTypeFor(text, name));
      std::unique_ptr<String> got(table.typeFor(name));
      EXPECT_STREQ(got->cstr(), expected->cstr()) << text << " / " << name;
    }
  }
}

TEST(ReplaceTest, EveryOccurrenceAndNoneInTheReplacement) {
  struct Case {
    const char* text;
    const char* pattern;
    const char* replacement;
    const char* result;
  } cases[] = {
      {"@A@ and @A@", "@A@", "x", "x and x"},
      {"@A@", "@A@", "@A@@A@", "@A@@A@"},
      {"aaa", "aa", "b", "ba"},
      {"none", "@X@", "y", "none"},
  };
  for (const Case& c : cases) {
    StringBuffer text(c.text);
    HTTPServer::replace(&text, c.pattern, c.replacement);
    EXPECT_STREQ(text.cstr(), c.result) << c.text;
  }
}

// A wall clock that moves only when someone sleeps.
class SleepingClock : public Env {
 public:
  SleepingClock() : previous_(Env::set(this)) {}
  ~SleepingClock() override { Env::set(previous_); }
  time_t now() override { return now_.load(); }
  void sleepMillis(int ms) override {
    sleeps_++;
    now_ += ms / 1000;
  }
  void advance(int seconds) { now_ += seconds; }
  int sleeps() const { return sleeps_.load(); }

 private:
  Env* previous_;
  std::atomic<time_t> now_{1000000};
  std::atomic<int> sleeps_{0};
};

TEST(JnlpArgumentsTest, StoredInsertedAndWaitedFor) {
  clearJnlpArguments();
  SleepingClock clock;
  String uri("/a.jnlp?x&&y");
  captureJnlpArguments("peer1", &uri);
  EXPECT_STREQ(uri.cstr(), "/a.jnlp");
  StringBuffer text("<jnlp><argument>z</argument></jnlp>");
  EXPECT_TRUE(insertJnlpArguments("peer1", &text));
  EXPECT_STREQ(text.cstr(),
               "<jnlp><argument>x</argument>\n\t\t<argument></argument>\n\t\t"
               "<argument>y</argument>\n\t\t<argument>z</argument></jnlp>");
  StringBuffer other("<argument>z</argument>");
  EXPECT_FALSE(insertJnlpArguments("peer2", &other));
  StringBuffer noArgument("<jnlp/>");
  EXPECT_FALSE(insertJnlpArguments("peer1", &noArgument));

  // A second set waits, in one-second sleeps, until the first is older
  // than ten seconds.
  String second("/a.jnlp?w");
  captureJnlpArguments("peer2", &second);
  EXPECT_EQ(clock.sleeps(), 11);
  StringBuffer forPeer2("<argument>z</argument>");
  EXPECT_TRUE(insertJnlpArguments("peer2", &forPeer2));
  EXPECT_STREQ(forPeer2.cstr(), "<argument>w</argument>\n\t\t<argument>z</argument>");
  clock.advance(20);
  StringBuffer late("<argument>z</argument>");
  EXPECT_FALSE(insertJnlpArguments("peer2", &late));
  String plain("/a.jnlp");
  EXPECT_EQ(captureJnlpArguments("peer2", &plain), JnlpCapture::kNone);
  EXPECT_EQ(clock.sleeps(), 11);
  clearJnlpArguments();

  // A part cannot close its element or open another.
  String markup("/a.jnlp?</argument><argument>-x&a\"b");
  captureJnlpArguments("peer1", &markup);
  StringBuffer escaped("<argument>z</argument>");
  EXPECT_TRUE(insertJnlpArguments("peer1", &escaped));
  EXPECT_STREQ(escaped.cstr(),
               "<argument>&lt;/argument&gt;&lt;argument&gt;-x</argument>\n\t\t"
               "<argument>a&quot;b</argument>\n\t\t<argument>z</argument>");
  clearJnlpArguments();
}

// The wait ends when the client has gone, and a request that waited its
// limit while another peer stored a set before it is refused; neither
// stores anything.
TEST(JnlpArgumentsTest, TheWaitEndsForAGoneClientAndAtItsLimit) {
  clearJnlpArguments();
  SleepingClock clock;
  String first("/a.jnlp?first");
  ASSERT_EQ(captureJnlpArguments("peer1", &first), JnlpCapture::kStored);

  int looks = 0;
  String gone("/a.jnlp?gone");
  EXPECT_EQ(captureJnlpArguments("peer2", &gone, [&] { return ++looks == 3; }),
            JnlpCapture::kClientGone);
  EXPECT_STREQ(gone.cstr(), "/a.jnlp");
  StringBuffer forGone("<argument>z</argument>");
  EXPECT_FALSE(insertJnlpArguments("peer2", &forGone));

  // At its first look the waiting request lets a third peer in, which
  // waits for the first set to expire and stores its own.
  bool letIn = false;
  String late("/a.jnlp?late");
  JnlpCapture capture = captureJnlpArguments("peer2", &late, [&] {
    if (!letIn) {
      letIn = true;
      String third("/a.jnlp?third");
      EXPECT_EQ(captureJnlpArguments("peer3", &third), JnlpCapture::kStored);
    }
    return false;
  });
  EXPECT_EQ(capture, JnlpCapture::kRefused);
  StringBuffer forThird("<argument>z</argument>");
  EXPECT_TRUE(insertJnlpArguments("peer3", &forThird));
  EXPECT_STREQ(forThird.cstr(), "<argument>third</argument>\n\t\t<argument>z</argument>");
  StringBuffer forLate("<argument>z</argument>");
  EXPECT_FALSE(insertJnlpArguments("peer2", &forLate));
  clearJnlpArguments();
}

}  // namespace
