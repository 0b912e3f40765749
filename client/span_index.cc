// SPDX-License-Identifier: GPL-2.0-or-later
#include "span_index.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "client_error.h"
#include "common/errno_text.h"
#include "common/unique_fd.h"
#include "core/sha256.h"
#include "daemon_session.h"
#include "json_text.h"
#include "protocol_text.h"

namespace qvl::client {
namespace {

constexpr size_t kReadBytes = 1 << 20;
// Stand-ins of the bound: the widest disc number, a digest, an identifier.
constexpr int kWidestDiscNumber = 99999;

std::string hexOf(Sha256& hash) {
  char hex[Sha256::kHexSize];
  hash.finishHex(hex);
  return hex;
}

// A piece without a digest shows 64 dashes, as long as a real digest, so an index rendered before
// the files are read has the same length. The static string lets a reference be returned.
const std::string& digestOf(const SetDigests& digests, size_t piece) {
  static const std::string unknown(64, '-');
  return piece < digests.pieces.size() ? digests.pieces[piece] : unknown;
}

const std::string& wholeDigestOf(const SetDigests& digests, const std::string& place) {
  static const std::string unknown(64, '-');
  auto it = digests.wholes.find(place);
  return it == digests.wholes.end() ? unknown : it->second;
}

// Text wider than the column is kept whole rather than cut.
std::string padded(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// A name for a shell's command line, in single quotes when it needs them.
std::string shellWord(const std::string& name) {
  bool plain = !name.empty();
  for (char c : name) {
    bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '.' || c == '_' || c == '-' || c == '+' || c == ',';
    plain = plain && safe;
  }
  if (plain) return name;
  std::string quoted = "'";
  // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote and
  // opens them again: it's becomes 'it'\''s'. An empty name becomes ''.
  for (char c : name) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string baseName(const std::string& place) {
  size_t slash = place.rfind('/');
  return slash == std::string::npos ? place : place.substr(slash + 1);
}

std::string heading(const SpanPlan& plan, int disc, const std::string& setId) {
  int discs = static_cast<int>(plan.discs.size());
  return setVolumeName(plan.name, disc, discs) + ": disc " + std::to_string(disc) + " of " +
         std::to_string(discs) + " of the archive set " + printable(plan.name) +
         "\nSet identifier: " + setId + "\n" + std::to_string(plan.files) + " files, " +
         std::to_string(plan.bytes) + " bytes in all, written by qvl " + kClientVersion + ".\n";
}

std::string textBody(const SpanPlan& plan, const SetDigests& digests) {
  std::string out =
      "\nEvery disc of the set is a file system of its own; its SHA256SUMS lists the\n"
      "digests of its own files (sha256sum -c SHA256SUMS checks them). This index\n"
      "lists every file of the set: the disc it is on, its size in bytes, its\n"
      "SHA-256 digest and its path.\n\n";
  // The column holds the highest disc number but is never narrower than its heading "disc": 12
  // discs give 4, 12000 give 5.
  size_t width = std::to_string(plan.discs.size()).size();
  if (width < 4) width = 4;
  // "sha256" and 58 blanks fill the 64 columns of a digest, so that "path" stands above the paths.
  out += padded("disc", width) + "  " + padded("bytes", 12) + "  sha256" + std::string(58, ' ') +
         "  path\n";
  for (size_t i = 0; i < plan.pieces.size(); i++) {
    const SpanPiece& p = plan.pieces[i];
    out += padded(std::to_string(p.discNumber), width) + "  " + padded(std::to_string(p.size), 12) +
           "  " + digestOf(digests, i) + "  " + printable(p.disc) + "\n";
  }
  bool cut = false;
  for (size_t i = 0; i < plan.pieces.size(); i++) {
    const SpanPiece& p = plan.pieces[i];
    // A cut file is described once, at its first part. Uncut files and later parts are passed
    // over.
    if (p.part != 1) continue;
    if (!cut) {
      out +=
          "\nFiles larger than one disc are cut into parts. To join one, copy its parts\n"
          "from their discs into one folder and put them together in order:\n";
      cut = true;
    }
    out += "\n" + printable(p.whole) + ": " + std::to_string(p.wholeSize) + " bytes, sha256 " +
           wholeDigestOf(digests, p.whole) + ", " + std::to_string(p.parts) + " parts on discs";
    std::string command = "cat", windows = "copy /b";
    for (int k = 0; k < p.parts; k++) {
      // Relies on the parts of a file standing next to each other in the plan, in order: with part
      // 1 of 3 at index 7, the others are at 8 and 9. The discs they are on may be in any order.
      const SpanPiece& part = plan.pieces[i + static_cast<size_t>(k)];
      out += (k == 0 ? " " : ", ") + std::to_string(part.discNumber);
      command += " " + shellWord(baseName(part.disc));
      windows += (k == 0 ? " \"" : " + \"") + baseName(part.disc) + "\"";
    }
    out += "\n  " + printable(command + " > " + shellWord(baseName(p.whole))) + "\n";
    out += "  (on Windows: " + printable(windows + " \"" + baseName(p.whole) + "\"") + ")\n";
  }
  return out;
}

std::string jsonBody(const SpanPlan& plan, const SetDigests& digests) {
  std::string files = "[";
  for (size_t i = 0; i < plan.pieces.size(); i++) {
    const SpanPiece& p = plan.pieces[i];
    JsonObject o;
    o.add("path", p.disc).add("size", p.size).add("sha256", digestOf(digests, i));
    o.add("disc", p.discNumber);
    // Uncut files have no part fields, so a reader can tell the parts by them.
    if (p.part > 0) {
      o.add("part", p.part).add("parts", p.parts).add("of", p.whole);
      o.add("offset", p.offset);
    }
    files += (i == 0 ? "" : ",\n  ") + o.text();
  }
  files += "]";
  std::string whole = "[";
  bool first = true;
  for (const SpanPiece& p : plan.pieces) {
    if (p.part != 1) continue;
    JsonObject o;
    o.add("path", p.whole).add("size", p.wholeSize).add("sha256", wholeDigestOf(digests, p.whole));
    o.add("parts", p.parts);
    whole += (first ? "" : ",\n  ") + o.text();
    first = false;
  }
  whole += "]";
  // Begins with a comma and ends with a brace because it continues the object that jsonHead()
  // leaves open; neither text is valid JSON alone.
  return ",\n \"files\": " + files + ",\n \"cut\": " + whole + "}\n";
}

std::string jsonHead(const SpanPlan& plan, int disc, const std::string& setId) {
  int discs = static_cast<int>(plan.discs.size());
  std::string head = JsonObject()
                         .add("set", plan.name)
                         .add("id", setId)
                         .add("disc", disc)
                         .add("discs", discs)
                         .add("volume", setVolumeName(plan.name, disc, discs))
                         .add("fileCount", plan.files)
                         .add("bytes", plan.bytes)
                         .text();
  head.pop_back();  // the object goes on
  return head;
}

}  // namespace

std::string indexText(const SpanPlan& plan, int disc, const std::string& setId,
                      const SetDigests& digests) {
  return heading(plan, disc, setId) + textBody(plan, digests);
}

std::string indexJson(const SpanPlan& plan, int disc, const std::string& setId,
                      const SetDigests& digests) {
  return jsonHead(plan, disc, setId) + jsonBody(plan, digests);
}

// Renders both indexes with five-digit disc numbers and dashes for digests, and counts the bytes.
// The planner needs this before any piece has a disc, and calls it again whenever files are cut
// anew. A field added to the index is counted by itself, but one whose length depends on the disc
// needs its widest value set here.
long long indexBytesBound(const SpanPlan& plan) {
  SpanPlan widest;
  widest.name = plan.name;
  widest.files = plan.files;
  widest.bytes = plan.bytes;
  widest.pieces = plan.pieces;
  for (SpanPiece& p : widest.pieces) p.discNumber = kWidestDiscNumber;
  // The renderers take the number of discs, and from it the column width, from the size of this
  // list; the entries themselves are not read.
  widest.discs.resize(kWidestDiscNumber);
  std::string id(64, 'f');
  SetDigests none;
  return static_cast<long long>(indexText(widest, kWidestDiscNumber, id, none).size() +
                                indexJson(widest, kWidestDiscNumber, id, none).size());
}

SetDigests digestSet(const SpanPlan& plan, const std::function<void(long long)>& progress) {
  SetDigests digests;
  digests.pieces.resize(plan.pieces.size());
  std::vector<char> buffer(kReadBytes);
  long long done = 0;
  // No step here: the inner loop moves i past all the pieces it has read.
  for (size_t i = 0; i < plan.pieces.size();) {
    const SpanPiece& first = plan.pieces[i];
    // Opened once for all parts of a cut file. The parts are read straight on from one another
    // without seeking, which holds because they are contiguous and in order, the first at offset
    // 0.
    tools::UniqueFd fd(open(first.local.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) {
      throw JobError("cannot read " + first.local + ": " + tools::errnoText(errno));
    }
    Sha256 whole;
    // A whole file, or every part of a cut one in order.
    size_t count = first.part > 0 ? static_cast<size_t>(first.parts) : 1;
    for (size_t k = 0; k < count; k++, i++) {
      const SpanPiece& p = plan.pieces[i];
      Sha256 piece;
      // An empty file skips the loop and still gets a digest, that of no bytes.
      for (long long left = p.size; left > 0;) {
        // Never reads past the end of the piece, or the next part's bytes would enter this part's
        // digest. A piece of 2.5 MiB takes at least three reads.
        size_t want = static_cast<size_t>(std::min<long long>(left, kReadBytes));
        ssize_t n = read(fd.get(), buffer.data(), want);
        // Interrupted by a signal before any byte came: the same read is tried again, with the
        // counts unchanged.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw JobError("cannot read " + p.local + ": " + tools::errnoText(errno));
        if (n == 0) throw JobError(p.local + " is shorter than when the set was planned");
        // The same bytes go into both digests, so a cut file need not be read a second time for
        // its digest as a whole.
        piece.update(buffer.data(), static_cast<size_t>(n));
        whole.update(buffer.data(), static_cast<size_t>(n));
        left -= n;
        done += n;
        if (progress) progress(done);
      }
      digests.pieces[i] = hexOf(piece);
    }
    // Stored under the file's uncut path, which is how the index looks it up. An uncut file gets
    // no entry, as its piece digest already covers it.
    if (first.part > 0) digests.wholes[first.whole] = hexOf(whole);
  }
  return digests;
}

std::string sha256Hex(const std::string& text) {
  Sha256 hash;
  hash.update(text.data(), text.size());
  return hexOf(hash);
}

// Contents are represented by size and modification time, so this is quick even for a large set.
// The planner sorts files by path, so the order in which the tree was read does not matter.
// Changing the layout of the listing changes the fingerprint of an unchanged plan, and one kept
// from an earlier run would no longer match.
std::string planFingerprint(const SpanPlan& plan) {
  std::string listing = plan.name + "\n" + std::to_string(plan.capacitySectors) + "\n";
  for (const SpanPiece& p : plan.pieces) {
    listing += std::to_string(p.discNumber) + " " + std::to_string(p.offset) + " " +
               std::to_string(p.size) + " " + std::to_string(static_cast<long long>(p.mtime)) +
               " " + p.disc + "\n";
  }
  // Directories count as well, so adding an empty one makes a different set.
  for (const UploadItem& d : plan.directories) listing += "d " + d.disc + "\n";
  return sha256Hex(listing);
}

}  // namespace qvl::client
