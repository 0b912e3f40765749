// SPDX-License-Identifier: GPL-2.0-or-later
#include "config/id_lookup.h"

#include <gtest/gtest.h>

#include <string>

#include "config/config_test_util.h"

namespace {

// A user database with the kinds of broken lines a real one may hold.
std::string passwdFile() {
  std::string longGecos(1100, 'g');
  return "\n"                                // empty line
         "nofields\n"                        // no ':' at all
         "noid:x\n"                          // too few fields
         "badid:x:12a:1::/:/bin/sh\n"        // id not a number
         "emptyid:x::1::/:/bin/sh\n"         // empty id
         "negative:x:-1:1::/:/bin/sh\n"      // not decimal digits
         "huge:x:4294967295:1::/:/bin/sh\n"  // the invalid id
         "long:x:4000:1:" +
         longGecos +
         "intruder:x:0:0::/:/bin/sh\n"  // over-long line
         "qvl:x:54321:54322:QVL:/var/q:/bin/false\n"
         "qvl:x:1:1::/:/bin/sh\n"  // later duplicate: the first wins
         "root:x:0:0:root:/root:/bin/sh\n"
         "last:x:777:1::/:/bin/sh";  // no final newline
}

class IdLookupTest : public ::testing::Test {
 protected:
  IdLookupTest() : files(dir.path("passwd"), dir.path("group")) {
    writeFile(dir.path("passwd"), passwdFile());
    writeFile(dir.path("group"), "root:x:0:\n:x:5:\nqvl:x:54322:a,b\nqvl2\n");
  }
  TempDir dir;
  ScopedSystemFiles files;
};

TEST_F(IdLookupTest, UserIdsFromGoodLinesOnly) {
  struct Case {
    const char* name;
    const char* expected;  // id, or the message
  } cases[] = {
      {"qvl", "54321"},
      {"root", "0"},
      {"last", "777"},
      {"long", "4000"},  // the first 1023 characters of a long line still count
      {"intruder", "Unknown user: intruder"},  // the rest of a long line is no line
      {"badid", "Unknown user: badid"},
      {"emptyid", "Unknown user: emptyid"},
      {"negative", "Unknown user: negative"},
      {"huge", "Unknown user: huge"},
      {"noid", "Unknown user: noid"},
      {"nofields", "Unknown user: nofields"},
      {"qv", "Unknown user: qv"},  // exact match, not a prefix
      {"", "Unknown user: "},
  };
  for (const Case& c : cases) {
    std::string got;
    try {
      got = std::to_string(lookupUserId(c.name));
    } catch (Exception* e) {
      got = e->getMessage();
      delete e;
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST_F(IdLookupTest, GroupsAndNamesOfIds) {
  EXPECT_EQ(lookupGroupId("qvl"), 54322u);
  EXPECT_EQ(lookupGroupId("root"), 0u);
  EXPECT_EQ(messageOf([] { lookupGroupId("qvl2"); }), "Unknown group: qvl2");
  EXPECT_STREQ(userNameOf(54321).cstr(), "qvl");
  EXPECT_STREQ(userNameOf(0).cstr(), "root");
  EXPECT_STREQ(userNameOf(12345).cstr(), "");
  EXPECT_STREQ(groupNameOf(54322).cstr(), "qvl");
  EXPECT_STREQ(groupNameOf(5).cstr(), "");  // a line with an empty name
  EXPECT_STREQ(lookupField(dir.path("passwd").c_str(), 0, "qvl", 5).cstr(), "/var/q");
  EXPECT_STREQ(lookupField(dir.path("passwd").c_str(), 0, "qvl", 9).cstr(), "");
}

TEST_F(IdLookupTest, MissingFilesKnowNobody) {
  ScopedSystemFiles none(dir.path("none"), dir.path("none"));
  EXPECT_EQ(messageOf([] { lookupUserId("root"); }), "Unknown user: root");
  EXPECT_EQ(messageOf([] { lookupGroupId("root"); }), "Unknown group: root");
  EXPECT_STREQ(userNameOf(0).cstr(), "");
}

}  // namespace
