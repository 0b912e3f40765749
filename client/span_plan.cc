// SPDX-License-Identifier: GPL-2.0-or-later
#include "span_plan.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

#include "client_error.h"
#include "span_index.h"

namespace qvl::client {
namespace {

// The file system's costs, each at its largest. A directory record of
// ISO 9660 with its Rock Ridge fields (PX, TF, NM, RR) takes up to 255
// bytes; a long name moves the rest into a continuation area. Records do
// not cross sectors: counted as 256 bytes each, eight fill a sector.
constexpr long long kRecordBytes = 256;
// The Rock Ridge fields of a record besides the name, and the ISO name.
constexpr long long kRockRidgeBytes = 180;
// Joliet names keep at most this many UTF-16 units.
constexpr long long kJolietNameUnits = 103;
// The 16 sectors of the system area, the volume descriptors (primary,
// Joliet, terminator, the image tool's own), four path tables with their
// rounding, the root's extents and continuation area, the image tool's
// padding of 150 sectors, its rounding of the image to 16 sectors, and the
// run-out of a track written at once.
constexpr long long kFixedSectors = 16 + 8 + 8 + 6 + 150 + 16 + 16;
// Each directory rounds its ISO 9660 and Joliet extents and its
// continuation area up to whole sectors.
constexpr long long kDirectorySectors = 3;
// A part of a cut file stays below the 4 GiB that one ISO 9660 extent
// holds, so that any image tool takes it whole.
constexpr long long kMaxPartBytes = (4LL << 30) - kSectorBytes;
// The index is bounded again until it settles (it grows with the parts).
constexpr int kIndexRounds = 8;

long long sectorsOf(long long bytes) { return (bytes + kSectorBytes - 1) / kSectorBytes; }

std::string parentOf(const std::string& place) {
  size_t slash = place.rfind('/');
  return slash == std::string::npos ? "" : place.substr(0, slash);
}

long long nameBytes(const std::string& place) {
  size_t slash = place.rfind('/');
  return static_cast<long long>(slash == std::string::npos ? place.size()
                                                           : place.size() - slash - 1);
}

// The records of one name: ISO 9660 with Rock Ridge (and its continuation)
// and Joliet (33 bytes and at most 103 UTF-16 units of the name).
long long recordBytes(const std::string& place) {
  long long name = nameBytes(place);
  long long iso = kRecordBytes * ((kRockRidgeBytes + name + kRecordBytes - 1) / kRecordBytes);
  return iso + kRecordBytes;
}

// A line of SHA256SUMS: digest, two blanks, the name (a backslash or line
// end in it escaped, with a backslash in front of the line), line end.
long long manifestLineBytes(const std::string& place) {
  long long specials = 0;
  for (char c : place) specials += c == '\\' || c == '\n' || c == '\r';
  return 64 + 2 + static_cast<long long>(place.size()) + specials + (specials > 0) + 1;
}

// A directory: its records in its parent, "." and ".." in both trees, and
// its entries in the four path tables.
long long directoryBytes(const std::string& place) {
  long long name = std::min(nameBytes(place), kJolietNameUnits);
  return recordBytes(place) + 4 * kRecordBytes + 4 * (9 + 2 * name);
}

struct Directory {
  std::string place;
  int parent = -1;                               // -1 for the root
  std::vector<int> children;                     // directories
  std::vector<size_t> pieces;                    // pieces right in it
  long long data = 0, meta = 0, dirSectors = 0;  // the whole subtree
};

// What goes onto one disc as one: a piece, or a directory's subtree.
struct Unit {
  int directory = -1;  // the subtree's directory, -1 for a piece
  size_t piece = 0;
  int hangsIn = 0;     // the directory the unit is placed in
  long long data = 0;  // sectors of file data
  long long meta = 0;  // bytes of records and manifest lines
  long long dirSectors = 0;
  const std::string* key = nullptr;  // its first place, for a stable order
  long long size() const { return data + dirSectors + sectorsOf(meta); }
};

struct Bin {
  long long data = 0, meta = 0, dirSectors = 0;
  std::unordered_set<int> directories;  // placed with their records
  std::vector<size_t> units;
};

// Free sectors of the bins, for the first bin with at least so many.
class FreeTree {
 public:
  explicit FreeTree(size_t bins) {
    while (size_ < bins) size_ *= 2;
    free_.assign(2 * size_, -1);
  }
  void set(size_t bin, long long free) {
    size_t i = bin + size_;
    free_[i] = free;
    for (i /= 2; i > 0; i /= 2) free_[i] = std::max(free_[2 * i], free_[2 * i + 1]);
  }
  // The first bin from on with at least need free; npos when none.
  size_t first(size_t from, long long need) const { return find(1, 0, size_, from, need); }

