// Opening for reading whatever lies under a name: only a regular file is kept open,
// and nothing else under the name, a FIFO without a writer included, blocks the open.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/regular_file.h"
#include "tests/support/files.h"

namespace {

TEST(OpenRegularFile, KeepsOnlyARegularFileOpen) {
  const std::string dir = MakeScratchDir("regular-file");
  WriteFile(dir + "/file", "twelve bytes");
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkdir((dir + "/folder").c_str(), 0755), 0);
  ASSERT_EQ(symlink((dir + "/fifo").c_str(), (dir + "/link-to-fifo").c_str()), 0);
  ASSERT_EQ(symlink((dir + "/file").c_str(), (dir + "/link-to-file").c_str()), 0);
  // A socket cannot be opened at all.
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = dir + "/socket";
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

  struct Case {
    const char* name;
    RegularOpen outcome;
    int error;
  };
  const Case cases[] = {
      {"file", RegularOpen::Opened, 0},
      {"link-to-file", RegularOpen::Opened, 0},
      {"missing", RegularOpen::Missing, ENOENT},
      {"fifo", RegularOpen::NotRegular, 0},
      {"link-to-fifo", RegularOpen::NotRegular, 0},
      {"folder", RegularOpen::NotRegular, 0},
      {"socket", RegularOpen::NotRegular, ENXIO},
      {"file/below", RegularOpen::OpenFailed, ENOTDIR},
  };
  // A blocking open of the FIFO would wait here for ever: the alarm ends the test.
  alarm(60);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RegularFile f = OpenRegularFile((dir + "/" + c.name).c_str());
    EXPECT_EQ(f.outcome, c.outcome);
    EXPECT_EQ(f.error, c.error) << std::strerror(f.error);
    if (c.outcome == RegularOpen::Opened) {
      ASSERT_GE(f.fd, 0);
      EXPECT_EQ(f.bytes, 12u);
      char text[16] = {};
      EXPECT_EQ(read(f.fd, text, sizeof text), 12);
      EXPECT_STREQ(text, "twelve bytes");
      close(f.fd);
    } else {
      EXPECT_EQ(f.fd, -1);
    }
  }
  // A device is no regular file either.
  EXPECT_EQ(OpenRegularFile("/dev/null").outcome, RegularOpen::NotRegular);
  alarm(0);
  close(sock);
}

}  // namespace
