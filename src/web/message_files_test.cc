// SPDX-License-Identifier: GPL-2.0-or-later
// The message files of the default document directory against the keys
// that the pages, the fragments and the generated parts of the server use.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "config/problem_text.h"
#include "core/html_text.h"

namespace {

namespace fs = std::filesystem;

std::string slurpFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The keys of the "<i18n>" elements in text (a key holds no '<', '"' or
// line feed: what does is the code's own "<i18n>" text, not an element).
void collectKeys(const std::string& text, std::set<std::string>* keys) {
  const std::string open = "<i18n>";
  for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
    size_t key = at + open.size();
    size_t end = text.find_first_of("<\"\n", key);
    if (end != std::string::npos && text.compare(end, 7, "</i18n>") == 0) {
      keys->insert(text.substr(key, end - key));
    }
  }
}

// The keys a message file defines: "key = text" lines.
std::set<std::string> definedKeys(const fs::path& file) {
  std::set<std::string> keys;
  std::istringstream lines(slurpFile(file));
  bool continued = false;
  for (std::string line; std::getline(lines, line);) {
    bool starts = !continued && !line.empty() && line[0] != '#';
    continued = !line.empty() && line.back() == '\\';
    size_t eq = line.find('=');
    if (!starts || eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    keys.insert(key);
  }
  return keys;
}

TEST(MessageFilesTest, EveryKeyOfThePagesAndTheGeneratedPartsIsTranslated) {
  const fs::path http = QVL_DOCUMENT_DIR;
  const fs::path sources = QVL_SOURCE_DIR;
  std::set<std::string> used;
  for (const auto& entry : fs::recursive_directory_iterator(http)) {
    std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name.rfind("messages", 0) != 0) {
      collectKeys(slurpFile(entry.path()), &used);
    }
  }
  // The parts the server makes: status sections, history rows, the about
  // page, the problem box, the listing, the editor's writers table.
  for (const char* dir : {"web", "engine", "config", "core"}) {
    for (const auto& entry : fs::directory_iterator(sources / dir)) {
      std::string name = entry.path().filename().string();
      bool source = name.size() > 3 && (name.ends_with(".cc") || name.ends_with(".h"));
      if (source && name.find("_test") == std::string::npos) {
        collectKeys(slurpFile(entry.path()), &used);
      }
    }
  }
  ASSERT_GT(used.size(), 50u);
  ASSERT_TRUE(used.count("Connections") && used.count("Solve") && used.count("status.title"));

  std::set<std::string> english = definedKeys(http / "messages");
  std::set<std::string> german = definedKeys(http / "messages_de");
  for (const std::string& key : used) {
    EXPECT_TRUE(english.count(key)) << "messages lacks " << key;
    // Colours are no words: the German pages take them from the default.
    if (key.rfind("color", 0) != 0) {
      EXPECT_TRUE(german.count(key)) << "messages_de lacks " << key;
    }
  }
  for (const std::string& key : german) {
    EXPECT_TRUE(english.count(key)) << "only messages_de has " << key;
  }
}

// The text of key in a message file ("" when it has none): the rest of
// the line "key = text".
std::string textOf(const fs::path& file, const std::string& key) {
  std::istringstream lines(slurpFile(file));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(key + " = ", 0) == 0) return line.substr(key.size() + 3);
  }
  return "";
}

// The problems of the checks with a path or a name inside are templates:
// both catalogues hold each, the German one in German, with the same
// placeholders.
TEST(MessageFilesTest, EveryProblemTemplateHasItsGerman) {
  const fs::path http = QVL_DOCUMENT_DIR;
  ASSERT_GE(std::size(kProblemTemplates), 20u);
  for (const char* problem : kProblemTemplates) {
    std::string key = htmlEscaped(problem);
    EXPECT_EQ(textOf(http / "messages", key), key) << key;
    std::string german = textOf(http / "messages_de", key);
    EXPECT_FALSE(german.empty()) << "messages_de lacks " << key;
    EXPECT_NE(german, key) << key;
    for (const char* placeholder : {"{1}", "{2}", "{3}", "{4}"}) {
      EXPECT_EQ(german.find(placeholder) != std::string::npos,
                key.find(placeholder) != std::string::npos)
          << key << ": " << placeholder;
    }
  }
}

// Each catalogue has every key of the other: a text of the pages that one
// language lacks would show in the other language.
TEST(MessageFilesTest, BothCataloguesHaveTheSameKeys) {
  const fs::path http = QVL_DOCUMENT_DIR;
  std::set<std::string> english = definedKeys(http / "messages");
  std::set<std::string> german = definedKeys(http / "messages_de");
  ASSERT_GT(english.size(), 100u);
  for (const std::string& key : english) {
    // Colours are no words: the German pages take them from the default.
    if (key.rfind("color", 0) == 0) continue;
    EXPECT_TRUE(german.count(key)) << "messages_de lacks " << key;
  }
  for (const std::string& key : german) {
    EXPECT_TRUE(english.count(key)) << "messages lacks " << key;
  }
}

}  // namespace
