// SIGUSR1 and SIGUSR2, which batch systems send ahead of a time limit, ask for a stop
// as SIGTERM does: a test saves its checkpoint and ends with status 0, and outside a
// test the signal ends the process by its default action. Threads started while the
// stop signals are blocked keep them blocked.
#include <gtest/gtest.h>
#include <pthread.h>

#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "tests/support/checkpoint.h"
#include "tests/support/files.h"
#include "tests/support/program.h"
#include "tests/support/text.h"
#include "tests/support/verdict.h"

namespace {

const int kBatchSignals[] = {SIGUSR1, SIGUSR2};
const std::string kStopLine = "\n\n^C caught.  Writing checkpoint.\n";

// The program's menu, waiting on a standard input that stays open.
struct AtMenu {
  Running run;
  int in = -1;  // write end of its standard input
};

AtMenu StartAtMenu(const std::string& dir) {
  AtMenu a;
  a.run = Start(Launch{.dir = dir, .keepInputOpen = true, .defaultSignals = true});
  a.in = a.run.in;
  return a;
}

}  // namespace

TEST(BatchSignals, OutsideATestEndTheProcessByTheDefaultAction) {
  for (int signo : kBatchSignals) {
    SCOPED_TRACE(strsignal(signo));
    const std::string dir = MakeScratchDir("batch-signal-menu");
    AtMenu a = StartAtMenu(dir);
    ASSERT_GT(a.run.pid, 0);
    ASSERT_TRUE(WaitUntil(&a.run, [&] { return Contains(OutputOf(a.run), "  5. normal\n"); }))
        << OutputOf(a.run);
    Signal(&a.run, signo);
    EXPECT_EQ(WaitForEnd(&a.run), 128 + signo);
    close(a.in);
    EXPECT_FALSE(Contains(OutputOf(a.run), "^C caught"));
    EXPECT_FALSE(FileExists(dir + "/pervane.ckpt"));
  }
}

// 285064^4096+1: 74,223 steps in one row of 2048 elements, a second or two in all; its
// residue is the one of the program's residue list.
TEST(BatchSignals, StopATestWithACheckpointThatResumesToTheKnownResidue) {
  if (SmallOnly()) GTEST_SKIP() << "large case";
  constexpr int32_t b = 285064;
  constexpr uint32_t m = 4096;
  constexpr size_t workBytes = (2048 + 4) * 16;
  const std::string candidate = "285064^4096+1";
  const std::string verdict = candidate + " is composite. (RES=f81ed37ab6df33f9)";
  for (int signo : kBatchSignals) {
    SCOPED_TRACE(strsignal(signo));
    const std::string dir = MakeScratchDir("batch-signal-test");
    Running run = StartProgram(dir, {"-q", candidate});
    ASSERT_TRUE(WaitUntil(&run, [&] { return !ProgressSteps(OutputOf(run)).empty(); }))
        << OutputOf(run);
    Signal(&run, signo);
    EXPECT_EQ(WaitForEnd(&run), 0) << ErrorsOf(run);
    const std::string out = OutputOf(run);
    EXPECT_TRUE(Contains(out, kStopLine)) << out;
    EXPECT_TRUE(VerdictsIn(out).empty()) << out;
    EXPECT_TRUE(Contains(ReadFile(dir + "/pervane.log"), "Stopped " + candidate + " after "));
    EXPECT_GT(StoredStep(dir, b, m, workBytes), 0);

    const RunResult resumed = RunProgram(dir, {"-q", candidate});
    EXPECT_EQ(resumed.status, 0);
    EXPECT_TRUE(Contains(resumed.out, "\rResuming " + candidate + " from a checkpoint\n"))
        << resumed.out;
    EXPECT_EQ(VerdictsIn(resumed.out), std::vector<std::string>{verdict});
  }
}

TEST(BatchSignals, BlockedInThreadsStartedWhileBlocked) {
  sigset_t before;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  BlockInterruptSignals();
  sigset_t inThread;
  sigemptyset(&inThread);
  std::thread worker([&] { pthread_sigmask(SIG_SETMASK, nullptr, &inThread); });
  worker.join();
  RestoreInterruptSignals();
  for (int signo : {SIGINT, SIGHUP, SIGTERM, SIGUSR1, SIGUSR2}) {
    SCOPED_TRACE(strsignal(signo));
    EXPECT_EQ(sigismember(&inThread, signo), 1);
  }
  sigset_t after;
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  for (int signo = 1; signo < NSIG; ++signo) {
    EXPECT_EQ(sigismember(&after, signo), sigismember(&before, signo)) << strsignal(signo);
  }
}
