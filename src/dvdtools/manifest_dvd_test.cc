// SPDX-License-Identifier: GPL-2.0-or-later
// The disc manifest on a DVD: growisofs hands the image options to mkisofs,
// and the manifest of the session's digests is at the disc's root.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "core/test_support.h"
#include "dvdtools/dvd_media_info.h"
#include "dvdtools/dvd_test_support.h"
#include "dvdtools/dvd_writer.h"
#include "image/session_tracks.h"
#include "store/file_digests.h"
#include "store/session.h"

namespace {

class ManifestDvdTest : public DvdEngineTest {};

TEST_F(ManifestDvdTest, ADvdCarriesTheManifestOfTheSessionsDigests) {
  ASSERT_EQ(vdrive("insert 1 DVD+R"), 0);
  run_DVDplusRW_mediainfo(*server);
  // A session as the uploads leave it: the file and its digest.
  std::string path = dataSession("dvd", {{"docs/a.txt", "second\n"}});
  FileDigests digests;
  digests.set("docs/a.txt", "480c2336b410f1ad5f8bf1b28944490255804b65350c527787e74ebdd511e3a4");
  int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_TRUE(digests.write(fd));
  close(fd);
  server->getOptions().manifest = 1;
  Session session(server.get(), "user-dvd", path.c_str());
  SessionTracks tracks;
  tracks.path = path;
  tracks.items = session.items();
  ASSERT_EQ(exceptionMessage([&] { writeDVD(*server, tracks); }), "");
  EXPECT_EQ(readBack("/SHA256SUMS"),
            "480c2336b410f1ad5f8bf1b28944490255804b65350c527787e74ebdd511e3a4  docs/a.txt\n");
  EXPECT_EQ(readBack("/docs/a.txt"), "second\n");
  EXPECT_EQ(system((bin("QVLverify") + " --manifest '" + discFile() + "' >/dev/null").c_str()), 0);
}

}  // namespace
