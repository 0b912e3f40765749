// SPDX-License-Identifier: GPL-2.0-or-later
// AcceptLanguage is the list of language ranges a browser accepts, taken
// from its Accept-Language headers: at most 20 entries in order of falling
// quality (ties in arrival order), each a two-letter language, a
// two-letter country or two blanks, and the quality times 100. It also
// loads page files in the best language and chooses the page language.
//
// It is a plain value embedded in HTTPRequest, used by the one thread that
// serves the request. Construction, destruction and assignment write
// traces under the category "AcceptLanguage".
#ifndef QVL_WEB_ACCEPT_LANGUAGE_H_
#define QVL_WEB_ACCEPT_LANGUAGE_H_

#include "core/string.h"

class AcceptLanguage {
 public:
  static constexpr int kMaxEntries = 20;

  struct Entry {
    char language[3];  // "de": lower-case letters, NUL-terminated
    char country[3];   // "AT", or "  " when the range named no country
    int quality;       // q times 100; 100 when none was given
    bool hasCountry() const { return country[0] != ' '; }
  };

  AcceptLanguage();
  AcceptLanguage(const AcceptLanguage& other);
  AcceptLanguage& operator=(const AcceptLanguage& other);
  ~AcceptLanguage();

  // Parses one language range ("de", "de-AT", "en_gb;q=0.8") and inserts
  // it before the first entry of lower quality. Ranges that are not a
  // two-letter language (optionally "-" or "_" and a two-letter country)
  // and ranges beyond the 20th are ignored silently.
  void add(const char* token);

  int getCount() const { return count_; }
  // 0 <= index < getCount().
  const Entry& getEntry(int index) const { return entries_[index]; }

  // The page language and country: empty until chooseLanguage found one.
  const String& getLanguage() const { return language_; }
  const String& getCountry() const { return country_; }

  // The content of the file at path in the best accepted language: for
  // each entry in order, path with "_" + language (+ "_" + country)
  // inserted before the extension of the file name (index.html becomes
  // index_de_AT.html); an entry of plain "en" takes path itself when it
  // exists (the unmarked files are the English ones); then path itself.
  // Returns a new String owned by the caller (delete it). Throws
  // Exception* "Cannot open " + path when path itself cannot be read.
  String* loadLocalized(const char* path) const;

  // Sets the page language and country from the first entry for which
  // httpDir + "/Quorvelin/i18n/Messages_" + language (+ "_" + country) +
  // ".properties" exists, unless the language is already set; both stay
  // empty when none exists. httpDir is the document directory of the
  // configuration (never a per-host root); the caller passes it in.
  // Returns the page language.
  const String& chooseLanguage(const char* httpDir);

 private:
  Entry entries_[kMaxEntries];
  int count_;
  String language_;
  String country_;
};

#endif  // QVL_WEB_ACCEPT_LANGUAGE_H_