 private:
  size_t find(size_t node, size_t lo, size_t hi, size_t from, long long need) const {
    if (hi <= from || free_[node] < need) return std::string::npos;
    if (hi - lo == 1) return lo;
    size_t mid = (lo + hi) / 2;
    size_t left = find(2 * node, lo, mid, from, need);
    return left != std::string::npos ? left : find(2 * node + 1, mid, hi, from, need);
  }
  size_t size_ = 1;
  std::vector<long long> free_;
};

class Packer {
 public:
  Packer(std::vector<Directory>& dirs, const std::vector<SpanPiece>& pieces, long long room)
      : dirs_(dirs), pieces_(pieces), room_(room) {}

  // Units that are whole subtrees when their size is at most limit (and
  // they fit on an empty disc), else their contents.
  std::vector<Unit> units(long long limit) const {
    std::vector<Unit> out;
    addContents(0, limit, out);
    return out;
  }

  std::vector<Bin> pack(const std::vector<Unit>& units) const {
    std::vector<size_t> order(units.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
      long long sa = units[a].size(), sb = units[b].size();
      return sa != sb ? sa > sb : *units[a].key < *units[b].key;
    });
    std::vector<Bin> bins;
    FreeTree tree(units.size() + 1);
    for (size_t u : order) {
      const Unit& unit = units[u];
      size_t at = tree.first(0, unit.data + unit.dirSectors);
      while (at != std::string::npos && !fits(bins[at], unit)) {
        at = tree.first(at + 1, unit.data + unit.dirSectors);
      }
      if (at == std::string::npos) {
        at = bins.size();
        bins.emplace_back();
      }
      place(bins[at], unit);
      bins[at].units.push_back(u);
      tree.set(at, room_ - used(bins[at]));
    }
    return bins;
  }

  long long used(const Bin& bin) const { return bin.data + bin.dirSectors + sectorsOf(bin.meta); }

  // The directories above a unit not on the bin yet: their bytes and count.
  void chain(const Bin& bin, int dir, long long* meta, long long* count) const {
    for (; dir > 0 && bin.directories.count(dir) == 0; dir = dirs_[dir].parent) {
      *meta += directoryBytes(dirs_[dir].place);
      (*count)++;
    }
  }

  bool fits(const Bin& bin, const Unit& unit) const {
    long long meta = bin.meta + unit.meta, count = 0;
    chain(bin, unit.hangsIn, &meta, &count);
    long long sectors = bin.data + unit.data + bin.dirSectors + unit.dirSectors +
                        count * kDirectorySectors + sectorsOf(meta);
    return sectors <= room_;
  }

 private:
  void place(Bin& bin, const Unit& unit) const {
    long long count = 0;
    chain(bin, unit.hangsIn, &bin.meta, &count);
    for (int dir = unit.hangsIn; dir > 0 && bin.directories.insert(dir).second;) {
      dir = dirs_[dir].parent;
    }
    bin.data += unit.data;
    bin.meta += unit.meta;
    bin.dirSectors += unit.dirSectors + count * kDirectorySectors;
    if (unit.directory >= 0) bin.directories.insert(unit.directory);
  }

  void addContents(int dir, long long limit, std::vector<Unit>& out) const {
    const Directory& d = dirs_[dir];
    for (size_t p : d.pieces) out.push_back(pieceUnit(p, dir));
    for (int child : d.children) {
      const Directory& c = dirs_[child];
      Unit group;
      group.directory = child;
      group.hangsIn = dir;
      group.data = c.data;
      group.meta = c.meta;
      group.dirSectors = c.dirSectors;
      group.key = &c.place;
      Bin empty;
      if (group.size() <= limit && fits(empty, group)) {
        out.push_back(group);
      } else {
        addContents(child, limit, out);
        if (c.pieces.empty() && c.children.empty()) out.push_back(group);
      }
    }
  }

