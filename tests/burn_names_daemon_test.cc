// SPDX-License-Identifier: GPL-2.0-or-later
// Names beyond ASCII through the real daemon: a client uploads files whose
// names hold Latin, Cyrillic and CJK letters, the job writes them on the
// fly onto the virtual CD, and the disc shows every name as it was sent,
// in its Joliet and its Rock Ridge directories, with the files' bytes.
// Names beyond U+FFFF (sent as surrogate pairs) keep their Rock Ridge
// names, and the Joliet directory, which cannot hold them, does not stop
// the image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "daemon_fixture.h"

namespace daemon_test {
namespace {

constexpr size_t kSectorBytes = 2048;

uint32_t le32(const std::string& s, size_t at) {
  if (at + 4 > s.size()) return 0;
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])); };
  return b(0) | b(1) << 8 | b(2) << 16 | b(3) << 24;
}

// UCS-2 big-endian (the Joliet form) as UTF-8.
std::string utf8Of(const std::string& ucs2) {
  std::string out;
  for (size_t i = 0; i + 1 < ucs2.size(); i += 2) {
    unsigned c = static_cast<unsigned char>(ucs2[i]) << 8 | static_cast<unsigned char>(ucs2[i + 1]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Appends the paths of the Joliet directory at extent (size bytes) to
// paths, each after prefix, a directory with a trailing "/".
void listJoliet(const std::string& image, uint32_t extent, uint32_t size, const std::string& prefix,
                std::vector<std::string>* paths, int depth = 0) {
  size_t start = static_cast<size_t>(extent) * kSectorBytes;
  if (depth > 8 || start + size > image.size()) return;
  for (size_t at = 0; at < size;) {
    unsigned length = static_cast<unsigned char>(image[start + at]);
    if (length == 0) {  // the rest of the sector is unused
      at = (at / kSectorBytes + 1) * kSectorBytes;
      continue;
    }
    std::string record = image.substr(start + at, length);
    at += length;
    size_t nameLength = static_cast<unsigned char>(record[32]);
    std::string name = utf8Of(record.substr(33, nameLength));
    if (nameLength == 1) continue;  // "." and ".."
    if ((record[25] & 2) != 0) {
      paths->push_back(prefix + name + "/");
      listJoliet(image, le32(record, 2), le32(record, 10), prefix + name + "/", paths, depth + 1);
    } else {
      paths->push_back(prefix + name.substr(0, name.rfind(';')));
    }
  }
}

// Every path of the Joliet tree of the image file disc, sorted.
std::vector<std::string> jolietPaths(const std::string& disc) {
  std::string image = readFile(disc);
  std::vector<std::string> paths;
  for (size_t n = 16; (n + 1) * kSectorBytes <= image.size(); n++) {
    std::string d = image.substr(n * kSectorBytes, kSectorBytes);
    if (static_cast<unsigned char>(d[0]) == 255) break;
    if (d[0] == 2 && d.compare(88, 2, "%/") == 0) {
      listJoliet(image, le32(d, 156 + 2), le32(d, 156 + 10), "/", &paths);
      break;
    }
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// Every path of the Rock Ridge tree of disc, sorted ("/" after a directory).
std::vector<std::string> rockRidgePaths(const std::string& disc) {
  std::vector<std::string> paths;
  std::string all = commandOutput("/usr/bin/isoinfo -R -l -i '" + disc + "'");
  // The long listing names each directory ("Directory listing of /x/")
  // and then its entries; directories start with "d".
  std::string dir;
  size_t at = 0;
  for (size_t lf; (lf = all.find('\n', at)) != std::string::npos; at = lf + 1) {
    std::string line = all.substr(at, lf - at);
    const std::string heading = "Directory listing of ";
    if (line.rfind(heading, 0) == 0) {
      dir = line.substr(heading.size());
      continue;
    }
    size_t bracket = line.find("]  ");
    if (bracket == std::string::npos) continue;
    std::string name = line.substr(bracket + 3);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name == "." || name == "..") continue;
    paths.push_back(dir + name + (line[0] == 'd' ? "/" : ""));
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

class BurnNamesDaemonTest : public DaemonFixture {
 protected:
  // The disc a test inserts stays in the tray at the reservation.
  std::string extraConfig() override { return "ejectOnReservation=off\n"; }

  // Logs in, uploads the files (name as sent, contents) into a session
  // with Rock Ridge and Joliet and burns it; the job's last line.
  std::string burn(Client& c, const std::vector<std::pair<std::string, std::string>>& files) {
    EXPECT_EQ(c.greet("setProtocol 4"), "OK connected");
    EXPECT_EQ(c.finalLine(), "OK ");
    c.send("login bob secret\nnewSession names\nsetRockRidge\nsetJoliet\n");
    EXPECT_EQ(c.finalLine(), "OK LOGIN completed");
    EXPECT_EQ(c.finalLine().rfind("OK", 0), 0u);
    EXPECT_EQ(c.finalLine(), "OK ");
    EXPECT_EQ(c.finalLine(), "OK ");
    for (const auto& [sent, content] : files) {
      c.send("putFile " + sent + " " + std::to_string(content.size()) + " 644 0\n" + content);
      EXPECT_EQ(c.finalLine(), "OK file stored") << sent;
    }
    c.send("burnSession\n");
    std::string last;
    for (last = c.readLine(60000);
         last.rfind("OK ", 0) != 0 && last.rfind("ERR ", 0) != 0 && last[0] != '<';
         last = c.readLine(60000)) {
    }
    return last;
  }
};

TEST_F(BurnNamesDaemonTest, NamesBeyondAsciiShowOnTheDiscAsSent) {
  struct Upload {
    const char* sent;  // the name in the protocol's escapes
    const char* name;  // what the disc shows
    std::string content;
  } uploads[] = {
      {"caf%E9.txt", "café.txt", "latin\n"},
      {"%u041F%u0440%u0438%u0432%u0435%u0442.txt", "Привет.txt", "cyrillic\n"},
      {"%u0434%u0438%u0440/%u65E5%u672C%u8A9E.txt", "дир/日本語.txt", std::string(70000, 'j')},
  };
  ASSERT_EQ(system((kBin + "/qvl-vdrive insert 1 CD-R >/dev/null").c_str()), 0);
  start();
  Client c(port_);
  std::vector<std::pair<std::string, std::string>> files;
  for (const Upload& u : uploads) files.emplace_back(u.sent, u.content);
  ASSERT_EQ(burn(c, files), "OK cdrecord success") << readFile(path("log/log"));

  std::string disc = path("vdrives/1/discs/0001.iso");
  const std::vector<std::string> expected = {"/café.txt", "/Привет.txt", "/дир/",
                                             "/дир/日本語.txt"};
  std::vector<std::string> sorted = expected;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(jolietPaths(disc), sorted);
  EXPECT_EQ(rockRidgePaths(disc), sorted);
  for (const Upload& u : uploads) {
    EXPECT_TRUE(commandOutput("/usr/bin/isoinfo -R -i '" + disc + "' -x '/" + u.name + "'") ==
                u.content)
        << u.name;
  }
  c.send("quit\n");
  EXPECT_EQ(c.finalLine(), "OK ");
}

// Two names of a directory that begin with characters beyond U+FFFF, and
// one beside them: the image is made, and Rock Ridge shows the names as
// sent.
TEST_F(BurnNamesDaemonTest, NamesBeyondUFFFFKeepTheirRockRidgeNames) {
  ASSERT_EQ(system((kBin + "/qvl-vdrive insert 1 CD-R >/dev/null").c_str()), 0);
  start();
  Client c(port_);
  ASSERT_EQ(burn(c, {{"%uD83D%uDE00.txt", "grin\n"},
                     {"%uD83D%uDE01.txt", "beam\n"},
                     {"caf%E9.txt", "latin\n"}}),
            "OK cdrecord success")
      << readFile(path("log/log"));
  std::string disc = path("vdrives/1/discs/0001.iso");
  EXPECT_EQ(rockRidgePaths(disc),
            (std::vector<std::string>{"/caf\u00e9.txt", "/\U0001F600.txt", "/\U0001F601.txt"}));
  EXPECT_EQ(commandOutput("/usr/bin/isoinfo -R -i '" + disc + "' -x '/\U0001F601.txt'"), "beam\n");
  EXPECT_EQ(jolietPaths(disc).size(), 3u);
  c.send("quit\n");
  EXPECT_EQ(c.finalLine(), "OK ");
}

}  // namespace
}  // namespace daemon_test
