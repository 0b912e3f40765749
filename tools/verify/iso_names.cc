// SPDX-License-Identifier: GPL-2.0-or-later
#include "verify/iso_names.h"

namespace qvl::tools {
namespace {

constexpr size_t kJolietNameUnits = 64;  // UTF-16 units kept by mkisofs
constexpr size_t kIsoNameChars = 31;     // with -full-iso9660-filenames

// Length in UTF-16 units of a UTF-8 text (four-byte sequences need two).
size_t utf16Units(const std::string& text) {
  size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

// Joliet forbids a few characters and the control characters, which
// mkisofs records as "_".
std::string jolietMapped(const std::string& name) {
  std::string out = name;
  for (char& c : out)
    if (c == '*' || c == '/' || c == ':' || c == ';' || c == '?' || c == '\\' ||
        static_cast<unsigned char>(c) < 0x20)
      c = '_';
  return out;
}

char isoChar(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') return static_cast<char>(c);
  return '_';
}

std::string isoMapped(const std::string& text) {
  std::string out;
  for (unsigned char c : text) out += isoChar(c);
  return out;
}

struct StemAndExtension {
  std::string stem;
  std::string extension;
  bool has_dot = false;
};

// The ISO 9660 form of a source name split at its one remaining dot. A
// directory keeps its dots; a file keeps only the last one, and ".tar.gz"
// becomes ".TGZ".
StemAndExtension isoForm(const std::string& name, bool is_dir) {
  StemAndExtension form;
  if (is_dir) {
    std::string out;
    for (unsigned char c : name) out += c == '.' ? '.' : isoChar(c);
    form.stem = out;
    return form;
  }
  std::string base = name;
  if (base.size() > 7 && base.ends_with(".tar.gz")) {
    form.stem = isoMapped(base.substr(0, base.size() - 7));
    form.extension = "TGZ";
    form.has_dot = true;
    return form;
  }
  const size_t dot = base.rfind('.');
  if (dot == std::string::npos) {
    form.stem = isoMapped(base);
    return form;
  }
  form.stem = isoMapped(base.substr(0, dot));
  form.extension = isoMapped(base.substr(dot + 1));
  form.has_dot = true;
  return form;
}

bool isoMatches(const std::string& source_name, std::string disc_name, bool is_dir) {
  if (!is_dir && disc_name.ends_with('.')) disc_name.pop_back();
  const StemAndExtension want = isoForm(source_name, is_dir);
  const std::string whole = want.has_dot ? want.stem + "." + want.extension : want.stem;
  if (whole == disc_name) return true;
  // A name mkisofs shortened (to 8.3 by default, to 31 characters with
  // -full-iso9660-filenames): each part cut to a prefix of its own.
  if (disc_name.size() >= whole.size() || disc_name.size() > kIsoNameChars) return false;
  if (is_dir || !want.has_dot) return whole.starts_with(disc_name) && !disc_name.empty();
  const size_t dot = disc_name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return want.stem.starts_with(disc_name.substr(0, dot)) &&
         want.extension.starts_with(disc_name.substr(dot + 1));
}

}  // namespace

bool nameMatches(const std::string& source_name, const std::string& disc_name, IsoTree::Names names,
                 bool is_dir) {
  if (source_name == disc_name) return true;
  switch (names) {
    case IsoTree::Names::kRockRidge:
      return false;
    case IsoTree::Names::kJoliet: {
      const std::string recorded = jolietMapped(source_name);
      if (recorded == disc_name) return true;
      return utf16Units(recorded) > kJolietNameUnits && utf16Units(disc_name) == kJolietNameUnits &&
             recorded.starts_with(disc_name);
    }
    case IsoTree::Names::kIso9660:
      return isoMatches(source_name, disc_name, is_dir);
  }
  return false;
}

int findName(const std::string& source_name, const std::vector<std::string>& candidates,
             IsoTree::Names names, bool is_dir) {
  for (size_t i = 0; i < candidates.size(); ++i)
    if (candidates[i] == source_name) return static_cast<int>(i);
  int found = -1;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (!nameMatches(source_name, candidates[i], names, is_dir)) continue;
    if (found >= 0) return -1;  // ambiguous: better "missing" than a wrong file
    found = static_cast<int>(i);
  }
  return found;
}

}  // namespace qvl::tools
