// SPDX-License-Identifier: GPL-2.0-or-later
#include "protocol/accounts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/exception.h"
#include "core/test_support.h"
#include "protocol/password_hash.h"

namespace {

std::string hashOf(const char* password) {
  std::unique_ptr<String> h(hashPassword(password));
  return h->cstr();
}

class AccountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qvl-accounts-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/accounts";
    writeFile("");
    chmod(path_.c_str(), 0600);
    accounts_ = std::make_unique<Accounts>(path_.c_str());
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  void writeFile(const std::string& content) { std::ofstream(path_) << content; }
  std::string readFile() {
    std::ifstream in(path_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  template <typename F>
  std::string errorOf(F f) {
    return exceptionMessage(f);
  }

  std::string dir_;
  std::string path_;
  std::unique_ptr<Accounts> accounts_;
};

TEST(PasswordHashTest, ElevenCharactersAndOnlyEightCount) {
  std::string h = hashOf("secret12");
  EXPECT_EQ(h.size(), 11u);
  EXPECT_EQ(hashOf("secret12xy"), h);
  EXPECT_NE(hashOf("secret13"), h);
}

TEST_F(AccountsTest, AddCheckAndDuplicate) {
  accounts_->add("bob", hashOf("pw").c_str(), "bob@example.org");
  EXPECT_EQ(readFile(), "bob:" + hashOf("pw") + ":bob@example.org\n");
  EXPECT_EQ(errorOf([&] { accounts_->check("bob", hashOf("pw").c_str()); }), "");
  EXPECT_EQ(errorOf([&] { accounts_->check("bob", hashOf("other").c_str()); }),
            "Invalid password.");
  EXPECT_EQ(errorOf([&] { accounts_->check("alice", hashOf("pw").c_str()); }), "Unknown user.");
  EXPECT_EQ(errorOf([&] { accounts_->add("bob", "x", ""); }), "ID already in use.");
}

TEST_F(AccountsTest, ColonsBecomeUnderscores) {
  accounts_->add("a:b", hashOf("pw").c_str(), "x:y");
  EXPECT_EQ(readFile(), "a_b:" + hashOf("pw") + ":x_y\n");
  EXPECT_EQ(errorOf([&] { accounts_->check("a:b", hashOf("pw").c_str()); }), "");
  EXPECT_EQ(errorOf([&] { accounts_->check("a_b", hashOf("pw").c_str()); }), "");
}

TEST_F(AccountsTest, ChangePasswordKeepsMailModeAndOtherLines) {
  writeFile("# not an account\nann:AAAAAAAAAAA:ann@x\nbob:BBBBBBBBBBB:\n");
  chmod(path_.c_str(), 0640);
  accounts_->changePassword("bob", "CCCCCCCCCCC");
  accounts_->changePassword("ann", "DDDDDDDDDDD");
  EXPECT_FALSE(accounts_->changePassword("nobody", "EEEEEEEEEEE"));  // unknown: nothing happens
  EXPECT_EQ(readFile(), "# not an account\nann:DDDDDDDDDDD:ann@x\nbob:CCCCCCCCCCC:\n");
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(errorOf([&] { accounts_->check("bob", "CCCCCCCCCCC"); }), "");
  // No temporary file is left beside it.
  EXPECT_EQ(std::system(("test $(ls -A " + dir_ + " | wc -l) -eq 1").c_str()), 0);
}

TEST_F(AccountsTest, RemoveTakesEveryLineOfTheIdOnly) {
  writeFile("bob:AAAAAAAAAAA:\nbobby:BBBBBBBBBBB:\nbob:CCCCCCCCCCC:x\nann:DDDDDDDDDDD:");
  accounts_->remove("bob");
  EXPECT_EQ(readFile(), "bobby:BBBBBBBBBBB:\nann:DDDDDDDDDDD:");
}

TEST_F(AccountsTest, WhatCannotStayOneLineIsRefused) {
  const std::string before = "ann:AAAAAAAAAAA:\n";
  writeFile(before);
  struct Case {
    std::string id;
    std::string eMail;
    const char* error;
  } cases[] = {{"", "", "invalid user name"},
               {"nl\ninjected:AAAAAAAAAAA", "", "invalid user name"},
               {"cr\r", "", "invalid user name"},
               {"tab\t", "", "invalid user name"},
               {std::string(kMaxUserIDLength + 1, 'l'), "", "invalid user name"},
               {"bob", "a@x\nghost2:AAAAAAAAAAA:e", "invalid eMail address"},
               {"bob", std::string(kMaxEMailLength + 1, 'm'), "invalid eMail address"}};
  for (const Case& c : cases) {
    EXPECT_EQ(errorOf([&] { accounts_->add(c.id.c_str(), "BBBBBBBBBBB", c.eMail.c_str()); }),
              c.error)
        << c.id;
    EXPECT_EQ(readFile(), before) << c.id;
  }
  // The longest of both still reads back as one account.
  std::string id(kMaxUserIDLength, 'l');
  accounts_->add(id.c_str(), "BBBBBBBBBBB", std::string(kMaxEMailLength, 'm').c_str());
  EXPECT_EQ(errorOf([&] { accounts_->check(id.c_str(), "BBBBBBBBBBB"); }), "");
}

TEST_F(AccountsTest, RemoveAddedTakesBackExactlyTheAddedLine) {
  writeFile("bob:AAAAAAAAAAA:old\nxbob:BBBBBBBBBBB:b@x\n");
  accounts_->removeAdded("bob", "BBBBBBBBBBB", "b@x");  // no such line: nothing changes
  EXPECT_EQ(readFile(), "bob:AAAAAAAAAAA:old\nxbob:BBBBBBBBBBB:b@x\n");
  writeFile("ann:AAAAAAAAAAA:\n");
  accounts_->add("b:b", "BBBBBBBBBBB", "b@x");
  std::string added = readFile();
  writeFile(added + "b_b:CCCCCCCCCCC:\n");
  accounts_->removeAdded("b:b", "BBBBBBBBBBB", "b@x");
  EXPECT_EQ(readFile(), "ann:AAAAAAAAAAA:\nb_b:CCCCCCCCCCC:\n");
}

TEST_F(AccountsTest, LinesWithoutHashAreIgnoredAndTheFirstMatchCounts) {
  writeFile("bob\nbob:FIRSTFIRST1:one\nbob:SECONDSECON:two\n");
  EXPECT_EQ(errorOf([&] { accounts_->check("bob", "FIRSTFIRST1"); }), "");
  char hash[20], mail[20];
  accounts_->getByID("bob", hash, mail, 20);
  EXPECT_STREQ(mail, "one");
  accounts_->getByID("zed", hash, mail, 20);
  EXPECT_STREQ(hash, "");
  EXPECT_EQ(errorOf([&] { accounts_->getByID("bob", hash, mail, 19); }),
            "Accounts::getByID: size = 19.");
}

TEST_F(AccountsTest, MissingFile) {
  unlink(path_.c_str());
  std::string missing = "Cannot open " + path_ + ".";
  EXPECT_EQ(errorOf([&] { accounts_->add("bob", "x", ""); }), missing);
  EXPECT_EQ(errorOf([&] { accounts_->check("bob", "x"); }), missing);
  EXPECT_EQ(errorOf([&] { accounts_->changePassword("bob", "x"); }), missing);
  EXPECT_EQ(errorOf([&] { accounts_->remove("bob"); }), "Cannot open " + path_);
  EXPECT_NE(access(path_.c_str(), F_OK), 0);  // add does not create it
}

TEST_F(AccountsTest, ConcurrentAddsAndChangesLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 20; i++) {
        std::string id = "u" + std::to_string(t) + "_" + std::to_string(i);
        accounts_->add(id.c_str(), "AAAAAAAAAAA", "");
        accounts_->changePassword(id.c_str(), "BBBBBBBBBBB");
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 8; t++) {
    for (int i = 0; i < 20; i++) {
      std::string id = "u" + std::to_string(t) + "_" + std::to_string(i);
      EXPECT_EQ(errorOf([&] { accounts_->check(id.c_str(), "BBBBBBBBBBB"); }), "") << id;
    }
  }
}

}  // namespace
