// SPDX-License-Identifier: GPL-2.0-or-later
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "protocol/file_commands_test_support.h"

namespace {

namespace fs = std::filesystem;

using SessionCommandsTest = FileCommandsFixture;

TEST_F(SessionCommandsTest, TemporarySessionsVanishWithTheirConnection) {
  const struct {
    const char* name;
    std::string lines;
    bool loggedIn;
    bool kept;
  } cases[] = {
      {"anonymous, with a name", "user joe 42\nnewSession myName\n", false, false},
      {"logged in, without a name", kLogin + "newSession\n", true, false},
      {"logged in, with a name", kLogin + "newSession keep\n", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string session;
    {
      int number = -1;
      TestConnection connection([&](ServerPro& s) { number = s.getConnectionNo(); });
      ASSERT_EQ(connection.greeting(), "OK connected");
      connection.client().send(c.lines);
      Lines replies;
      for (int i = c.loggedIn ? 3 : 2; i > 0; i--)
        replies.push_back(connection.client().readReply().back());
      EXPECT_EQ(replies.back(), "OK ");
      char id[16];
      snprintf(id, sizeof id, "%04d", number);
      session = !c.loggedIn ? sessionDir(":unknown-joe-42", id) : c.kept ? bobs("keep") : bobs(id);
      EXPECT_TRUE(fs::exists(session + "/QVLserver.info")) << session;
    }
    EXPECT_EQ(fs::exists(session), c.kept) << session;
  }
}

TEST_F(SessionCommandsTest, ASessionOutlivesARestartWithItsCounters) {
  EXPECT_EQ(asBob("newSession s1\nputFile a 3 644 0\nabcputFile d/b 1 644 0\nxcloseSession\n"),
            (Lines{"OK ", "OK file stored", "OK file stored", "OK "}));
  EXPECT_EQ(readFile(bobs("s1", "track001/d/b")), "x");
  // The daemon starts again: a new store on the same spool.
  Store::rebuild();
  EXPECT_EQ(asBob("getSessionInfo s1\nlistSessions\nopenSession s1\nputFile c 1 644 0\ny"),
            (Lines{"HINT files 2", "HINT tracks 1", "OK ", "HINT s1", "OK ", "HINT files 2",
                   "HINT tracks 1", "OK ", "OK file stored"}));
  EXPECT_EQ(readFile(bobs("s1", "track001/a")), "abc");
  EXPECT_EQ(asBob("getSessionInfo\ngetSessionInfo none\n"),
            (Lines{"ERR in command getSessionInfo", "HINT files 0", "HINT tracks 0", "OK "}));
}

TEST_F(SessionCommandsTest, TheProjectLimitStopsAnUploadAndTheClientStaysInStep) {
  setItems({{"maxMBytesPerSession", "1"}});
  std::string kb600(600 * 1024, 'z');
  EXPECT_EQ(asBob("newSession big\nputFile a 614400 644 0\n" + kb600 + "putFile b 614400 644 0\n" +
                  kb600 + "noop\n"),
            (Lines{"OK ", "OK file stored", "ERR session to big", "OK "}));
}

TEST_F(SessionCommandsTest, ProjectListingsShowTheSessionsOfTheSameName) {
  Lines replies = asBob("saveProject p1\nnoop\nnewSession p1\nputFile a 2000 644 0\n" +
                        std::string(2000, 'q') + "closeSession\nlistProjects\nlistProjects x\n");
  ASSERT_EQ(replies.size(), 8u);
  struct stat st;
  ASSERT_EQ(stat(dir.file("projects/bob/p1").c_str(), &st), 0);
  EXPECT_EQ(replies[5], "HINT p1 2 1 1 " + std::to_string(st.st_mtime));
  EXPECT_EQ(replies[6], "OK ");
  EXPECT_EQ(replies[7], "ERR error in command");
  // Identifiers that would lead out of the projects directory.
  EXPECT_EQ(repliesTo("system ..\nuser noID x/y\nlistProjects\n"),
            (Lines{"OK ", "OK ", "ERR invalid user name"}));
  EXPECT_EQ(
      repliesTo("system ..\nuser noID\nlistProjects\n"),
      (Lines{"OK ", "OK ", "ERR Cannot open the directory " + dir.file("projects/..-unknown")}));
}

// removeProject takes the project file and the kept session of its name;
// either alone is enough, neither is an error, an open session stays.
TEST_F(SessionCommandsTest, RemoveProjectTakesTheFileAndTheSessionOfItsName) {
  EXPECT_EQ(asBob("saveProject p1\nmkdir d 755 0\nnewSession p1\nputFile a 1 644 0\nq"
                  "closeSession\nsaveProject p2\nnewSession s3\ncloseSession\n"),
            (Lines{"OK ", "OK ", "OK ", "OK file stored", "OK ", "OK ", "OK ", "OK "}));
  ASSERT_TRUE(fs::exists(bobs("p1")));
  EXPECT_EQ(asBob("removeProject p1\nremoveProject p2\nremoveProject s3\nremoveProject p1\n"
                  "removeProject ..\nremoveProject\nlistSessions\n"),
            (Lines{"OK ", "OK ", "OK ", "ERR no such project", "ERR file name contains /../",
                   "ERR error in command", "OK "}));
  EXPECT_FALSE(fs::exists(bobs("p1")));
  EXPECT_FALSE(fs::exists(bobs("s3")));
  EXPECT_FALSE(fs::exists(dir.file("projects/bob/p1")));
  EXPECT_FALSE(fs::exists(dir.file("projects/bob/p2")));
  EXPECT_EQ(asBob("newSession open\nremoveProject open\ncloseSession\nremoveProject open\n"),
            (Lines{"OK ", "ERR Cannot remove an active session.", "OK ", "OK "}));
  EXPECT_EQ(repliesTo("removeProject p1\n"), (Lines{"ERR Not logged in."}));
}

}  // namespace
