// The platform's child processes, in this process: a child runs in its folder, never
// through a link in the folder's place, with its streams appended to its files there,
// standard input empty, the one variable set and no signal blocked; its end is reaped
// as an exit status or a signal; a stop request ends it; and it gets SIGTERM when its
// parent dies.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/files.h"
#include "tests/support/program.h"

namespace {

// The end of the one child of this process, reaped; a hang guard of a minute.
ChildEnd EndOfChild() {
  ChildEnd end{-1, false, 0, 0};
  for (int i = 0; i < 60000 && !ReapEndedChild(&end); ++i) SleepMilliseconds(1);
  return end;
}

int StartShell(const std::string& folder, const std::string& script) {
  const char* const argv[] = {"sh", "-c", script.c_str(), nullptr};
  return StartChild(
      ChildLaunch{"/bin/sh", argv, folder.c_str(), "child.out", "child.err", "PERVANEX_THREADS=3"});
}

TEST(ChildProcess, RunsInItsFolderWithItsStreamsAndItsVariable) {
  const std::string dir = MakeScratchDir("child");
  WriteFile(dir + "/child.out", "before\n");
  // The variable the child gets replaces the caller's.
  ScopedEnv threads("PERVANEX_THREADS", "5");
  const int id = StartShell(dir, "pwd -P; env | grep '^PERVANEX_THREADS='; read x; echo \"read $?\"; "
                                 "echo said >&2; exit 3");
  ASSERT_GT(id, 0);
  const ChildEnd end = EndOfChild();
  EXPECT_EQ(end.id, id);
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.status, 3);
  char real[4096];
  ASSERT_NE(realpath(dir.c_str(), real), nullptr);
  EXPECT_EQ(ReadFile(dir + "/child.out"),
            "before\n" + std::string(real) + "\nPERVANEX_THREADS=3\nread 1\n");
  EXPECT_EQ(ReadFile(dir + "/child.err"), "said\n");
}

TEST(ChildProcess, EndsWith126Or127WhereItCannotStart) {
  const std::string dir = MakeScratchDir("child-fail");
  ASSERT_EQ(mkdir((dir + "/real").c_str(), 0755), 0);
  ASSERT_EQ(symlink("real", (dir + "/link").c_str()), 0);
  struct Case {
    std::string what;  // also the name of its streams
    std::string program;
    std::string folder;
    int status;
  };
  const Case kCases[] = {
      {"link", "/bin/sh", dir + "/link", 126},
      {"no-folder", "/bin/sh", dir + "/missing", 126},
      {"no-program", dir + "/missing-program", dir + "/real", 127},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const char* const argv[] = {"sh", "-c", "exit 0", nullptr};
    const std::string out = c.what + ".out";
    const std::string err = c.what + ".err";
    ASSERT_GT(StartChild(ChildLaunch{c.program.c_str(), argv, c.folder.c_str(), out.c_str(),
                                     err.c_str(), nullptr}),
              0);
    const ChildEnd end = EndOfChild();
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.status, c.status);
  }
  // Nothing was made through the link.
  std::vector<std::string> names = NamesIn(dir + "/real");
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"no-program.err", "no-program.out"}));
}

// The caller's blocked stop signals are not the child's: a stop request ends it even
// when the caller blocks SIGTERM, as the search's test loop does.
TEST(ChildProcess, AStopRequestEndsItWhateverTheCallerBlocks) {
  const std::string dir = MakeScratchDir("child-stop");
  BlockInterruptSignals();
  const int id = StartShell(dir, "exec sleep 60");
  RestoreInterruptSignals();
  ASSERT_GT(id, 0);
  AskChildToStop(id);
  const ChildEnd end = EndOfChild();
  EXPECT_EQ(end.id, id);
  EXPECT_FALSE(end.exited);
  EXPECT_EQ(end.signal, SIGTERM);
}

// A parent that dies however it dies (here _exit, as SIGKILL would leave it) takes its
// child with it: the child gets SIGTERM. This process reaps the orphan as its subreaper.
TEST(ChildProcess, GetsSigtermWhenItsParentDies) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const std::string dir = MakeScratchDir("child-orphan");
  const pid_t parent = fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    const int id = StartShell(dir, "exec sleep 60");
    for (int i = 0; i < 5000 && !FileExists(dir + "/child.out"); ++i) {
      SleepMilliseconds(1);
    }
    _exit(id > 0 ? 0 : 1);
  }
  std::vector<ChildEnd> ends{EndOfChild(), EndOfChild()};
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 0), 0);
  ASSERT_EQ(ends[0].id, parent);
  EXPECT_TRUE(ends[0].exited);
  EXPECT_EQ(ends[0].status, 0);
  EXPECT_GT(ends[1].id, 0);
  EXPECT_FALSE(ends[1].exited);
  EXPECT_EQ(ends[1].signal, SIGTERM);
}

}  // namespace
