// SPDX-License-Identifier: GPL-2.0-or-later
#include "span_plan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <random>

#include "client_error.h"
#include "span_index.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace qvl::client {
namespace {

constexpr long long kMiB = 1 << 20;

// The local path lies under /nowhere and need not exist, because planSpan works from places, sizes
// and times alone. That lets the tests plan trees of gigabytes without writing them.
UploadItem fileItem(const std::string& place, long long size) {
  UploadItem item;
  item.kind = UploadItem::Kind::kFile;
  item.disc = place;
  item.local = "/nowhere/" + place;
  item.size = size;
  item.mode = 0644;
  item.mtime = 1700000000;
  return item;
}

UploadItem dirItem(const std::string& place) {
  UploadItem item;
  item.kind = UploadItem::Kind::kDirectory;
  item.disc = place;
  item.mode = 0755;
  return item;
}

// A tree from "place:size" files; the directories above them are added.
UploadPlan treeOf(const std::vector<std::pair<std::string, long long>>& files) {
  UploadPlan plan;
  // The map serves as an ordered set: a directory shared by several files is listed once, and a
  // parent comes before its children, since "a" sorts before "a/b".
  std::map<std::string, bool> dirs;
  for (const auto& [place, size] : files) {
    // Each '/' ends the name of one directory: "big/dir/f0" gives "big" and "big/dir", while a
    // file at the root such as "a.txt" gives none.
    for (size_t s = place.find('/'); s != std::string::npos; s = place.find('/', s + 1)) {
      dirs[place.substr(0, s)] = true;
    }
  }
  for (const auto& [d, unused] : dirs) plan.items.push_back(dirItem(d));
  for (const auto& [place, size] : files) {
    plan.items.push_back(fileItem(place, size));
    plan.bytes += size;
    plan.files++;
  }
  return plan;
}

// What every plan must hold: no disc over its size, every byte of every
// file on exactly one disc, and every
// piece's directories on its disc.
void expectSound(const UploadPlan& tree, const SpanPlan& plan) {
  // Bytes met so far of each file, keyed by the place of the whole file, so that the parts of a
  // cut file add up under one key.
  std::map<std::string, long long> covered;
  for (size_t d = 0; d < plan.discs.size(); d++) {
    const SpanDisc& disc = plan.discs[d];
    EXPECT_LE(disc.sectors, plan.capacitySectors) << "disc " << d + 1;
    // A disc may hold directories alone, as empty directories need a place too, but not nothing at
    // all.
    EXPECT_FALSE(disc.pieces.empty() && disc.directories.empty()) << "disc " << d + 1;
    for (size_t p : disc.pieces) {
      const SpanPiece& piece = plan.pieces[p];
      EXPECT_EQ(piece.discNumber, static_cast<int>(d + 1));
      std::string file = piece.part > 0 ? piece.whole : piece.disc;
      // A new key starts at 0, which is the offset of a whole file and of a first part. Each later
      // part must start where the bytes counted so far end, so a gap, an overlap or parts on discs
      // out of order fail here, as does a second copy of a file that has bytes.
      EXPECT_EQ(covered[file], piece.offset) << piece.disc;
      covered[file] += piece.size;
      for (size_t s = piece.disc.find('/'); s != std::string::npos;
           s = piece.disc.find('/', s + 1)) {
        // The binary search needs the disc's directories in plain string order, which also keeps
        // parents before children.
        EXPECT_TRUE(std::binary_search(disc.directories.begin(), disc.directories.end(),
                                       piece.disc.substr(0, s)))
            << piece.disc;
      }
    }
  }
  // The loop above sees only what was planned. This one starts from the tree, so a file that was
  // left out or whose last part is missing shows up as too few bytes.
  for (const UploadItem& item : tree.items) {
    if (item.kind == UploadItem::Kind::kFile) {
      EXPECT_EQ(covered[item.disc], item.size) << item.disc;
    }
  }
}

std::vector<std::pair<std::string, long long>> filesOf(const std::string& dir, int count,
                                                       long long size) {
  std::vector<std::pair<std::string, long long>> files;
  for (int i = 0; i < count; i++) files.push_back({dir + "/f" + std::to_string(i), size});
  return files;
}

template <typename... T>
std::vector<std::pair<std::string, long long>> joined(T... parts) {
  // The fold over the comma operator appends the lists in the order of the arguments.
  std::vector<std::pair<std::string, long long>> all;
  (all.insert(all.end(), parts.begin(), parts.end()), ...);
  return all;
}

TEST(SpanPlan, TreesBecomeSetsOfDiscs) {
  const long long disc = 50 * kMiB / kSectorBytes;  // sectors
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, long long>> files;
    size_t discs;
    bool grouped;
  };
  // A disc of 50 MiB holds less than 50 MiB of files, since the file system and the index take
  // room. So nine files of 5 MiB fit on a disc but not ten: the 18 files of the broken-up case
  // need two discs, though only one whole directory of 30 MiB fits on each. In the same way four
  // files of 10 MiB fit, and twelve need three discs. The cut file still counts as grouped,
  // although its directory appears on three discs.
  const Case cases[] = {
      {"one small file", {{"a.txt", 10}}, 1, true},
      {"two directories of 30 MiB", joined(filesOf("a", 3, 10 * kMiB), filesOf("b", 3, 10 * kMiB)),
       2, true},
      {"three of 20 MiB: two share a disc",
       joined(filesOf("a", 2, 10 * kMiB), filesOf("b", 2, 10 * kMiB), filesOf("c", 2, 10 * kMiB)),
       2, true},
      // Whole, the three need three discs; file by file two.
      {"three of 30 MiB are broken up",
       joined(filesOf("a", 6, 5 * kMiB), filesOf("b", 6, 5 * kMiB), filesOf("c", 6, 5 * kMiB)), 2,
       false},
      {"a directory larger than a disc", filesOf("big/dir", 12, 10 * kMiB), 3, false},
      {"a file of two and a half discs", {{"x/huge.iso", 125 * kMiB}}, 3, true},
      {"empty files", filesOf("e", 1000, 0), 1, true},
  };
  for (const Case& c : cases) {
    UploadPlan tree = treeOf(c.files);
    SpanPlan plan = planSpan(tree, "SET", disc);
    EXPECT_EQ(plan.discs.size(), c.discs) << c.what;
    EXPECT_EQ(plan.grouped, c.grouped) << c.what;
    expectSound(tree, plan);
  }
}

