// SPDX-License-Identifier: GPL-2.0-or-later
// The shell completions of qvl: the bash completion run in a real bash
// for the words typed so far, and both files checked against the command
// table, so that a new command or option cannot be left out of them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <sstream>

#include "cli.h"
#include "testing/run_program.h"

namespace qvl::client {
namespace {

using tools::testing::runProgram;
using tools::testing::RunResult;

const std::string kSource = QVL_CLIENT_SOURCE_DIR;

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What the bash completion offers for the words (the last is the one
// being completed), one word a line, sorted; run in folder.
std::string bashCompletes(const std::vector<std::string>& words, const std::string& folder) {
  std::string script =
      "cd \"$1\" && source \"$2\" && shift 2 && COMP_WORDS=(\"$@\") && "
      "COMP_CWORD=$(($# - 1)) && _qvl && printf '%s\\n' \"${COMPREPLY[@]}\" | "
      "LC_ALL=C sort";
  std::vector<std::string> argv = {"/bin/bash",          "--norc", "-c", script, "bash", folder,
                                   kSource + "/qvl.bash"};
  argv.insert(argv.end(), words.begin(), words.end());
  RunResult r = runProgram(argv);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out == "\n" ? "" : r.out;
}

TEST(QvlCompletion, BashCompletesCommandsOptionsAndTheirValues) {
  char folder[] = "/tmp/qvl-completion-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string dir = folder;
  std::ofstream(dir + "/photo.jpg") << "x";
  mkdir((dir + "/pics").c_str(), 0755);
  struct Case {
    std::vector<std::string> words;
    std::string offered;
  } cases[] = {
      {{"qvl", "b"}, "blank\nburn\n"},
      {{"qvl", "--json", "-q", "st"}, "status\n"},
      {{"qvl", "--server", "host:1", "pro"}, "projects\n"},
      {{"qvl", "--pass"}, "--password-file\n--password-stdin\n"},
      {{"qvl", "burn", "--medium", ""}, "BD-R\nBD-RE\nCD-R\nCD-RW\nDVD+R\nDVD+RW\nDVD-R\nDVD-RW\n"},
      {{"qvl", "burn", "--medium", "DVD+"}, "DVD+R\nDVD+RW\n"},
      {{"qvl", "burn", "--ma"}, "--manifest\n"},
      {{"qvl", "burn", "--no-"}, "--no-hfs\n--no-joliet\n--no-rock-ridge\n"},
      {{"qvl", "burn", "p"}, "photo.jpg\npics\n"},
      {{"qvl", "image", "-o", "ph"}, "photo.jpg\n"},
      {{"qvl", "blank", ""}, "all\nfast\nsession\n"},
      {{"qvl", "blank", "fast", ""}, ""},
      {{"qvl", "blank", "--sp"}, "--speed\n"},
      {{"qvl", "copy", "--ver"}, "--verbose\n--verify\n"},
      {{"qvl", "audit", "--w"}, "--writer\n"},
      {{"qvl", "projects", ""}, "list\nload\nsave\n"},
      {{"qvl", "projects", "save", "week", "pi"}, "pics\n"},
      {{"qvl", "config", ""}, "get\nlist\nset\nunset\n"},
      {{"qvl", "config", "set", ""}, "password-file\nserver\nuser\n"},
      {{"qvl", "config", "set", "password-file", "ph"}, "photo.jpg\n"},
      {{"qvl", "config", "set", "server", ""}, ""},
      {{"qvl", "help", "co"}, "config\ncopy\n"},
      {{"qvl", "--user", ""}, ""},
      {{"qvl", "--cacert", "ph"}, "photo.jpg\n"},
      {{"qvl", "--pin", ""}, ""},
      {{"qvl", "--pin", "AB:CD", "--tls", "st"}, "status\n"},
  };
  for (const Case& c : cases) {
    std::string typed;
    for (const std::string& w : c.words) typed += "'" + w + "' ";
    EXPECT_EQ(bashCompletes(c.words, dir), c.offered) << typed;
  }
  unlink((dir + "/photo.jpg").c_str());
  rmdir((dir + "/pics").c_str());
  rmdir(dir.c_str());
}

// Whether text holds word as a whole word (not inside a longer name).
bool holds(const std::string& text, const std::string& word) {
  auto part = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; };
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    size_t end = at + word.size();
    if ((at == 0 || !part(text[at - 1])) && (end == text.size() || !part(text[end]))) return true;
  }
  return false;
}

// Every command and every option of the command table is in both files.
TEST(QvlCompletion, BothShellsKnowEveryCommandAndOption) {
  std::string bash = readAll(kSource + "/qvl.bash");
  std::string zsh = readAll(kSource + "/_qvl");
  ASSERT_FALSE(bash.empty());
  ASSERT_FALSE(zsh.empty());
  auto expectOption = [&](const OptionRule& o, const std::string& command) {
    std::string name = std::string("--") + o.name;
    EXPECT_TRUE(holds(bash, name)) << command << " " << name;
    EXPECT_TRUE(holds(zsh, name)) << command << " " << name;
    if (o.type == OptionRule::Type::kSwitch) {
      EXPECT_TRUE(holds(bash, "--no-" + std::string(o.name))) << name;
      EXPECT_TRUE(holds(zsh, "--no-" + std::string(o.name))) << name;
    }
  };
  for (const OptionRule& o : globalOptions()) expectOption(o, "qvl");
  for (const CommandEntry& c : commands()) {
    EXPECT_TRUE(holds(bash, c.name)) << c.name;
    std::string described = std::string(c.name) + ":";
    EXPECT_TRUE(zsh.find("'" + described) != std::string::npos ||
                zsh.find("\"" + described) != std::string::npos)
        << c.name;
    for (const std::vector<OptionRule>* table : c.options) {
      for (const OptionRule& o : *table) expectOption(o, c.name);
    }
  }
}

// What zsh's completion offers for line, typed in folder: one match a
// line, sorted, each once.
std::string zshCompletes(const std::string& line, const std::string& folder) {
  RunResult r =
      runProgram({"/bin/sh", "-c", "cd \"$1\" && shift && zsh -f \"$@\" | LC_ALL=C sort -u", "sh",
                  folder, kSource + "/testdata/zsh_complete.zsh", kSource, line});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// zsh reads the file without a fault and completes from it in a real
// interactive shell on a pseudo-terminal.
TEST(QvlCompletion, ZshCompletesCommandsOptionsAndTheirValues) {
  RunResult syntax = runProgram({"/usr/bin/zsh", "-n", kSource + "/_qvl"});
  EXPECT_EQ(syntax.exit_code, 0) << syntax.err;
  char folder[] = "/tmp/qvl-zsh-completion-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string dir = folder;
  std::ofstream(dir + "/photo.jpg") << "x";
  struct Case {
    const char* line;
    const char* offered;
  } cases[] = {
      {"qvl b", "blank\nburn\n"},
      {"qvl --json st", "status\n"},
      {"qvl --pass", "--password-file\n--password-stdin\n"},
      {"qvl burn --medium DVD+", "DVD+R\nDVD+RW\n"},
      {"qvl burn --no-", "--no-hfs\n--no-joliet\n--no-rock-ridge\n"},
      {"qvl burn ph", "photo.jpg\n"},
      {"qvl blank ", "all\nfast\nsession\n"},
      {"qvl config ", "get\nlist\nset\nunset\n"},
      {"qvl config set ", "password-file\nserver\nuser\n"},
      {"qvl config set password-file ph", "photo.jpg\n"},
      {"qvl image -o ph", "photo.jpg\n"},
      {"qvl audit --medium BD", "BD-R\nBD-RE\n"},
      {"qvl --cacert ph", "photo.jpg\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(zshCompletes(c.line, dir), c.offered) << c.line;
  unlink((dir + "/photo.jpg").c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace qvl::client