  Unit pieceUnit(size_t p, int dir) const {
    const SpanPiece& piece = pieces_[p];
    Unit unit;
    unit.piece = p;
    unit.hangsIn = dir;
    unit.data = sectorsOf(piece.size);
    unit.meta = recordBytes(piece.disc) + manifestLineBytes(piece.disc);
    unit.key = &piece.disc;
    return unit;
  }

  std::vector<Directory>& dirs_;
  const std::vector<SpanPiece>& pieces_;
  long long room_;
};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return s;
}

std::string partName(const std::string& place, int part, int parts) {
  std::string number = std::to_string(part);
  size_t width = std::max<size_t>(2, std::to_string(parts).size());
  return place + ".part" + std::string(width - number.size(), '0') + number;
}

// The tree's files as pieces, those that do not fit on an empty disc cut
// into parts. Throws UsageError when a part's name is taken or a disc has
// no room for a part.
std::vector<SpanPiece> cutPieces(const std::vector<const UploadItem*>& files,
                                 const std::set<std::string>& taken, long long room) {
  std::vector<SpanPiece> pieces;
  for (const UploadItem* f : files) {
    SpanPiece piece;
    piece.disc = f->disc;
    piece.local = f->local;
    piece.size = f->size;
    piece.mode = f->mode;
    piece.mtime = f->mtime;
    // On an empty disc: the directories above, the records, the data.
    long long meta = recordBytes(f->disc) + manifestLineBytes(f->disc) + 16;
    long long dirSectors = 0;
    for (std::string d = parentOf(f->disc); !d.empty(); d = parentOf(d)) {
      meta += directoryBytes(d);
      dirSectors += kDirectorySectors;
    }
    long long free = room - dirSectors - sectorsOf(meta);
    if (sectorsOf(f->size) <= free) {
      pieces.push_back(piece);
      continue;
    }
    long long partBytes = std::min(free * kSectorBytes, kMaxPartBytes);
    if (partBytes <= 0) {
      throw UsageError("a disc of the set has no room for a part of " + f->disc);
    }
    int parts = static_cast<int>((f->size + partBytes - 1) / partBytes);
    for (int i = 1; i <= parts; i++) {
      SpanPiece part = piece;
      part.disc = partName(f->disc, i, parts);
      if (taken.count(lower(part.disc)) != 0) {
        throw UsageError(f->disc + " is cut into parts, but " + part.disc +
                         " is a file of the tree too");
      }
      part.offset = (i - 1) * partBytes;
      part.size = std::min(partBytes, f->size - part.offset);
      part.part = i;
      part.parts = parts;
      part.whole = f->disc;
      part.wholeSize = f->size;
      pieces.push_back(part);
    }
  }
  return pieces;
}

void checkPlaces(const UploadPlan& tree, std::set<std::string>* taken) {
  for (const UploadItem& item : tree.items) {
    if (item.kind == UploadItem::Kind::kTrack) {
      throw UsageError("audio tracks cannot be written as a set of discs");
    }
    taken->insert(lower(item.disc));
  }
  for (const char* added : {"index.txt", "index.json", "sha256sums"}) {
    if (taken->count(added) != 0) {
      throw UsageError(std::string("the tree holds ") + added +
                       " at its root, which every disc of a set carries: rename it");
    }
  }
}

std::vector<Directory> directoriesOf(const std::vector<SpanPiece>& pieces,
                                     const std::map<std::string, const UploadItem*>& dirItems) {
  std::map<std::string, int> ids;
  std::vector<Directory> dirs(1);  // the root
  ids[""] = 0;
  std::set<std::string> places;
  for (const auto& [place, item] : dirItems) places.insert(place);
  for (const SpanPiece& p : pieces) {
    for (std::string d = parentOf(p.disc); !d.empty(); d = parentOf(d)) places.insert(d);
  }
  // Parents sort before their children.
  for (const std::string& place : places) {
    Directory d;
    d.place = place;
    d.parent = ids.at(parentOf(place));
    ids[place] = static_cast<int>(dirs.size());
    dirs[d.parent].children.push_back(static_cast<int>(dirs.size()));
    dirs.push_back(d);
  }
  for (size_t i = 0; i < pieces.size(); i++) {
    Directory& d = dirs[ids.at(parentOf(pieces[i].disc))];
    d.pieces.push_back(i);
  }
  // Subtree totals, children first.
  for (size_t i = dirs.size(); i-- > 0;) {
    Directory& d = dirs[i];
    for (size_t p : d.pieces) {
      d.data += sectorsOf(pieces[p].size);
      d.meta += recordBytes(pieces[p].disc) + manifestLineBytes(pieces[p].disc);
    }
    if (i > 0) {
      d.meta += directoryBytes(d.place);
      d.dirSectors += kDirectorySectors;
      Directory& parent = dirs[d.parent];
      parent.data += d.data;
      parent.meta += d.meta;
      parent.dirSectors += d.dirSectors;
    }
  }
  return dirs;
}