TEST(SpanPlan, ManySmallFilesFillTheDiscs) {
  // The fixed seed and the plain remainder give the same sizes with every standard library; the
  // results of the library's distributions may differ between implementations.
  std::mt19937 random(7);
  std::vector<std::pair<std::string, long long>> files;
  // 300 directories of 200 files, with sizes below 64 KiB and about 32 KiB on average, come to
  // nearly 2 GB, or between two and three CD-Rs.
  for (int i = 0; i < 60000; i++) {
    files.push_back({"d" + std::to_string(i % 300) + "/file" + std::to_string(i) + ".dat",
                     static_cast<long long>(random() % (64 * 1024))});
  }
  UploadPlan tree = treeOf(files);
  SpanPlan plan = planSpan(tree, "SMALL", nominalSectors("CD-R"));
  ASSERT_GE(plan.discs.size(), 3u);
  expectSound(tree, plan);
  // The last disc takes what is left over and may be nearly empty, so it is not held to the limit.
  for (size_t d = 0; d + 1 < plan.discs.size(); d++) {
    EXPECT_GE(plan.discs[d].fill, 0.95) << "disc " << d + 1;
  }
}

// The same tree read in another order, with its directories listed twice
// as the upload plan lists them, gives the same plan.
TEST(SpanPlan, TheSameTreeGivesTheSamePlan) {
  std::mt19937 random(11);
  std::vector<std::pair<std::string, long long>> files;
  // As 17 and 5 have no common factor, the files spread over 85 directories at the second level.
  for (int i = 0; i < 3000; i++) {
    files.push_back(
        {"t" + std::to_string(i % 17) + "/s" + std::to_string(i % 5) + "/n" + std::to_string(i),
         static_cast<long long>(random() % (3 * kMiB))});
  }
  UploadPlan tree = treeOf(files);
  UploadPlan shuffled = tree;
  // The loop reads tree and appends to shuffled, since appending to the vector being read would
  // invalidate its iterators. Only directories are repeated; a repeated file would be a different
  // tree.
  for (const UploadItem& item : tree.items) {
    if (item.kind == UploadItem::Kind::kDirectory) shuffled.items.push_back(item);
  }
  std::shuffle(shuffled.items.begin(), shuffled.items.end(), random);
  SpanPlan a = planSpan(tree, "SAME", nominalSectors("CD-R"));
  SpanPlan b = planSpan(shuffled, "SAME", nominalSectors("CD-R"));
  // With a single disc there would be no division to compare.
  ASSERT_GE(a.discs.size(), 2u);
  EXPECT_EQ(planFingerprint(a), planFingerprint(b));
  ASSERT_EQ(a.discs.size(), b.discs.size());
  for (size_t d = 0; d < a.discs.size(); d++) {
    // The indexes can be compared between the two plans because each plan keeps its pieces in
    // order of place.
    EXPECT_EQ(a.discs[d].pieces, b.discs[d].pieces);
    EXPECT_EQ(a.discs[d].directories, b.discs[d].directories);
  }
  expectSound(tree, a);
}

