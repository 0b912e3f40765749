// SPDX-License-Identifier: GPL-2.0-or-later
#include "image/image_download.h"

#include <random>

#include "core/test_support.h"
#include "image/image_test_support.h"
#include "image/sector_stream.h"

namespace {

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string data(n, '\0');
  for (char& c : data) c = static_cast<char>(random());
  return data;
}

class ImageDownloadTest : public ImageTest {
 protected:
  // Downloads the session; returns what the client received and the
  // message of a failure ("" for none), which is answered as the command
  // layer would.
  std::string download(Download* received, int maxSectors = -1) {
    DownloadClient client(clientFd_, maxSectors);
    server_->owesReply();
    std::string message = exceptionMessage([&] { createImageJob(*server_, session_.c_str()); });
    if (!message.empty()) server_->sendERRText(message.c_str());
    *received = client.result();
    return message;
  }
  // A placeholder file of size bytes in the data track, as putDummy
  // leaves it; the client has its content.
  void putPlaceholder(const std::string& name, long long size) {
    clientData_[name] = placeholder(size, name);
    putFile(track() + "/" + name, clientData_[name]);
  }
  // Downloads the session and checks the image against the one
  // genisoimage makes of the same tree with the arguments of the download.
  void expectTheSameImage(Download* received) {
    fixAccessTimes(track());
    EXPECT_EQ(download(received), "");
    EXPECT_EQ(received->last(), "OK cdrecord success");
    EXPECT_TRUE(received->numbersInOrder);
    std::string image = received->reassemble(clientData_);
    std::string expected = genisoimage(lastArgs(), track());
    EXPECT_EQ(image.size(), expected.size());
    EXPECT_TRUE(withoutVolumeDates(image) == withoutVolumeDates(expected));
  }

  std::map<std::string, std::string> clientData_;
};

TEST_F(ImageDownloadTest, ReassembledImageIsWhatTheToolMakesOfTheClientsTree) {
  server_->setShowMkisofs(true);
  unsigned seed = 1;
  for (size_t size : {0, 1, 2047, 2048, 2049, 100000, 1 << 20}) {
    putFile(track() + "/data/f" + std::to_string(size), randomBytes(size, seed++));
  }
  // Names of many byte values: every ASCII character but '/', and
  // characters of two and three UTF-8 bytes.
  for (int c = 1; c < 128; c++) {
    if (c == '/') continue;
    std::string name = "n" + std::string(1, static_cast<char>(c)) + "x";
    putFile(track() + "/names/" + name, std::string(static_cast<size_t>(c), static_cast<char>(c)));
  }
  putFile(track() + "/names/\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xe4\xb8\xad/\xc3\x9f", "x");
  putPlaceholder("big/video.avi", 5000);  // 3 sectors
  putPlaceholder("one.bin", 2048);
  putPlaceholder("small.txt", 40);
  putPlaceholder("big/second", 6145);  // 4 sectors
  Download received;
  expectTheSameImage(&received);
  ASSERT_GE(received.lines.size(), 4u);
  EXPECT_EQ(
      std::vector<std::string>(received.lines.begin(), received.lines.begin() + 3),
      (std::vector<std::string>{"HINT writer reserved", "HINT CD detected", "HINT making image"}));
  for (const char* line :
       {"702 5000 big/video.avi", "702 2048 one.bin", "702 40 small.txt", "702 6145 big/second"}) {
    EXPECT_TRUE(received.hasLine(line)) << line;
  }
  int mkisofsLines = 0;
  for (const std::string& line : received.lines) mkisofsLines += line.rfind("MKISOFS ", 0) == 0;
  EXPECT_GT(mkisofsLines, 10);
}

TEST_F(ImageDownloadTest, TenThousandSmallFiles) {
  for (int i = 0; i < 10000; i++) {
    char name[32];
    snprintf(name, sizeof name, "/d%02d/file%05d.txt", i % 50, i);
    putFile(track() + name, std::to_string(i));
  }
  Download received;
  expectTheSameImage(&received);
  EXPECT_GT(received.sectors.size(), 10000u);
}

// Texts that a shell would split or interpret, and that are longer than
// the tool takes, reach it cut and whole; with HFS the colons go.
TEST_F(ImageDownloadTest, AwkwardTextsReachTheToolAsTheyAreCut) {
  std::string awkward = "a:b \"c\" 'd' $(e) `f` ;g|h\\i";
  awkward += std::string(200 - awkward.size(), 'z');
  BurnOptions& options = server_->getOptions();
  options.HFS = 1;
  options.volumeID.assign(awkward.c_str());
  options.writeProtection.assign(awkward.c_str());
  server_->setUser(awkward.c_str());
  setDirect("organization=" + awkward + "\n");
  putFile(track() + "/f", "x");
  Download received;
  EXPECT_EQ(download(&received), "");
  EXPECT_EQ(received.last(), "OK cdrecord success");
  std::string image = received.reassemble({});
  ASSERT_GT(image.size(), 17u * kSector);
  std::string descriptor = image.substr(16 * kSector, kSector);
  auto field = [&descriptor](size_t at, size_t length) {
    std::string text = descriptor.substr(at, length);
    return text.substr(0, text.find_last_not_of(' ') + 1);
  };
  std::string volume = awkward.substr(0, 32);
  std::replace(volume.begin(), volume.end(), ':', '_');
  EXPECT_EQ(field(40, 32), volume);
  EXPECT_EQ(field(446, 128), ("Key: " + awkward).substr(0, 128));
  EXPECT_EQ(field(318, 128).substr(17), (", User: " + awkward).substr(0, 128 - 17));
}