void fillDiscs(SpanPlan& plan, const std::vector<Directory>& dirs, const std::vector<Unit>& units,
               const std::vector<Bin>& bins, long long fixed) {
  for (size_t b = 0; b < bins.size(); b++) {
    SpanDisc disc;
    std::set<std::string> places;
    std::vector<int> stack;
    for (size_t u : bins[b].units) {
      const Unit& unit = units[u];
      if (unit.directory < 0) {
        disc.pieces.push_back(unit.piece);
      } else {
        stack.push_back(unit.directory);
      }
      for (int d = unit.hangsIn; d > 0; d = dirs[d].parent) places.insert(dirs[d].place);
    }
    // A whole subtree: every directory and piece below it.
    while (!stack.empty()) {
      int d = stack.back();
      stack.pop_back();
      places.insert(dirs[d].place);
      for (size_t p : dirs[d].pieces) disc.pieces.push_back(p);
      for (int c : dirs[d].children) stack.push_back(c);
    }
    std::sort(disc.pieces.begin(), disc.pieces.end());
    for (size_t p : disc.pieces) {
      plan.pieces[p].discNumber = static_cast<int>(b + 1);
      disc.dataBytes += plan.pieces[p].size;
    }
    disc.directories.assign(places.begin(), places.end());
    disc.sectors = fixed + bins[b].data + bins[b].dirSectors + sectorsOf(bins[b].meta);
    disc.fill = static_cast<double>(disc.sectors) / static_cast<double>(plan.capacitySectors);
    plan.discs.push_back(std::move(disc));
  }
  // Grouped when no directory (with files of its own) is on two discs.
  std::map<std::string, int> home;
  plan.grouped = true;
  for (const SpanPiece& p : plan.pieces) {
    std::string dir = parentOf(p.part > 0 ? p.whole : p.disc);
    auto [it, fresh] = home.emplace(dir, p.discNumber);
    if (!fresh && it->second != p.discNumber && p.part == 0) plan.grouped = false;
  }
}

}  // namespace

long long nominalSectors(const std::string& medium) {
  if (medium.empty() || medium == "CD-R" || medium == "CD-RW") return 359849;
  if (medium == "DVD-R" || medium == "DVD-RW") return 2298496;
  if (medium == "DVD+R" || medium == "DVD+RW") return 2295104;
  if (medium == "BD-R") return 12219392;
  if (medium == "BD-RE") return 11826176;  // formatted with the default spare area
  return 0;
}

long long parseDiscSize(const std::string& text) {
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') digits++;
  std::string unit = text.substr(digits);
  long long factor = 0;
  if (unit.empty()) factor = 1;
  if (unit == "K" || unit == "k") factor = 1LL << 10;
  if (unit == "M" || unit == "m") factor = 1LL << 20;
  if (unit == "G" || unit == "g") factor = 1LL << 30;
  if (unit == "s") factor = kSectorBytes;
  if (digits == 0 || digits > 12 || factor == 0) {
    throw UsageError("--disc-size " + text +
                     ": give bytes, or a number with K, M, G or s (sectors of 2048 bytes)");
  }
  return std::stoll(text.substr(0, digits)) * factor / kSectorBytes;
}

std::string setVolumeName(const std::string& name, int disc, int discs) {
  std::string suffix = "_" + std::to_string(disc) + "_OF_" + std::to_string(discs);
  size_t keep = suffix.size() >= 32 ? 0 : 32 - suffix.size();
  size_t seen = 0, end = name.size();
  for (size_t i = 0; i < name.size(); i++) {
    if ((static_cast<unsigned char>(name[i]) & 0xC0) != 0x80 && seen++ == keep) {
      end = i;
      break;
    }
  }
  return name.substr(0, end) + suffix;
}

