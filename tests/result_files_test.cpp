// The result files "verif.txt" and "pervane.log": every append checked to the disk,
// in this process and through the program, whose failed append ends the run with
// status 1 before the checkpoint is removed, so that the next run writes the result.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "prp/prp.h"
#include "tests/support/checkpoint.h"
#include "tests/support/disk.h"
#include "tests/support/files.h"
#include "tests/support/gmp.h"
#include "tests/support/program.h"
#include "tests/support/text.h"
#include "tests/support/verdict.h"

namespace {

// The verdict text GMP predicts, as VerdictsIn reads it (every base here has λ < 53
// or is a probable prime).
std::string Verdict(uint32_t b, uint32_t m) {
  std::string residue;
  if (GmpPrp(b, m, &residue)) return CandidateText(b, m) + " is a probable prime.";
  return CandidateText(b, m) + " is composite. (RES=" + residue + ")";
}

std::string Unwritable(const char* name) {
  return std::string("Cannot write results to ") + name + "\n";
}

// The append reports what happened to the line: delivered, or false with the failing
// call's errno; a FIFO without a reader fails at once instead of blocking.
TEST(TryAppendResultLine, TargetsAndErrors) {
  const std::string dir = MakeScratchDir("append");
  ASSERT_EQ(symlink("/dev/full", (dir + "/full").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", (dir + "/null").c_str()), 0);
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
  ASSERT_EQ(mkdir((dir + "/directory").c_str(), 0755), 0);
  struct Case {
    const char* name;
    bool delivered;
    int error;  // the failing call's errno
  };
  const Case cases[] = {
      {"null", true, 0},  // a device that cannot sync still takes the line
      {"full", false, ENOSPC},
      {"fifo", false, ENXIO},
      {"directory", false, EISDIR},
      {"missing/file", false, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FileWrite write = TryAppendResultLine((dir + "/" + c.name).c_str(), "line\n");
    EXPECT_EQ(write.written(), c.delivered);
    EXPECT_EQ(write.error, c.error) << std::strerror(write.error);
  }
}

TEST(TryAppendResultLine, AppendsToARegularFileWithFopensMode) {
  const std::string dir = MakeScratchDir("append-regular");
  const std::string path = dir + "/verif.txt";
  const mode_t mask = umask(027);
  EXPECT_TRUE(TryAppendResultLine(path.c_str(), "100014^32+1\n").written());
  umask(mask);
  EXPECT_TRUE(TryAppendResultLine(path.c_str(), "100234^64+1\n").written());
  EXPECT_EQ(ReadFile(path), "100014^32+1\n100234^64+1\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(TryAppendResultLine, FifoWithAReaderTakesTheLine) {
  const std::string path = MakeScratchDir("append-fifo") + "/pervane.log";
  ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
  const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_TRUE(TryAppendResultLine(path.c_str(), "a line\n").written());
  char got[16] = {};
  EXPECT_EQ(read(reader, got, sizeof got), 7);
  EXPECT_STREQ(got, "a line\n");
  close(reader);
}

// A line the full disk cuts short is taken back: the file keeps whole lines only,
// and the retry after space is freed starts a line of its own.
TEST(TryAppendResultLine, LineCutShortByAFullDiskIsTakenBack) {
  SmallDisk disk;
  if (!disk.mounted) GTEST_SKIP() << "cannot mount a tmpfs: " << disk.why;
  const std::string path = disk.dir + "/verif.txt";
  // 4090 bytes: the next line's first 6 bytes fit the file's last page, the rest not.
  const std::string before(4089, 'a');
  WriteFile(path, before + "\n");
  disk.Fill();
  const FileWrite full = TryAppendResultLine(path.c_str(), "100014^32+1\n");
  EXPECT_EQ(full.outcome, WriteOutcome::Failed);
  EXPECT_EQ(full.error, ENOSPC);
  EXPECT_EQ(ReadFile(path), before + "\n");
  disk.Free();
  EXPECT_TRUE(TryAppendResultLine(path.c_str(), "100014^32+1\n").written());
  EXPECT_EQ(ReadFile(path), before + "\n100014^32+1\n");
}

// Result files on /dev/full: the program names the file and ends with status 1.
// verif.txt comes first: its failure leaves the log without the verdict.
TEST(ResultFilesThroughProgram, DeviceFullEndsWithStatusOne) {
  struct Case {
    const char* full;  // the file linked to /dev/full
    uint32_t b, m;
  };
  const Case cases[] = {
      {kVerifFile, 100014, 32},  // probable prime: the list line fails
      {kLogFile, 10234, 64},     // composite: the log line fails
      {kLogFile, 100014, 32},    // probable prime: listed, then the log line fails
  };
  for (const Case& c : cases) {
    const std::string candidate = CandidateText(c.b, c.m);
    SCOPED_TRACE(std::string(c.full) + " for " + candidate);
    const std::string dir = MakeScratchDir("device-full");
    ASSERT_EQ(symlink("/dev/full", (dir + "/" + c.full).c_str()), 0);
    const RunResult r = RunProgram(dir, {"-q", candidate});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, Unwritable(c.full));
    if (std::string(c.full) == kVerifFile) {
      EXPECT_FALSE(FileExists(dir + "/" + kLogFile));
      EXPECT_TRUE(VerdictsIn(r.out).empty()) << r.out;
    } else {
      EXPECT_EQ(VerdictsIn(r.out), std::vector<std::string>{Verdict(c.b, c.m)});
      if (GmpPrp(c.b, c.m, nullptr)) {
        EXPECT_EQ(ReadFile(dir + "/" + kVerifFile), candidate + "\n");
      }
    }
  }
}

// A test stopped after its first checkpoint and resumed with a result file on
// /dev/full keeps the checkpoint; once the file is writable the next run resumes
// and writes the verdict. Both candidates have more than 4096 steps.
TEST(ResultFilesThroughProgram, FailedAppendKeepsTheCheckpointForTheNextRun) {
  struct Case {
    const char* full;
    uint32_t b, m;
  };
  const Case cases[] = {
      {kLogFile, 1000000, 256},   // composite, 5101 steps
      {kVerifFile, 5684328, 256}, // probable prime, 5745 steps
  };
  for (const Case& c : cases) {
    const std::string candidate = CandidateText(c.b, c.m);
    SCOPED_TRACE(std::string(c.full) + " for " + candidate);
    const std::string dir = MakeScratchDir("keep-checkpoint");
    const std::string checkpoint = dir + "/" + kCheckpointFile;
    // The pause holds the first save open, so the stop lands inside the test.
    Running run = StartProgram(dir, {"-q", candidate}, 500);
    ASSERT_TRUE(WaitUntil(&run, [&] { return CheckpointSaveUnderWay(dir); }))
        << OutputOf(run);
    Signal(&run, SIGINT);
    ASSERT_EQ(WaitForEnd(&run), 0);
    ASSERT_GT(StoredStep(dir, c.b, c.m, (c.m / 2 + 4) * 16), 0);
    const std::string saved = ReadFile(checkpoint);
    const std::string logBefore = ReadFile(dir + "/" + kLogFile);

    const std::string fullPath = dir + "/" + c.full;
    // The stop's log line is there already; the file gives way to the full device.
    std::remove(fullPath.c_str());
    ASSERT_EQ(symlink("/dev/full", fullPath.c_str()), 0);
    const RunResult failed = RunProgram(dir, {"-q", candidate});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, Unwritable(c.full));
    EXPECT_TRUE(Contains(failed.out, "\rResuming " + candidate + " from a checkpoint\n"));
    EXPECT_TRUE(FileExists(checkpoint));
    EXPECT_TRUE(ReadFile(checkpoint) == saved);
    if (std::string(c.full) == kVerifFile) {
      // The resume's line, and nothing of the verdict.
      const std::string log = ReadFile(dir + "/" + kLogFile);
      EXPECT_EQ(log.substr(0, logBefore.size()), logBefore);
      EXPECT_TRUE(std::regex_match(log.substr(logBefore.size()),
                                   std::regex("Resuming " + std::to_string(c.b) + "\\^" +
                                              std::to_string(c.m) +
                                              "\\+1 from its checkpoint after [0-9]+ of "
                                              "[0-9]+ steps\\.\n")))
          << log;
    }

    ASSERT_EQ(unlink(fullPath.c_str()), 0);
    const RunResult next = RunProgram(dir, {"-q", candidate});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_TRUE(Contains(next.out, "\rResuming " + candidate + " from a checkpoint\n"));
    EXPECT_EQ(VerdictsIn(next.out), std::vector<std::string>{Verdict(c.b, c.m)});
    EXPECT_TRUE(Contains(ReadFile(dir + "/" + kLogFile), Verdict(c.b, c.m)));
    if (GmpPrp(c.b, c.m, nullptr)) {
      EXPECT_EQ(ReadFile(dir + "/" + kVerifFile), candidate + "\n");
    }
    EXPECT_FALSE(FileExists(checkpoint));
  }
}

// A full disk: the failed run says so with status 1, and after space is freed the
// same test writes both files.
TEST(ResultFilesThroughProgram, FullDiskThenFreed) {
  struct Case {
    const char* failing;  // the first file whose append the full disk refuses
    uint32_t b, m;
  };
  const Case cases[] = {
      {kVerifFile, 100014, 32},
      {kLogFile, 10234, 64},
  };
  for (const Case& c : cases) {
    const std::string candidate = CandidateText(c.b, c.m);
    SCOPED_TRACE(candidate);
    SmallDisk disk;
    if (!disk.mounted) GTEST_SKIP() << "cannot mount a tmpfs: " << disk.why;
    disk.Fill();
    const RunResult full = RunWithStreamsElsewhere(disk.dir, {"-q", candidate});
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, Unwritable(c.failing));
    EXPECT_EQ(ReadFile(disk.dir + "/" + kLogFile), "");
    EXPECT_EQ(ReadFile(disk.dir + "/" + kVerifFile), "");

    disk.Free();
    const RunResult freed = RunWithStreamsElsewhere(disk.dir, {"-q", candidate});
    EXPECT_EQ(freed.status, 0) << freed.err;
    EXPECT_TRUE(Contains(ReadFile(disk.dir + "/" + kLogFile), Verdict(c.b, c.m)));
    if (GmpPrp(c.b, c.m, nullptr)) {
      EXPECT_EQ(ReadFile(disk.dir + "/" + kVerifFile), candidate + "\n");
    }
  }
}

}  // namespace
