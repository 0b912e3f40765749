// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzzes two readers of outside text: the decoding of a configuration form
// body, and the MIME table, whose parsed form must answer every name
// exactly as the plain lookup over the same text does.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "web/form_body.h"
#include "web/mime_table.h"
#include "web/mime_types.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  std::string decoded = decodeForm(input);
  if (decoded.size() > input.size()) abort();  // decoding never grows the text

  // The first line is a file name, the rest a mime.types text.
  size_t lf = input.find('\n');
  std::string name = input.substr(0, lf == std::string::npos ? input.size() : lf);
  std::string table = lf == std::string::npos ? "" : input.substr(lf + 1);
  name = name.substr(0, name.find('\0'));
  table = table.substr(0, table.find('\0'));
  MimeTable parsed(table.c_str());
  std::unique_ptr<String> a(parsed.typeFor(name.c_str()));
  std::unique_ptr<String> b(mimeTypeFor(table.c_str(), name.c_str()));
  if (!a->equals(b.get())) abort();
  return 0;
}