TEST_F(ImageDownloadTest, TransferLimit) {
  putFile(track() + "/big", randomBytes(3 << 20, 7));
  putPlaceholder("kept", 3 << 20);
  struct Case {
    const char* limitMB;
    size_t sectors;
  } cases[] = {{"0", 0}, {"1", 512}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limitMB);
    setItems({{"transferLimitMB", c.limitMB}});
    Download received;
    std::string message = std::string(
                              "The transfer of image files is currently limited by the "
                              "owner of the server to ") +
                          c.limitMB + " MB!";
    EXPECT_EQ(download(&received), message);
    EXPECT_EQ(received.sectors.size(), c.sectors);
    EXPECT_EQ(received.last(), "ERR " + message);
  }
}

// The client stops reading in the middle: the bounded write gives the
// connection up, the tool is ended and collected (the fixture checks), and
// the spool holds what it held before.
TEST_F(ImageDownloadTest, ClientThatStopsReading) {
  putFile(track() + "/big", randomBytes(8 << 20, 9));
  std::set<std::string> before = sessionEntries();
  server_->setReplyTimeoutMs(200);
  fdsBefore_ = openFds();  // the new reply writer's descriptor
  Download received;
  EXPECT_EQ(download(&received, 3), "Unexpected end of outStream");
  EXPECT_EQ(received.sectors.size(), 3u);
  EXPECT_TRUE(server_->isQuit());
  EXPECT_EQ(sessionEntries(), before);
}

TEST_F(ImageDownloadTest, FailuresOfTheTool) {
  server_->setShowMkisofs(true);
  // Silent for the whole time-out after its first message.
  useTool("echo 'Scanning .' >&2\nexec sleep 30");
  {
    FastPoller fast;
    Download received;
    EXPECT_EQ(download(&received), "mkisofs timeout");
    EXPECT_TRUE(received.hasLine("MKISOFS Scanning ."));
    EXPECT_EQ(fast.longestMs(), kMkisofsSilenceSeconds * 1000);
  }
  // A tool that fails after part of the image.
  useTool("head -c 5000 /dev/zero\nexit 3");
  Download received;
  EXPECT_EQ(download(&received), "can't make CD-image");
  EXPECT_EQ(received.sectors.size(), 3u);
  // The real tool without its boot image.
  useTool(std::string("exec ") + kGenisoimage + " \"$@\"");
  server_->getOptions().bootImage.assign("no/boot.img");
  EXPECT_EQ(download(&received), "can't make CD-image");
}

TEST_F(ImageDownloadTest, ProgressAndTheLastIncompleteSector) {
  useTool(
      "echo ' 12.34% done, estimate finish' >&2\nprintf 'abc'\nhead -c 2045 /dev/zero\n"
      "printf 'last'\necho '2 extents written (0 MB)' >&2");
  Download received;
  EXPECT_EQ(download(&received), "");
  EXPECT_TRUE(received.hasLine("HINT percentDone 12.340000"));
  // The count of extents is no percentage; no MKISOFS lines were asked for.
  for (const std::string& line : received.lines) {
    EXPECT_EQ(line.find("percentDone 2"), std::string::npos);
    EXPECT_NE(line.rfind("MKISOFS", 0), 0u);
  }
  ASSERT_EQ(received.sectors.size(), 2u);
  EXPECT_EQ(received.sectors.at(1).substr(0, 3), "abc");
  EXPECT_EQ(received.sectors.at(2), "last" + std::string(kSector - 4, '\0'));
}

TEST(SectorStreamTest, PlaceholderHeaders) {
  struct Case {
    std::string start;
    std::string text;
    long long size;
  } cases[] = {
      {"///... 5000 a/b.txt *", "5000 a/b.txt", 5000},
      {"///... 1 %C3%A9 *\n", "1 %C3%A9", 1},
      {"///... 5000 a b *", "", 0},   // a blank in the name
      {"///... 5000 a\tb *", "", 0},  // a control character
      {"///... x a *", "", 0},        // no size
      {"///... 5000 *", "", 0},       // no name
      {"///...  5000 a *", "", 0},    // two blanks
      {"///... 5000 a*", "", 0},      // no blank before the star
      {"//... 5000 a *", "", 0},      // not the mark
      {"///... 99999999999999999999 a *", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    std::string sector = c.start;
    sector.resize(kSector, '\0');
    long long size = 0;
    EXPECT_EQ(SectorStream::placeholderText(sector.data(), &size), c.text);
    EXPECT_EQ(size, c.size);
  }
  // A header that runs to the end of the sector is none.
  std::string full = "///... 5 " + std::string(kSector, 'n');
  long long size = 0;
  EXPECT_EQ(SectorStream::placeholderText(full.data(), &size), "");
}

}  // namespace
