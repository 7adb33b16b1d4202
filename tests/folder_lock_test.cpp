// One instance per folder: the lock on "pervane.lock", taken in this process and by
// the program in every mode but the banner, refused to a second instance with a status
// of its own (7, no other failure's) and without a file touched, released by the kernel
// when its holder dies.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "prp/prp.h"
#include "tests/support/checkpoint.h"
#include "tests/support/disk.h"
#include "tests/support/files.h"
#include "tests/support/gmp.h"
#include "tests/support/program.h"
#include "tests/support/verdict.h"

namespace {

const std::string kBanner =
    "Pervanex 2.2.1 (x86 - 64-bit - SSE3)  by the Pervanex developers\n"
    "  with thanks to the contributors of its arithmetic\n";

// The folder as the program names it: getcwd gives the path without links.
std::string Physical(const std::string& dir) {
  char path[PATH_MAX];
  return realpath(dir.c_str(), path) != nullptr ? path : dir;
}

std::string HeldMessage(const std::string& dir) {
  return "Another Pervanex is working in '" + Physical(dir) + "'.  Nothing done.\n";
}

std::string NotRegularMessage(const std::string& dir) {
  return "Cannot lock '" + Physical(dir) + "': pervane.lock is not a regular file.  " +
         "Nothing done.\n";
}

// The lock as another instance would hold it; -1 when it cannot be taken.
int HoldLock(const std::string& path, int flags = O_RDWR | O_CREAT) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

TEST(LockFolder, OutcomesOfTheNamesFound) {
  const std::string dir = MakeScratchDir("lock-outcomes");
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkdir((dir + "/directory").c_str(), 0755), 0);
  ASSERT_EQ(symlink("/dev/null", (dir + "/device").c_str()), 0);
  const int holder = HoldLock(dir + "/held");
  ASSERT_GE(holder, 0);
  struct Case {
    const char* name;
    FolderLockOutcome outcome;
    int error;
  };
  // Rows in order: the second "fresh" meets the lock this process took in the first.
  const Case cases[] = {
      {"fresh", FolderLockOutcome::Taken, 0},
      {"fresh", FolderLockOutcome::Taken, 0},
      {"held", FolderLockOutcome::Held, 0},
      {"fifo", FolderLockOutcome::NotRegular, 0},
      {"directory", FolderLockOutcome::NotRegular, 0},
      {"device", FolderLockOutcome::NotRegular, 0},
      {"missing/lock", FolderLockOutcome::Failed, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FolderLock lock = LockFolder((dir + "/" + c.name).c_str());
    EXPECT_EQ(static_cast<int>(lock.outcome), static_cast<int>(c.outcome));
    EXPECT_EQ(lock.error, c.error);
  }
  struct stat st;
  ASSERT_EQ(stat((dir + "/fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  close(holder);
}

// A read-only folder: without a lock file nothing can be locked (nor written); an
// existing one is still locked, read-only, so two instances cannot share the folder.
TEST(LockFolder, ReadOnlyFolder) {
  SmallDisk disk;
  if (!disk.mounted) GTEST_SKIP() << "cannot mount a tmpfs: " << disk.why;
  const std::string present = disk.dir + "/present";
  WriteFile(present, "");
  ASSERT_TRUE(disk.MakeReadOnly()) << std::strerror(errno);
  EXPECT_EQ(static_cast<int>(LockFolder((disk.dir + "/missing").c_str()).outcome),
            static_cast<int>(FolderLockOutcome::Unwritable));
  const int holder = HoldLock(present, O_RDONLY);
  ASSERT_GE(holder, 0);
  EXPECT_EQ(static_cast<int>(LockFolder(present.c_str()).outcome),
            static_cast<int>(FolderLockOutcome::Held));
  close(holder);
  EXPECT_EQ(static_cast<int>(LockFolder(present.c_str()).outcome),
            static_cast<int>(FolderLockOutcome::Taken));
}

// A second instance started while the first tests is refused and changes nothing in
// the folder; once the first is killed the kernel has released its lock. The first
// is held inside its first checkpoint save (the pause) and then stopped, so that it
// changes nothing itself while the second runs.
TEST(FolderLockThroughProgram, SecondInstanceIsRefusedUntilTheFirstDies) {
  const std::string dir = MakeScratchDir("second");
  Running first = StartProgram(dir, {"-q", "1000000^256+1"}, 60000);
  ASSERT_TRUE(WaitUntil(&first, [&] { return CheckpointSaveUnderWay(dir); }))
      << OutputOf(first);
  Signal(&first, SIGSTOP);
  const std::map<std::string, std::string> before = FolderSnapshot(dir);
  ASSERT_TRUE(before.count("pervane.lock") == 1);

  const RunResult second = RunProgram(dir, {"-q", "10234^64+1"});
  EXPECT_EQ(second.status, 7);
  EXPECT_EQ(second.out, kBanner);
  EXPECT_EQ(second.err, HeldMessage(dir));
  EXPECT_TRUE(FolderSnapshot(dir) == before);

  Signal(&first, SIGKILL);
  EXPECT_EQ(WaitForEnd(&first), 128 + SIGKILL);
  std::string residue;
  ASSERT_FALSE(GmpPrp(10234, 64, &residue));
  const RunResult third = RunProgram(dir, {"-q", "10234^64+1"});
  EXPECT_EQ(third.status, 0) << third.err;
  EXPECT_EQ(VerdictsIn(third.out),
            std::vector<std::string>{"10234^64+1 is composite. (RES=" + residue + ")"});
}

// Every mode but the banner takes the lock before it starts: with the lock held each
// prints the banner, the refusal, and leaves the folder as it was.
TEST(FolderLockThroughProgram, EveryModeButTheBannerNeedsTheLock) {
  const std::string dir = MakeScratchDir("modes");
  WriteFile(dir + "/list.txt", "10234 64\n");
  const int holder = HoldLock(dir + "/pervane.lock");
  ASSERT_GE(holder, 0);
  struct Case {
    std::vector<std::string> args;
    std::string input;
  };
  const Case refused[] = {
      {{"-q", "10234^64+1"}, ""}, {{"-q"}, ""}, {{"-t"}, ""}, {{"-r"}, ""},
      {{"-b"}, ""},               {{"-l"}, ""}, {{"list.txt"}, ""},
      {{}, "5\n64\n10234\n"},  // the menu
  };
  const std::map<std::string, std::string> before = FolderSnapshot(dir);
  for (const Case& c : refused) {
    SCOPED_TRACE(c.args.empty() ? "menu" : c.args[0]);
    const RunResult r = RunProgram(dir, c.args, c.input);
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, HeldMessage(dir));
    EXPECT_TRUE(FolderSnapshot(dir) == before);
  }
  for (const char* banner : {"-v", "-V"}) {
    SCOPED_TRACE(banner);
    const RunResult r = RunProgram(dir, {banner});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBanner);
    EXPECT_EQ(r.err, "");
  }
  close(holder);

  const std::string fresh = MakeScratchDir("banner");
  EXPECT_EQ(RunProgram(fresh, {"-v"}).status, 0);
  EXPECT_FALSE(FileExists(fresh + "/pervane.lock"));
}

// A FIFO or a directory under the lock's name is refused at once: a FIFO without a
// writer would block a plain open. The hang guard of WaitUntil ends a run that blocks.
TEST(FolderLockThroughProgram, LockNameThatIsNoRegularFileIsRefused) {
  struct Case {
    const char* kind;
    int (*make)(const char* path);
  };
  const Case cases[] = {
      {"fifo", [](const char* path) { return mkfifo(path, 0644); }},
      {"directory", [](const char* path) { return mkdir(path, 0755); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    const std::string dir = MakeScratchDir("lock-kind");
    ASSERT_EQ(c.make((dir + "/pervane.lock").c_str()), 0);
    Running run = StartProgram(dir, {"-q", "10234^64+1"});
    EXPECT_TRUE(WaitUntil(&run, [&] { return run.ended; }));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(OutputOf(run), kBanner);
    EXPECT_EQ(ErrorsOf(run), NotRegularMessage(dir));
    EXPECT_FALSE(FileExists(dir + "/pervane.log"));
  }
}

// A read-only folder: with no lock file the run goes on unlocked, and the test is
// refused before its set-up (it could write none of its files); an existing lock file
// held by another instance still refuses first.
TEST(FolderLockThroughProgram, ReadOnlyFolder) {
  for (bool lockFilePresent : {false, true}) {
    SCOPED_TRACE(lockFilePresent ? "lock file present" : "no lock file");
    SmallDisk disk;
    if (!disk.mounted) GTEST_SKIP() << "cannot mount a tmpfs: " << disk.why;
    if (lockFilePresent) WriteFile(disk.dir + "/pervane.lock", "");
    ASSERT_TRUE(disk.MakeReadOnly()) << std::strerror(errno);
    const RunResult unlocked = RunWithStreamsElsewhere(disk.dir, {"-q", "10234^64+1"});
    EXPECT_EQ(unlocked.status, 1);
    EXPECT_TRUE(VerdictsIn(unlocked.out).empty()) << unlocked.out;
    EXPECT_EQ(unlocked.err, "Cannot test 10234^64+1 in this folder: verif.txt: Read-only file "
                            "system.  Nothing done.\n");
    if (lockFilePresent) {
      const int holder = HoldLock(disk.dir + "/pervane.lock", O_RDONLY);
      ASSERT_GE(holder, 0);
      const RunResult refused = RunWithStreamsElsewhere(disk.dir, {"-q", "10234^64+1"});
      EXPECT_EQ(refused.status, 7);
      EXPECT_EQ(refused.out, kBanner);
      EXPECT_EQ(refused.err, HeldMessage(disk.dir));
      close(holder);
    }
  }
}

}  // namespace
