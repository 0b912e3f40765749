// SPDX-License-Identifier: GPL-2.0-or-later
// Step 28 of the page processing: the translation of "<i18n>" elements
// from the message files of the document directory.
#include <sys/stat.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "config/config.h"
#include "core/path_text.h"
#include "web/file_text.h"
#include "web/page_processing.h"

namespace {

const char kOpen[] = "<i18n>";
const char kClose[] = "</i18n>";
constexpr size_t kOpenLength = sizeof kOpen - 1;
constexpr size_t kCloseLength = sizeof kClose - 1;

bool isBlank(char c) { return c == ' '; }

// One message file: lines "key", blanks, "=", blanks and the translation.
// A translation whose line ends in a backslash goes on with the whole next
// line. The first line that has a key wins.
class MessageText {
 public:
  explicit MessageText(std::string text) : text_(std::move(text)) { index(); }

  // The translation of key, or null when the file has none.
  const std::string* find(std::string_view key) const {
    auto it = translations_.find(key);
    return it == translations_.end() ? nullptr : &it->second;
  }

 private:
  // The translation that starts at at: up to the line feed, continued
  // while a line ends in a backslash that is followed by a line that is
  // neither empty nor missing.
  std::string translationAt(size_t at) const {
    std::string value;
    for (;;) {
      size_t end = text_.find('\n', at);
      if (end == std::string::npos) end = text_.size();
      bool continued = end > at && text_[end - 1] == '\\';
      value.append(text_, at, end - at - (continued ? 1 : 0));
      if (!continued || end + 1 >= text_.size() || text_[end + 1] == '\n') return value;
      at = end + 1;
    }
  }

  // Every key a line answers to: a line matches a key when it begins with
  // the key followed by blanks and "=", so each "=" of the line stands for
  // the text before it with any number of the blanks before it left off.
  void index() {
    std::string_view all(text_);
    for (size_t line = 0; line < all.size();) {
      size_t end = all.find('\n', line);
      if (end == std::string_view::npos) end = all.size();
      for (size_t eq = all.find('=', line); eq < end; eq = all.find('=', eq + 1)) {
        size_t value = eq + 1;
        while (value < end && isBlank(all[value])) value++;
        size_t keyEnd = eq;
        for (;;) {
          translations_.emplace(all.substr(line, keyEnd - line), translationAt(value));
          if (keyEnd == line || !isBlank(all[keyEnd - 1])) break;
          keyEnd--;
        }
      }
      line = end + 1;
    }
  }

  std::string text_;
  // Views into text_, which never changes after construction.
  std::unordered_map<std::string_view, std::string> translations_;
};

// Message files read and indexed once, and again when they change: a
// file counts as the same while its inode, size and modification time
// stay. Any web thread; the cache's lock is held only to look up or store
// an entry, never while a file is read.
class MessageCache {
 public:
  // The indexed file at path, or null when it cannot be read.
  std::shared_ptr<const MessageText> get(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    Stamp stamp{st.st_ino, st.st_size, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = entries_.find(path);
      if (it != entries_.end() && it->second.stamp == stamp) return it->second.text;
    }
    std::unique_ptr<String> text(readFileText(path.c_str()));
    if (text == nullptr) return nullptr;
    auto indexed = std::make_shared<const MessageText>(
        std::string(text->cstr(), static_cast<size_t>(text->length())));
    std::lock_guard<std::mutex> lock(mutex_);
    if (entries_.size() >= kMaxEntries) entries_.clear();
    entries_[path] = Entry{stamp, indexed};
    return indexed;
  }

 private:
  // Files kept at most (message files of a few languages and hosts).
  static constexpr size_t kMaxEntries = 64;

  struct Stamp {
    ino_t inode;
    off_t size;
    time_t seconds;
    long nanoseconds;
    bool operator==(const Stamp&) const = default;
  };
  struct Entry {
    Stamp stamp;
    std::shared_ptr<const MessageText> text;
  };

  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;  // guarded by mutex_
};

MessageCache& messageCache() {
  static MessageCache* cache = new MessageCache();  // lives as long as the process
  return *cache;
}

// The message files for the accepted languages, best first, then the
// default file "messages".
std::vector<std::shared_ptr<const MessageText>> messageTexts(const AcceptLanguage& languages) {
  String httpDir(Config::get()->getActiveValue("httpDir"));
  std::vector<std::shared_ptr<const MessageText>> texts;
  auto add = [&](const std::string& name) {
    std::unique_ptr<String> path(joinPath(httpDir.cstr(), name.c_str()));
    if (auto text = messageCache().get(path->cstr())) texts.push_back(std::move(text));
  };
  for (int i = 0; i < languages.getCount(); i++) {
    const AcceptLanguage::Entry& entry = languages.getEntry(i);
    std::string name = std::string("messages_") + entry.language;
    if (entry.hasCountry()) name += std::string("_") + entry.country;
    add(name);
    // The unmarked texts are the English ones.
    if (!entry.hasCountry() && name == "messages_en") break;
  }
  add("messages");
  return texts;
}

}  // namespace

void translatePage(const AcceptLanguage& languages, StringBuffer* page) {
  std::vector<std::shared_ptr<const MessageText>> texts = messageTexts(languages);
  // One pass that builds the result: each element is looked for from the
  // start of what the previous one became, so that a translation or a key
  // that holds an element of its own is translated too.
  std::string in(page->cstr(), static_cast<size_t>(page->length()));
  std::string out;
  out.reserve(in.size() + in.size() / 4);
  size_t at = 0;
  for (int n = 0; n < kMaxTranslations; n++) {
    size_t open = in.find(kOpen, at);
    if (open == std::string::npos) break;
    size_t close = in.find(kClose, open + kOpenLength);
    if (close == std::string::npos) break;
    out.append(in, at, open - at);
    std::string_view key(in.data() + open + kOpenLength, close - open - kOpenLength);
    const std::string* translation = nullptr;
    for (const auto& text : texts) {
      if ((translation = text->find(key)) != nullptr) break;
    }
    std::string_view result = translation != nullptr ? std::string_view(*translation) : key;
    if (result.find(kOpen) != std::string_view::npos) {
      in = std::string(result) + in.substr(close + kCloseLength);
      at = 0;
    } else {
      out.append(result);
      at = close + kCloseLength;
    }
  }
  out.append(in, at, std::string::npos);
  StringBuffer* result = new StringBuffer(static_cast<int>(out.size()), 4096);
  result->append(out.data(), static_cast<int>(out.size()));
  page->take(result);
}
