// SPDX-License-Identifier: GPL-2.0-or-later
// The links of a data track in the image the real genisoimage makes of it:
// links into the export directory (also with names the tool's lists must
// escape), to the checksum tool of binDir and to the export directory
// itself are replaced by what they lead to; every other link, and every
// link below a linked tree, stays a link and is never followed.
#include "image/mkisofs_grafts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "image/image_test_support.h"
#include "image/mkisofs.h"

namespace {

namespace fs = std::filesystem;

const char kSecret[] = "SECRET-OF-THE-MACHINE";

class MkisofsGraftsTest : public ImageTest {
 protected:
  void SetUp() override {
    ImageTest::SetUp();
    setItems({{"exportDir", dir_.file("export").c_str()}, {"binDir", dir_.file("bin").c_str()}});
    setDirect("imageOnTheFly=off\n");
    holdWriter("CD-R");
    putFile(dir_.file("secret"), std::string(kSecret) + "\n");
    putFile(dir_.file("export/tree/a.txt"), "A\n");
    fs::create_symlink(dir_.file("secret"), dir_.file("export/tree/out"));
    putFile(dir_.file("bin/MD5Verify.jar"), "checksum tool\n");
    putFile(track() + "/x2", "X2\n");
  }
  // A link in the data track, as linkFile makes them.
  void link(const std::string& name, const std::string& target) {
    fs::create_directories(fs::path(track() + "/" + name).parent_path());
    fs::create_symlink(target, track() + "/" + name);
  }
  // Builds the writer's image file with the tool started as for the
  // writing; returns its path.
  std::string image() {
    Process tool(Config::get()->getToolPath("mkisofs").cstr());
    EXPECT_EQ(exceptionMessage([&] {
                startMkisofs(*server_, session_.c_str(), tool);
                while (tool.readLine(kMkisofsSilenceSeconds) != nullptr) {
                }
              }),
              "");
    EXPECT_EQ(tool.getResult(), 0);
    return dir_.file("cdimage0.iso");
  }
};

TEST_F(MkisofsGraftsTest, LinksAreReplacedByWhatTheyLeadToInsideOrStayLinks) {
  link("-lead=ing*", dir_.file("export/tree"));
  link("sub/back\\slash?", dir_.file("export/tree/a.txt"));
  link("[x]", dir_.file("export/tree/a.txt"));
  link("root", dir_.file("export"));
  link("MD5Verify.jar", dir_.file("bin/MD5Verify.jar"));
  link("outside", dir_.file("secret"));
  link("new\nline", dir_.file("export/tree/a.txt"));
  link("nowhere", dir_.file("export/missing"));
  std::string file = image();
  auto extract = [&file](const std::string& disc) {
    return commandOutput("/usr/bin/isoinfo -R -i '" + file + "' -x '" + disc + "'");
  };
  EXPECT_EQ(extract("/-lead=ing*/a.txt"), "A\n");
  EXPECT_EQ(extract("/sub/back\\slash?"), "A\n");
  EXPECT_EQ(extract("/[x]"), "A\n");
  EXPECT_EQ(extract("/x2"), "X2\n");
  EXPECT_EQ(extract("/root/tree/a.txt"), "A\n");
  EXPECT_EQ(extract("/MD5Verify.jar"), "checksum tool\n");
  std::string listing = commandOutput("/usr/bin/isoinfo -R -l -i '" + file + "'");
  EXPECT_NE(listing.find("outside -> " + dir_.file("secret")), std::string::npos) << listing;
  EXPECT_NE(listing.find("out -> " + dir_.file("secret")), std::string::npos) << listing;
  EXPECT_NE(listing.find("line -> " + dir_.file("export/tree/a.txt")), std::string::npos)
      << listing;
  EXPECT_EQ(readFile(file).find(kSecret), std::string::npos);
  // The tool got its lists and follows no link.
  std::vector<std::string> args = lastArgs();
  EXPECT_NE(std::find(args.begin(), args.end(), "-graft-points"), args.end());
  EXPECT_EQ(std::find(args.begin(), args.end(), "-follow-links"), args.end());
}

TEST_F(MkisofsGraftsTest, WithoutLinksTheToolGetsNoLists) {
  MkisofsGrafts grafts(track(), session_);
  EXPECT_TRUE(grafts.empty());
  link("outside", dir_.file("secret"));
  MkisofsGrafts still(track(), session_);
  EXPECT_TRUE(still.empty());
  link("in", dir_.file("export/tree/a.txt"));
  MkisofsGrafts one(track(), session_);
  ASSERT_EQ(one.excludes().size(), 1u);
  EXPECT_EQ(one.excludes()[0], "./in");
  EXPECT_EQ(MkisofsGrafts::graftEscaped("a=b\\c"), "a\\=b\\\\c");
}

}  // namespace