TEST(SpanPlan, AFileLargerThanADiscIsCutIntoParts) {
  const long long disc = 4 * kMiB / kSectorBytes;
  UploadPlan tree = treeOf({{"media/film.mkv", 10 * kMiB + 5}, {"media/notes.txt", 300}});
  SpanPlan plan = planSpan(tree, "FILM", disc);
  expectSound(tree, plan);
  std::vector<std::string> parts;
  for (const SpanPiece& p : plan.pieces) {
    if (p.part > 0) {
      parts.push_back(p.disc);
      EXPECT_EQ(p.whole, "media/film.mkv");
      EXPECT_EQ(p.wholeSize, 10 * kMiB + 5);
      // Cuts fall on sector boundaries, so only the last part can carry the odd 5 bytes.
      EXPECT_EQ(p.offset % kSectorBytes, 0);
    }
  }
  EXPECT_EQ(parts, (std::vector<std::string>{"media/film.mkv.part01", "media/film.mkv.part02",
                                             "media/film.mkv.part03"}));
  // The upload of a disc sends the part's bytes of the file.
  UploadPlan second = discUpload(plan, plan.pieces[1].discNumber);
  // Without this flag the test would pass if the part were absent from the upload, as the checks
  // in the loop would not run.
  bool found = false;
  for (const UploadItem& item : second.items) {
    if (item.disc == "media/film.mkv.part02") {
      found = true;
      // Index 1 is the second part: pieces are in order of place, and the three parts of film.mkv
      // sort before notes.txt.
      EXPECT_EQ(item.offset, plan.pieces[1].offset);
      EXPECT_EQ(item.length, plan.pieces[1].size);
      EXPECT_EQ(item.local, "/nowhere/media/film.mkv");
    }
  }
  EXPECT_TRUE(found);
  SetDigests digests;
  std::string text = indexText(plan, 1, "id", digests);
  EXPECT_NE(text.find("cat film.mkv.part01 film.mkv.part02 film.mkv.part03 > film.mkv"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("(on Windows: copy /b \"film.mkv.part01\" + \"film.mkv.part02\" + "
                      "\"film.mkv.part03\" \"film.mkv\")"),
            std::string::npos)
      << text;
  // The bound covers the text and the JSON index together, whichever disc each is written for.
  EXPECT_LE(static_cast<long long>(text.size() + indexJson(plan, 3, "id", digests).size()),
            indexBytesBound(plan));
}

TEST(SpanPlan, WhatTheSetNeedsForItselfIsRefused) {
  const long long disc = 4 * kMiB / kSectorBytes;
  // The first three names are taken in any letter case. In the last tree, big needs at least three
  // discs of 4 MiB, so its second part would collide with the file beside it.
  const std::vector<std::vector<std::pair<std::string, long long>>> refused = {
      {{"index.txt", 3}},
      {{"INDEX.JSON", 3}},
      {{"Sha256Sums", 3}},
      {{"big", 9 * kMiB}, {"big.part02", 1}},
  };
  for (const auto& files : refused) {
    EXPECT_THROW(planSpan(treeOf(files), "X", disc), UsageError) << files[0].first;
  }
  // Even a file of one byte is too much for a disc of 100 sectors, or 200 KiB.
  EXPECT_THROW(planSpan(treeOf({{"a", 1}}), "X", 100), UsageError);
  // Only at the root: a file of that name deeper down is no index.
  EXPECT_EQ(planSpan(treeOf({{"sub/INDEX.TXT", 3}}), "X", disc).discs.size(), 1u);
}

TEST(SpanPlan, VolumeNamesAndDiscSizes) {
  EXPECT_EQ(setVolumeName("PHOTOS", 1, 3), "PHOTOS_1_OF_3");
  // The suffix "_12_OF_12" takes 9 of the 32 characters and leaves 23 for the name.
  EXPECT_EQ(setVolumeName(std::string(40, 'A'), 12, 12), std::string(23, 'A') + "_12_OF_12");
  // The limit counts characters, not bytes: the suffix leaves 25 characters, which here are 27
  // bytes because each accented letter takes two in UTF-8.
  EXPECT_EQ(setVolumeName("\xC3\xA9t\xC3\xA9_2026_photos_of_the_family", 2, 3),
            "\xC3\xA9t\xC3\xA9_2026_photos_of_the_fa_2_OF_3");
  EXPECT_EQ(parseDiscSize("700M"), 358400);
  EXPECT_EQ(parseDiscSize("4096"), 2);
  EXPECT_EQ(parseDiscSize("3000s"), 3000);
  EXPECT_EQ(parseDiscSize("1G"), 524288);
  // In turn: nothing, a unit without a number, an unknown unit, a sign and a fraction.
  for (const char* bad : {"", "M", "12X", "-5", "1.5G"}) {
    EXPECT_THROW(parseDiscSize(bad), UsageError) << bad;
  }
  EXPECT_EQ(nominalSectors("CD-R"), 359849);
  EXPECT_EQ(nominalSectors(""), 359849);
  EXPECT_EQ(nominalSectors("floppy"), 0);
}

// The file system's room is counted at its largest: the image the
// system's genisoimage makes of a real tree (with the options the daemon
// gives it) is never larger than planned without the index.
TEST(SpanPlan, TheImageToolNeedsNoMoreThanPlanned) {
  tools::testing::TempDir dir;
  std::string root = dir / "tree";
  std::string deep = root;
  for (int level = 0; level < 7; level++) {
    deep += "/level " + std::to_string(level) + std::string(40, 'd');
    for (int i = 0; i < 40; i++) {
      // Every third name is over 180 characters long, too much for one directory record with its
      // other Rock Ridge fields, so part of it goes to a continuation area that the plan must have
      // counted.
      std::string name = std::to_string(i) + std::string(i % 3 == 0 ? 180 : 5, 'n') + ".txt";
      tools::testing::writeFile(deep + "/" + name, std::string(static_cast<size_t>(i * 97), 'x'));
    }
    // The mkdir comes after the files because nothing here creates the level's own directory
    // except writeFile.
    mkdir((deep + "/empty").c_str(), 0755);
  }
  for (int i = 0; i < 300; i++) {
    tools::testing::writeFile(root + "/flat/f" + std::to_string(i), "y");
  }
  UploadPlan tree = planUpload({root}, false);
  SpanPlan plan = planSpan(tree, "TREE", nominalSectors("CD-R"));
  // The tool sizes the whole tree as one image, so the figures compare only if the plan has one
  // disc.
  ASSERT_EQ(plan.discs.size(), 1u);
  tools::testing::RunResult sized = tools::testing::runProgram(
      {"/usr/bin/genisoimage", "-quiet", "-disable-deep-relocation", "-joliet",
       "-full-iso9660-filenames", "-rational-rock", "-print-size", root});
  ASSERT_EQ(sized.exit_code, 0) << sized.err;
  long long image = std::stoll(sized.out);
  // The tool's tree has no index files, so the room kept for them is taken off first. Both figures
  // are in sectors of 2048 bytes, the unit of -print-size.
  EXPECT_GE(plan.discs[0].sectors - plan.indexSectors, image);
}

}  // namespace
}  // namespace qvl::client