SpanPlan planSpan(const UploadPlan& tree, const std::string& name, long long capacitySectors) {
  std::set<std::string> taken;
  checkPlaces(tree, &taken);
  SpanPlan plan;
  plan.name = name;
  plan.capacitySectors = capacitySectors;
  // By place, whatever order the tree was read in.
  std::vector<const UploadItem*> files;
  std::map<std::string, const UploadItem*> dirItems;
  for (const UploadItem& item : tree.items) {
    if (item.kind == UploadItem::Kind::kFile) files.push_back(&item);
    if (item.kind == UploadItem::Kind::kDirectory) dirItems.emplace(item.disc, &item);
  }
  std::sort(files.begin(), files.end(),
            [](const UploadItem* a, const UploadItem* b) { return a->disc < b->disc; });
  for (const auto& [place, item] : dirItems) plan.directories.push_back(*item);
  for (const UploadItem* f : files) plan.bytes += f->size;
  plan.files = static_cast<long long>(files.size());

  // The index lists every piece, so it grows as files are cut: bounded
  // again until the parts no longer change.
  long long fixed = kFixedSectors;
  for (int round = 0;; round++) {
    long long room = capacitySectors - fixed - plan.indexSectors;
    if (room <= 0) {
      throw UsageError("a disc of " + std::to_string(capacitySectors) +
                       " sectors cannot hold the set's own files (index " +
                       std::to_string(plan.indexSectors) + " sectors)");
    }
    plan.pieces = cutPieces(files, taken, room);
    long long index = sectorsOf(indexBytesBound(plan)) + 2 +
                      sectorsOf(2 * (recordBytes("INDEX.JSON") + manifestLineBytes("INDEX.JSON")));
    if (index <= plan.indexSectors) break;
    if (round == kIndexRounds) {
      throw UsageError("the set's index does not settle on discs of " +
                       std::to_string(capacitySectors) + " sectors");
    }
    plan.indexSectors = index;
  }
  long long room = capacitySectors - fixed - plan.indexSectors;
  std::vector<Directory> dirs = directoriesOf(plan.pieces, dirItems);
  Packer packer(dirs, plan.pieces, room);

  // File by file first: the count of discs that keeping directories
  // together may not exceed. Then whole subtrees, the largest broken up
  // further each round, until the groups need no more discs.
  std::vector<Unit> best = packer.units(0);
  std::vector<Bin> bestBins = packer.pack(best);
  for (long long limit = room; limit > 0; limit /= 2) {
    std::vector<Unit> units = packer.units(limit);
    if (units.size() == best.size()) break;  // nothing is grouped any more
    std::vector<Bin> bins = packer.pack(units);
    if (bins.size() <= bestBins.size()) {
      best = std::move(units);
      bestBins = std::move(bins);
      break;
    }
  }
  fillDiscs(plan, dirs, best, bestBins, fixed + plan.indexSectors);
  return plan;
}

UploadPlan discUpload(const SpanPlan& plan, int disc) {
  const SpanDisc& d = plan.discs.at(static_cast<size_t>(disc - 1));
  std::map<std::string, const UploadItem*> known;
  for (const UploadItem& item : plan.directories) known.emplace(item.disc, &item);
  UploadPlan upload;
  std::vector<UploadItem> dirs;
  for (const std::string& place : d.directories) {
    UploadItem item;
    auto it = known.find(place);
    if (it != known.end()) {
      item = *it->second;
    } else {
      item.mode = 0755;
    }
    item.kind = UploadItem::Kind::kDirectory;
    item.disc = place;
    dirs.push_back(item);
    upload.items.push_back(item);
  }
  for (size_t p : d.pieces) {
    const SpanPiece& piece = plan.pieces[p];
    UploadItem item;
    item.kind = UploadItem::Kind::kFile;
    item.local = piece.local;
    item.disc = piece.disc;
    item.size = piece.size;
    item.mode = piece.mode;
    item.mtime = piece.mtime;
    item.offset = piece.offset;
    item.length = piece.size;
    upload.items.push_back(item);
    upload.bytes += piece.size;
    upload.files++;
  }
  // Once more after their contents, which changed their times on the
  // daemon.
  for (const UploadItem& item : dirs) upload.items.push_back(item);
  return upload;
}

}  // namespace qvl::client
