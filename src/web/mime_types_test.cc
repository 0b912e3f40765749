// SPDX-License-Identifier: GPL-2.0-or-later
#include "web/mime_types.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string typeOf(const char* table, const char* name) {
  String* type = mimeTypeFor(table, name);
  std::string text = type->cstr();
  delete type;
  return text;
}

TEST(MimeTypesTest, TheExtensionMustBeAWordOfItsLine) {
  const char* table =
      "# media types\n"
      "#chemical/x-daylight-smiles\tsmi\n"
      "text/html\t\t\t\thtml htm shtml\n"
      "image/png\t\t\t\tpng\r\n"
      "application/x-iso9660-image\t\tiso\n"
      "application/x-stuff stuff\n"
      "application/zip zip";
  struct Case {
    const char* name;
    const char* type;
  };
  const Case cases[] = {
      {"logo.png", "image/png"},       // before a CR
      {"/a.b/page.htm", "text/html"},  // after the last '.'
      {"x.html", "text/html"},
      {"x.shtml", "text/html"},
      {"x.ht", "application/octet-stream"},  // part of a longer word only
      {"x.tm", "application/octet-stream"},
      {"disc.iso", "application/x-iso9660-image"},
      {"a.zip", "application/zip"},           // at the very end of the text
      {"a.smi", "application/octet-stream"},  // only in a comment
      {"a.media", "application/octet-stream"},
      {"a.PNG", "application/octet-stream"},  // case matters
      {"a.", "application/octet-stream"},
      {"png", "image/png"},                    // no '.': the whole name
      {"a.text", "application/octet-stream"},  // only inside a type
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(typeOf(table, c.name), c.type);
  }
  EXPECT_EQ(typeOf("", "a.png"), "application/octet-stream");
}

}  // namespace
