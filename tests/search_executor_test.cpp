// The local search executor (--search) and the summary (--summary) through the
// program: a list killed at random and restarted until done, each candidate tested once
// to its end with GMP's verdict; a stop signal served by every running test; the list
// lines and folders it cannot use, said and counted; a search stopped by failed error
// checks and tested again; a folder another process works in waited for, told by a
// probe of its lock or by the status of a test started there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "prp/result_record.h"
#include "tests/support/files.h"
#include "tests/support/gmp.h"
#include "tests/support/program.h"
#include "tests/support/text.h"
#include "tests/support/verdict.h"

namespace {

struct Known {
  uint32_t b;
  uint32_t m;
  bool prime;
  std::string residue;
};

// GMP's verdicts, computed side by side: one at m = 1024 takes GMP a second or two.
std::vector<Known> KnownCandidates(uint32_t first, uint32_t count, uint32_t m) {
  std::vector<Known> known;
  for (uint32_t i = 0; i < count; ++i) known.push_back(Known{first + 2 * i, m, false, ""});
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  const unsigned n = std::max(1u, std::min(count, std::thread::hardware_concurrency()));
  for (unsigned w = 0; w < n; ++w) {
    workers.emplace_back([&] {
      for (size_t i; (i = next++) < known.size();) {
        known[i].prime = GmpPrp(known[i].b, known[i].m, &known[i].residue);
      }
    });
  }
  for (std::thread& t : workers) t.join();
  return known;
}

std::string ListOf(const std::vector<Known>& known) {
  std::string list;
  for (const Known& k : known) list += std::to_string(k.b) + " " + std::to_string(k.m) + "\n";
  return list;
}

std::string SubfolderOf(const std::string& search, uint32_t b, uint32_t m) {
  return search + "/" + std::to_string(b) + "_" + std::to_string(m);
}

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string ReadIfThere(const std::string& path) {
  return FileExists(path) ? ReadFile(path) : "";
}

std::vector<ResultRecord> RecordsOf(const std::string& path) {
  std::vector<ResultRecord> records;
  std::istringstream in(ReadIfThere(path));
  for (std::string line; std::getline(in, line);) {
    ResultRecord r;
    EXPECT_EQ(ParseRecord(line, &r), RecordParse::Parsed) << path << ": " << line;
    records.push_back(r);
  }
  return records;
}

// The verdicts the subfolder's log holds, as GmpTest writes them ("prime", "RES=...").
std::vector<std::string> LoggedVerdicts(const std::string& sub, const std::string& expr) {
  // Each line read as the console's, which starts its verdict with a carriage return.
  std::string lines = "\r";
  for (const char c : ReadIfThere(sub + "/pervane.log")) {
    lines += c;
    if (c == '\n') lines += '\r';
  }
  return PrintedVerdicts(lines, expr);
}

// True when nothing holds the subfolder's lock: every test started there has ended.
bool LockFree(const std::string& sub) {
  const int fd = open((sub + "/pervane.lock").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  const bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
  close(fd);
  return free;
}

// Every known candidate tested once to its end with GMP's verdict; the count of
// subfolders whose test resumed from a checkpoint.
int CheckEachTestedOnce(const std::string& search, const std::vector<Known>& known) {
  int resumed = 0;
  for (const Known& k : known) {
    const std::string expr = CandidateText(k.b, k.m);
    SCOPED_TRACE(expr);
    const std::string sub = SubfolderOf(search, k.b, k.m);
    const std::string want = k.prime ? "prime" : "RES=" + k.residue;
    EXPECT_EQ(LoggedVerdicts(sub, expr), std::vector<std::string>{want});
    // A probable prime's test, then its proof, each once.
    std::vector<RecordOutcome> finals;
    for (const ResultRecord& r : RecordsOf(sub + "/pervane.jsonl")) {
      if (!IsFinalOutcome(r.outcome)) continue;
      finals.push_back(r.outcome);
      EXPECT_EQ(r.residue, k.prime ? "" : k.residue);
    }
    const std::vector<RecordOutcome> wantFinals =
        k.prime ? std::vector<RecordOutcome>{RecordOutcome::Prime, RecordOutcome::ProvenPrime}
                : std::vector<RecordOutcome>{RecordOutcome::Composite};
    EXPECT_EQ(finals, wantFinals);
    EXPECT_EQ(FileExists(sub + "/" + std::to_string(k.b) + "_" + std::to_string(k.m) +
                         ".cert.json"),
              k.prime);
    EXPECT_FALSE(FileExists(sub + "/pervane.ckpt"));
    if (Contains(ReadIfThere(sub + "/pervane.out"), "Resuming " + expr)) ++resumed;
  }
  return resumed;
}

// The lines of the search folder's gathered file, each a JSON object.
std::vector<nlohmann::json> GatheredOf(const std::string& search) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(ReadIfThere(search + "/results.jsonl"));
  for (std::string line; std::getline(in, line);) {
    lines.push_back(nlohmann::json::parse(line, nullptr, false));
    EXPECT_TRUE(lines.back().is_object()) << line;
  }
  return lines;
}

const nlohmann::json* GatheredLineOf(const std::vector<nlohmann::json>& lines, uint32_t b,
                                     uint32_t m) {
  const nlohmann::json* found = nullptr;
  for (const nlohmann::json& j : lines) {
    if (j.value("candidate", "") != CandidateText(b, m)) continue;
    EXPECT_EQ(found, nullptr) << "two lines for " << CandidateText(b, m);
    found = &j;
  }
  return found;
}

std::string RealPath(const std::string& path) {
  char* full = realpath(path.c_str(), nullptr);
  const std::string text = full != nullptr ? full : "";
  std::free(full);
  return text;
}

// The first line of the summary for these counts.
std::string SummaryLine(uint32_t candidates, uint32_t tested, uint32_t primes,
                        uint32_t composites, uint32_t stopped, uint32_t failed,
                        uint32_t untested) {
  std::ostringstream s;
  s << "Candidates: " << candidates << "  tested: " << tested << "  probable primes: " << primes
    << "  composites: " << composites << "  stopped: " << stopped << "  failed: " << failed
    << "  untested: " << untested << "\n";
  return s.str();
}

TEST(SearchExecutor, KilledAtRandomAndRestartedTestsEachCandidateOnce) {
  // 40 candidates at m = 1024 from 3752220 (a probable prime of the built-in list), a
  // repeat, a line that names none and a candidate the test refuses.
  const std::vector<Known> known = KnownCandidates(3752220, 40, 1024);
  uint32_t primes = 0;
  for (const Known& k : known) primes += k.prime ? 1 : 0;
  ASSERT_GE(primes, 1u);
  const std::string dir = MakeScratchDir("search-kill");
  WriteFile(dir + "/list.txt", ListOf(known) + "3752220 1024 again\nnot a candidate\n3 1024\n");

  std::mt19937 rng(1313);
  int kills = 0;
  RunResult last;
  for (int round = 0;; ++round) {
    Running run = StartProgram(dir, {"--search", "list.txt", "sf", "-j", "4"});
    if (round < 6) {
      SleepMs(std::uniform_int_distribution<int>(150, 700)(rng));
      if (StillRunning(&run)) {
        Signal(&run, SIGKILL);
        WaitForEnd(&run);
        ++kills;
        continue;
      }
    }
    WaitForEnd(&run);
    last.status = run.status;
    last.out = OutputOf(run);
    last.err = ErrorsOf(run);
    break;
  }
  // Every candidate ran, one of them refused.
  ASSERT_EQ(last.status, 13) << last.err;
  EXPECT_GE(kills, 3) << "the search ended before it could be killed often";
  EXPECT_TRUE(Contains(last.err, "list.txt: Line 42 names no candidate: not a candidate.  Skipped."))
      << last.err;
  EXPECT_TRUE(Contains(last.err, "Listed again: 3752220^1024+1 on line 41 (first on line 1)."))
      << last.err;

  const int resumed = CheckEachTestedOnce(dir + "/sf", known);
  EXPECT_GE(resumed, 1) << "no killed search left a test to resume";

  const RunResult summary = RunProgram(dir, {"--summary", "sf"});
  ASSERT_EQ(summary.status, 13) << summary.err;
  EXPECT_TRUE(Contains(summary.out, SummaryLine(41, 40, primes, 40 - primes, 0, 1, 0)))
      << summary.out;
  for (const Known& k : known) {
    if (k.prime) {
      EXPECT_TRUE(Contains(summary.out, "  " + CandidateText(k.b, k.m) + " is prime (proven).\n"));
    }
  }
  EXPECT_TRUE(Contains(summary.out, "0 by the error check, 1 refused.")) << summary.out;
  EXPECT_EQ(summary.out, last.out.substr(last.out.size() - summary.out.size()))
      << "the search ends with the summary";
  // The gathered file: one line per candidate, however often its test was stopped, the
  // refused one included, each with its list line (the repeat on line 41 and the
  // line naming none count).
  const std::vector<nlohmann::json> gathered = GatheredOf(dir + "/sf");
  ASSERT_EQ(gathered.size(), 41u);
  for (size_t i = 0; i < known.size(); ++i) {
    const Known& k = known[i];
    const nlohmann::json* g = GatheredLineOf(gathered, k.b, k.m);
    ASSERT_NE(g, nullptr) << CandidateText(k.b, k.m);
    SCOPED_TRACE(g->dump());
    EXPECT_EQ((*g)["outcome"], k.prime ? "proven-prime" : "composite");
    EXPECT_EQ((*g)["residue"], k.prime ? nlohmann::json(nullptr) : nlohmann::json(k.residue));
    EXPECT_EQ((*g)["line"], i + 1);
    EXPECT_EQ((*g)["list"], RealPath(dir + "/list.txt"));
    EXPECT_TRUE((*g)["elapsed_seconds"].is_number_float());
    EXPECT_EQ((*g)["proof_seconds"].is_number(), k.prime);
    EXPECT_TRUE((*g)["start_time"].is_string());
    EXPECT_TRUE((*g)["refusal"].is_null());
  }
  const nlohmann::json* refused = GatheredLineOf(gathered, 3, 1024);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ((*refused)["outcome"], "refused");
  EXPECT_EQ((*refused)["refusal"], "Cannot test.  b is odd, thus b^m+1 is odd.");
  EXPECT_EQ((*refused)["line"], 43);
  EXPECT_TRUE((*refused)["elapsed_seconds"].is_null());

  // Nothing is left to do: a run again tests nothing.
  const RunResult again = RunProgram(dir, {"--search", "list.txt", "sf"});
  EXPECT_EQ(again.status, 13);
  // The refused candidate is asked again, and refused again at once, with the test's
  // line.
  EXPECT_TRUE(Contains(again.out, ": 41 candidates, 40 done, 1 to test;")) << again.out;
  EXPECT_TRUE(Contains(again.out, "3^1024+1: refused: Cannot test.  b is odd, thus b^m+1 is "
                                  "odd.  [40/41 done, 0 running, 0 left, 0 probable primes]\n"))
      << again.out;
  CheckEachTestedOnce(dir + "/sf", known);
}

TEST(SearchExecutor, StopSignalLetsEveryRunningTestWriteItsCheckpoint) {
  // Residues of the built-in list: two tests of seconds each, caught on their way, and
  // one never started.
  const std::vector<Known> known = {{285064, 4096, false, "f81ed37ab6df33f9"},
                                    {230234, 8192, false, "5972a302c255e081"},
                                    {366672, 2048, false, "fd37a864102cf81e"}};
  for (int signo : {SIGTERM, SIGINT, SIGUSR1}) {
    SCOPED_TRACE(strsignal(signo));
    const std::string dir = MakeScratchDir("search-stop");
    WriteFile(dir + "/list.txt", ListOf(known));
    Running run = StartProgram(dir, {"--search", "list.txt", "sf", "-j", "2"});
    ASSERT_TRUE(WaitUntil(&run, [&] {
      for (int i = 0; i < 2; ++i) {
        const std::string sub = SubfolderOf(dir + "/sf", known[i].b, known[i].m);
        if (!Contains(ReadIfThere(sub + "/pervane.out"), "steps to go")) return false;
      }
      return true;
    }));
    Signal(&run, signo);
    ASSERT_EQ(WaitForEnd(&run), 14) << ErrorsOf(run);
    const std::string out = OutputOf(run);
    EXPECT_TRUE(Contains(out, "Stopping: 2 running tests write their checkpoints.")) << out;
    EXPECT_TRUE(Contains(out, "Stopped: 2 tests wrote their checkpoints;")) << out;
    // The list's third candidate counts, untested, though it has no subfolder yet.
    EXPECT_TRUE(Contains(out, SummaryLine(3, 0, 0, 0, 2, 0, 1))) << out;
    // Stopped tests have no result yet: no line.
    EXPECT_TRUE(GatheredOf(dir + "/sf").empty());
    for (int i = 0; i < 2; ++i) {
      const std::string sub = SubfolderOf(dir + "/sf", known[i].b, known[i].m);
      EXPECT_TRUE(LockFree(sub)) << "a test outlived its search";
      EXPECT_TRUE(FileExists(sub + "/pervane.ckpt")) << sub;
      const std::vector<ResultRecord> records = RecordsOf(sub + "/pervane.jsonl");
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].outcome, RecordOutcome::Stopped);
    }
    EXPECT_FALSE(FileExists(SubfolderOf(dir + "/sf", known[2].b, known[2].m)));
    // Going on to the end takes the sanitizer build minutes: once is enough.
    if (signo != SIGTERM || SmallOnly()) continue;
    const RunResult rest = RunProgram(dir, {"--search", "list.txt", "sf"});
    ASSERT_EQ(rest.status, 0) << rest.err;
    EXPECT_EQ(CheckEachTestedOnce(dir + "/sf", known), 2);
  }
}

TEST(SearchExecutor, InputItCannotUseIsSaidAndNothingDoneIsLost) {
  const std::string dir = MakeScratchDir("search-bad");
  WriteFile(dir + "/list.txt", "100014 32\n");
  WriteFile(dir + "/a-file", "");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case kCases[] = {
      {"no list", {"--search", "missing.txt", "sf"}, 1, "Cannot open 'missing.txt'\n"},
      {"a folder as the list", {"--search", ".", "sf"}, 1, "Cannot open '.'\n"},
      // A device never ends: it was read until memory ran short.
      {"a device as the list", {"--search", "/dev/zero", "sf"}, 1,
       "Cannot read the list '/dev/zero': it is not a regular file or a pipe.  Nothing "
       "done.\n"},
      {"a file as the search folder", {"--search", "list.txt", "a-file"}, 1,
       "The search folder 'a-file' is not a folder.  Nothing done.\n"},
      {"a search folder under a file", {"--search", "list.txt", "a-file/sf"}, 1,
       "Cannot make the search folder 'a-file/sf': Not a directory.  Nothing done.\n"},
      {"too few arguments", {"--search", "list.txt"}, 2, "Usage:"},
      {"an unknown option", {"--search", "list.txt", "sf", "-x"}, 2, "Unknown option '-x'."},
      {"no tests at once", {"--search", "list.txt", "sf", "-j", "0"}, 2,
       "-j needs a whole number from 1 to 4096, not '0'."},
      {"too many threads", {"--search", "list.txt", "sf", "--threads", "65"}, 2,
       "--threads needs a whole number from 1 to 64, not '65'."},
      {"no summary folder", {"--summary", "nowhere"}, 1,
       "Cannot open the search folder 'nowhere'\n"},
      {"no summary folder, as CSV", {"--summary", "nowhere", "--csv"}, 1,
       "Cannot open the search folder 'nowhere'\n"},
      {"an unknown summary option", {"--summary", "sf", "--tsv"}, 2, "Usage:"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const RunResult r = RunProgram(dir, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(Contains(r.err, c.err)) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(FileExists(dir + "/sf"));
  }

  // A second search of the same folder is kept out while the first runs, and takes
  // nothing from it.
  const std::vector<Known> known = {{285064, 4096, false, "f81ed37ab6df33f9"}};
  WriteFile(dir + "/long.txt", ListOf(known));
  Running first = StartProgram(dir, {"--search", "long.txt", "sf", "-j", "1"});
  const std::string sub = SubfolderOf(dir + "/sf", known[0].b, known[0].m);
  ASSERT_TRUE(WaitUntil(&first, [&] {
    return Contains(ReadIfThere(sub + "/pervane.out"), "steps to go");
  }));
  const RunResult second = RunProgram(dir, {"--search", "long.txt", "sf"});
  EXPECT_EQ(second.status, 7);  // another instance works in the folder
  EXPECT_EQ(second.err, "Another search works in 'sf'.  Nothing done.\n");
  ASSERT_EQ(WaitForEnd(&first), 0) << ErrorsOf(first);
  EXPECT_EQ(CheckEachTestedOnce(dir + "/sf", known), 0);
}

TEST(SearchExecutor, ListLinesWithANulByteOrBeyondTheBoundNameNoCandidate) {
  const std::string dir = MakeScratchDir("search-lines");
  // Line 2 passed as 6^256+1 and line 3 as 100014^64+1; line 4 is as long as a line may be.
  const std::string atBound = "10234 64" + std::string(4096 - 8, ' ');
  WriteFile(dir + "/list.txt", "100014 32\n" + std::string("6 256\0junk\n", 11) +
                                   "100014 64" + std::string(5000, ' ') + "\n" + atBound +
                                   "\n\n");
  const RunResult r = RunProgram(dir, {"--search", "list.txt", "sf", "-j", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "list.txt: Line 2 names no candidate: it holds a NUL byte.  Skipped.\n"
            "list.txt: Line 3 names no candidate: it is longer than 4096 bytes.  Skipped.\n");
  EXPECT_TRUE(Contains(r.out, "': 2 candidates, 0 done, 2 to test;")) << r.out;
  EXPECT_TRUE(Contains(r.out, "2 list lines name no candidate;")) << r.out;
  EXPECT_TRUE(FileExists(dir + "/sf/100014_32/pervane.jsonl"));
  EXPECT_TRUE(FileExists(dir + "/sf/10234_64/pervane.jsonl"));
  EXPECT_FALSE(FileExists(dir + "/sf/6_256"));
  EXPECT_FALSE(FileExists(dir + "/sf/100014_64"));
}

TEST(SearchExecutor, ThreeFailedChecksInARowStopTheSearchAndALaterOneTestsThemAgain) {
  // A fault on every pass of every test (PERVANEX_FAULT reaches each one): the checks of
  // the small candidates fail within a thousand steps, while the long one, started
  // first, is still more than a hundred thousand steps from its fault.
  const Known longOne{230234, 8192, false, "5972a302c255e081"};
  const std::vector<Known> small = KnownCandidates(352220, 4, 1024);
  const std::string dir = MakeScratchDir("search-check");
  WriteFile(dir + "/list.txt", ListOf({longOne}) + ListOf(small));
  Launch faulty;
  faulty.dir = dir;
  faulty.args = {"--search", "list.txt", "sf", "-j", "2"};
  faulty.env = {{"PERVANEX_FAULT", "x@18000+"}};
  faulty.defaultSignals = true;
  const RunResult r = ::Run(faulty);
  ASSERT_EQ(r.status, 6) << r.out << r.err;
  EXPECT_TRUE(Contains(r.err, "The error check failed in 3 tests in a row: the hardware or "
                              "the program is at fault.  The search stops;"))
      << r.err;
  EXPECT_TRUE(Contains(r.out, "Stopping: 1 running tests write their checkpoints.")) << r.out;
  EXPECT_TRUE(Contains(r.out, "Stopped: 1 tests wrote their checkpoints;")) << r.out;
  EXPECT_TRUE(Contains(r.out, SummaryLine(5, 3, 0, 0, 1, 3, 1))) << r.out;
  EXPECT_TRUE(Contains(r.out, "0 stopped by the round-off guard, 3 by the error check")) << r.out;
  const std::string longSub = SubfolderOf(dir + "/sf", longOne.b, longOne.m);
  EXPECT_TRUE(LockFree(longSub)) << "a test outlived its search";
  EXPECT_TRUE(FileExists(longSub + "/pervane.ckpt"));
  const std::vector<ResultRecord> stopped = RecordsOf(longSub + "/pervane.jsonl");
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].outcome, RecordOutcome::Stopped);
  for (int i = 0; i < 3; ++i) {
    const std::vector<ResultRecord> records =
        RecordsOf(SubfolderOf(dir + "/sf", small[i].b, small[i].m) + "/pervane.jsonl");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].outcome, RecordOutcome::CheckFailed);
  }
  EXPECT_FALSE(FileExists(SubfolderOf(dir + "/sf", small[3].b, small[3].m)))
      << "a test started after the search stopped";

  // Mended: the same command tests the check-failed candidates again, from their
  // checkpoints. The long one goes on too but in the sanitizer build, where it takes
  // minutes.
  if (SmallOnly()) WriteFile(dir + "/list.txt", ListOf(small));
  const RunResult again = RunProgram(dir, {"--search", "list.txt", "sf", "-j", "2"});
  ASSERT_EQ(again.status, 0) << again.err;
  const uint32_t listed = SmallOnly() ? 4 : 5;
  EXPECT_TRUE(Contains(again.out, ": " + std::to_string(listed) + " candidates, 0 done, " +
                                      std::to_string(listed) + " to test;"))
      << again.out;
  uint32_t primes = 0;
  for (int i = 0; i < 4; ++i) {
    const Known& k = small[i];
    SCOPED_TRACE(CandidateText(k.b, k.m));
    primes += k.prime ? 1 : 0;
    const std::string sub = SubfolderOf(dir + "/sf", k.b, k.m);
    const std::vector<ResultRecord> records = RecordsOf(sub + "/pervane.jsonl");
    ASSERT_EQ(records.size(), i < 3 ? 2u : 1u);
    EXPECT_EQ(records.back().outcome, k.prime ? RecordOutcome::Prime : RecordOutcome::Composite);
    EXPECT_EQ(records.back().residue, k.prime ? "" : k.residue);
    EXPECT_EQ(Contains(ReadFile(sub + "/pervane.out"), "Resuming " + CandidateText(k.b, k.m)),
              i < 3);
  }
  const std::vector<ResultRecord> longRecords = RecordsOf(longSub + "/pervane.jsonl");
  if (!SmallOnly()) {
    EXPECT_EQ(longRecords.back().outcome, RecordOutcome::Composite);
    EXPECT_EQ(longRecords.back().residue, longOne.residue);
  }
  const uint32_t longDone = SmallOnly() ? 0 : 1;
  EXPECT_TRUE(Contains(again.out, SummaryLine(5, 4 + longDone, primes, 4 - primes + longDone,
                                              1 - longDone, 0, 0)))
      << again.out;
}

TEST(SearchExecutor, AFileOrALinkInASubfoldersPlaceIsRefusedAndCounted) {
  struct Case {
    const char* what;
    std::function<void(const std::string& path)> make;
  };
  const Case kCases[] = {
      {"a file", [](const std::string& path) { WriteFile(path, ""); }},
      {"a link out of the search folder",
       [](const std::string& path) { ASSERT_EQ(symlink("../outside", path.c_str()), 0); }},
      {"a pipe", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0666), 0); }},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string dir = MakeScratchDir("search-nofolder");
    ASSERT_EQ(mkdir((dir + "/sf").c_str(), 0777), 0);
    ASSERT_EQ(mkdir((dir + "/outside").c_str(), 0777), 0);
    const std::string taken = dir + "/sf/6_256";
    c.make(taken);
    struct stat before;
    ASSERT_EQ(lstat(taken.c_str(), &before), 0);
    WriteFile(dir + "/list.txt", "6 256\n100014 32\n");
    const RunResult r = RunProgram(dir, {"--search", "list.txt", "sf", "-j", "1"});
    ASSERT_EQ(r.status, 13) << r.err;
    const std::string said = S_ISLNK(before.st_mode)
                                 ? "'sf/6_256' of 6^256+1 is a symbolic link, not a folder: "
                                   "it is not followed.  Not tested.\n"
                                 : "'sf/6_256' of 6^256+1 is not a folder.  Not tested.\n";
    EXPECT_EQ(r.err, said);
    EXPECT_TRUE(Contains(r.out, "6^256+1: its folder is a file or a link; not tested.")) << r.out;
    EXPECT_TRUE(NamesIn(dir + "/outside").empty()) << "written through the link";
    struct stat after;
    ASSERT_EQ(lstat(taken.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
    const RunResult summary = RunProgram(dir, {"--summary", "sf"});
    ASSERT_EQ(summary.status, 13) << summary.err;
    for (const std::string& out : {r.out, summary.out}) {
      EXPECT_TRUE(Contains(out, SummaryLine(2, 1, 1, 0, 0, 1, 0))) << out;
      EXPECT_TRUE(Contains(out, "Failed: 0 stopped by the round-off guard, 0 by the error "
                                "check, 0 refused, 1 whose folder is a file or a link.\n"))
          << out;
    }
  }
}

TEST(SearchExecutor, AFolderAnotherProcessWorksInIsWaitedForWhileTheOthersGoOn) {
  const std::vector<Known> known = {{10234, 64, false, "e99e17786d3bacc2"},
                                    {100014, 32, true, ""},
                                    {100014, 64, false, "d02584b593408c1a"}};
  const std::string dir = MakeScratchDir("search-busy");
  WriteFile(dir + "/list.txt", ListOf(known));
  const std::string busy = SubfolderOf(dir + "/sf", known[0].b, known[0].m);
  ASSERT_EQ(mkdir((dir + "/sf").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(busy.c_str(), 0777), 0);
  // This process holds the folder's lock as a "-q" there would.
  const int lock = open((busy + "/pervane.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  Running run = StartProgram(dir, {"--search", "list.txt", "sf", "-j", "1"});
  const bool othersDone = WaitUntil(&run, [&] {
    for (int i = 1; i < 3; ++i) {
      const std::string sub = SubfolderOf(dir + "/sf", known[i].b, known[i].m);
      if (RecordsOf(sub + "/pervane.jsonl").empty()) return false;
    }
    return true;
  });
  const std::string waiting = OutputOf(run);
  const std::string said = "10234^64+1: another process works in its folder; tested once it "
                           "is free.";
  close(lock);
  ASSERT_TRUE(othersDone) << waiting;
  EXPECT_EQ(Count(waiting, said), 1u) << waiting;
  EXPECT_TRUE(RecordsOf(busy + "/pervane.jsonl").empty());
  EXPECT_FALSE(Contains(ReadIfThere(busy + "/pervane.err"), "Another Pervanex"))
      << "a test was started in the busy folder";
  ASSERT_EQ(WaitForEnd(&run), 0) << ErrorsOf(run);
  EXPECT_EQ(Count(OutputOf(run), said), 1u) << OutputOf(run);
  CheckEachTestedOnce(dir + "/sf", known);
}

// A candidate another process tests to its end after the search read its list, and
// whose folder it leaves before the search comes to it (a test of a killed search
// finishing as the next one starts): done, never tested a second time. One left a
// probable prime only is proven, not tested again.
TEST(SearchExecutor, ACandidateFinishedElsewhereSinceTheListWasReadIsNotTestedAgain) {
  // A test of a few seconds, during which the other process ends.
  const Known first = {230234, 8192, false, "5972a302c255e081"};
  struct Case {
    Known other;
    std::vector<std::string> commands;  // what the other process runs in its folder
  };
  const Known composite = {10234, 64, false, "e99e17786d3bacc2"};
  const Known prime = {100014, 32, true, ""};
  const std::vector<Case> cases = {
      {composite, {"-q"}}, {prime, {"-q", "--prove"}}, {prime, {"-q"}}};
  for (const Case& t : cases) {
    const std::string expr = CandidateText(t.other.b, t.other.m);
    SCOPED_TRACE(expr + " after " + std::to_string(t.commands.size()) + " commands");
    const std::string dir = MakeScratchDir("search-elsewhere");
    WriteFile(dir + "/list.txt", ListOf({first, t.other}));
    const std::string sub = SubfolderOf(dir + "/sf", t.other.b, t.other.m);
    const std::string firstSub = SubfolderOf(dir + "/sf", first.b, first.m);
    ASSERT_EQ(mkdir((dir + "/sf").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(sub.c_str(), 0777), 0);
    Running run = StartProgram(dir, {"--search", "list.txt", "sf", "-j", "1"});
    // The first test runs: the search has read what is pending.
    ASSERT_TRUE(WaitUntil(&run, [&] {
      return Contains(ReadIfThere(firstSub + "/pervane.out"), "steps to go");
    })) << OutputOf(run);
    for (const std::string& command : t.commands) {
      const RunResult r = RunProgram(sub, {command, expr});
      ASSERT_EQ(r.status, 0) << r.out << r.err;
    }
    ASSERT_TRUE(RecordsOf(firstSub + "/pervane.jsonl").empty())
        << "the first test ended before the other process";
    ASSERT_EQ(WaitForEnd(&run), 0) << ErrorsOf(run);
    const std::string out = OutputOf(run);
    // Its one line of the search's own: it was done once.
    EXPECT_EQ(Count(out, "\n" + expr + " is "), 1u) << out;
    EXPECT_TRUE(Contains(out, SummaryLine(2, 2, t.other.prime ? 1 : 0, t.other.prime ? 1 : 2,
                                          0, 0, 0)))
        << out;
    CheckEachTestedOnce(dir + "/sf", {first, t.other});
  }
}

// A folder taken after the search probed it: the test started there finds it held and
// ends with status 7, which alone makes the search wait. The lock is a link, which the
// probe does not follow and the test does, so every test started there loses the race;
// a line end in the search folder's name breaks the test's message over two lines, so
// nothing read from its error stream could tell the busy folder.
TEST(SearchExecutor, ATestThatFindsItsFolderTakenIsWaitedForByItsStatus) {
  const std::vector<Known> known = {{10234, 64, false, "e99e17786d3bacc2"},
                                    {100014, 32, true, ""}};
  const std::string dir = MakeScratchDir("search-taken");
  WriteFile(dir + "/list.txt", ListOf(known));
  const std::string search = "taken\nsearch";
  const std::string busy = SubfolderOf(dir + "/" + search, known[0].b, known[0].m);
  const std::string other = SubfolderOf(dir + "/" + search, known[1].b, known[1].m);
  ASSERT_EQ(mkdir((dir + "/" + search).c_str(), 0777), 0);
  ASSERT_EQ(mkdir(busy.c_str(), 0777), 0);
  const int lock = open((dir + "/held.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(symlink("../../held.lock", (busy + "/pervane.lock").c_str()), 0);
  const std::string said = "10234^64+1: another process works in its folder; tested once it "
                           "is free.";
  Running run = StartProgram(dir, {"--search", "list.txt", search, "-j", "1"});
  const bool waited = WaitUntil(&run, [&] {
    return !RecordsOf(other + "/pervane.jsonl").empty() && Contains(OutputOf(run), said);
  });
  const std::string refusals = ReadIfThere(busy + "/pervane.err");
  close(lock);
  ASSERT_TRUE(waited) << OutputOf(run);
  EXPECT_TRUE(Contains(refusals, "Another Pervanex is working in '"));
  EXPECT_TRUE(Contains(refusals, "taken\nsearch/10234_64'.  Nothing done.\n")) << refusals;
  ASSERT_EQ(WaitForEnd(&run), 0) << ErrorsOf(run);
  const std::string out = OutputOf(run);
  EXPECT_EQ(Count(out, said), 1u) << out;
  EXPECT_FALSE(Contains(out, "without a result")) << out;
  EXPECT_TRUE(Contains(out, SummaryLine(2, 2, 1, 1, 0, 0, 0))) << out;
  CheckEachTestedOnce(dir + "/" + search, known);
}

// A test that cannot get its memory ends with status 0 and leaves nothing, as a refusal
// does; but the test's rule takes its candidate, so it is no refusal: said with its
// status, and left untested for a later search with more memory.
TEST(SearchExecutor, ATestWithoutItsMemoryIsNoRefusal) {
  if (SmallOnly()) GTEST_SKIP() << "an address-space limit does not suit the sanitizers";
  const std::string dir = MakeScratchDir("search-nomem");
  WriteFile(dir + "/list.txt", "100 4194304\n100014 32\n");
  Launch how;
  how.dir = dir;
  how.defaultSignals = true;
  const RunResult r = ::Run(how, [] {
    const rlimit limit{100 << 20, 100 << 20};
    if (setrlimit(RLIMIT_AS, &limit) != 0) return 126;
    ExecProgram({"--search", "list.txt", "sf", "-j", "1"});
  });
  // Left without its verdict: a failure of the search.
  ASSERT_EQ(r.status, 13) << r.err;
  EXPECT_TRUE(Contains(ReadFile(dir + "/sf/100_4194304/pervane.err"),
                       "Cannot test 100^4194304+1.  Out of memory for the "));
  EXPECT_TRUE(Contains(r.out, "100^4194304+1: the test ended with status 0 without a result "
                              "(see sf/100_4194304/pervane.err)."))
      << r.out;
  EXPECT_FALSE(Contains(r.out, "refused")) << r.out;
  EXPECT_TRUE(Contains(r.out, SummaryLine(2, 1, 1, 0, 0, 0, 1))) << r.out;
}

// A candidate whose subfolder cannot take its files (its log a directory): the test is
// refused before its first step, the search goes on with the others and ends without
// that verdict; once the folder is mended the next search tests it.
TEST(SearchExecutor, ACandidateWhoseFolderCannotTakeItsFilesIsLeftUntested) {
  const std::string dir = MakeScratchDir("search-folder");
  WriteFile(dir + "/list.txt", "10234 64\n100014 32\n");
  const std::string sub = dir + "/sf/10234_64";
  ASSERT_EQ(mkdir((dir + "/sf").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((sub + "/pervane.log").c_str(), 0755), 0);
  const RunResult r = RunProgram(dir, {"--search", "list.txt", "sf", "-j", "1"});
  ASSERT_EQ(r.status, 13) << r.err;
  EXPECT_EQ(ReadFile(sub + "/pervane.err"),
            "Cannot test 10234^64+1 in this folder: pervane.log: Is a directory.  Nothing "
            "done.\n");
  EXPECT_TRUE(Contains(r.out, "10234^64+1: the test ended with status 1 without a result "
                              "(see sf/10234_64/pervane.err)."))
      << r.out;
  EXPECT_TRUE(Contains(r.out, SummaryLine(2, 1, 1, 0, 0, 0, 1))) << r.out;
  EXPECT_FALSE(FileExists(sub + "/pervane.ckpt"));

  ASSERT_EQ(rmdir((sub + "/pervane.log").c_str()), 0);
  const RunResult again = RunProgram(dir, {"--search", "list.txt", "sf", "-j", "1"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(Contains(again.out, "10234^64+1 is composite.")) << again.out;
  EXPECT_TRUE(Contains(again.out, SummaryLine(2, 2, 1, 1, 0, 0, 0))) << again.out;
}

}  // namespace

namespace {

// A search proves every probable prime once its test ends, unless PERVANEX_PROVE=0; a
// later search that proves them proves one found before without testing it again.
TEST(SearchExecutor, ProvesItsProbablePrimesUnlessToldNotTo) {
  const std::string dir = MakeScratchDir("search-prove");
  WriteFile(dir + "/list.txt", "3752220 1024\n10234 64\n");
  const std::string sub = dir + "/sf/3752220_1024";
  const std::string certificate = sub + "/3752220_1024.cert.json";
  const auto finals = [&] {
    std::vector<RecordOutcome> outcomes;
    for (const ResultRecord& r : RecordsOf(sub + "/pervane.jsonl")) {
      if (IsFinalOutcome(r.outcome)) outcomes.push_back(r.outcome);
    }
    return outcomes;
  };

  SetEnv("PERVANEX_PROVE", "0");
  const RunResult unproven = RunProgram(dir, {"--search", "list.txt", "sf"});
  SetEnv("PERVANEX_PROVE", nullptr);
  ASSERT_EQ(unproven.status, 0) << unproven.err;
  EXPECT_EQ(finals(), std::vector<RecordOutcome>{RecordOutcome::Prime});
  EXPECT_FALSE(FileExists(certificate));
  EXPECT_TRUE(Contains(unproven.out, "  3752220^1024+1 is a probable prime.\n")) << unproven.out;

  const RunResult proven = RunProgram(dir, {"--search", "list.txt", "sf"});
  ASSERT_EQ(proven.status, 0) << proven.err;
  EXPECT_TRUE(Contains(proven.out, ": 2 candidates, 1 done, 1 to test;")) << proven.out;
  EXPECT_TRUE(Contains(proven.out, "3752220^1024+1 is prime: its certificate is sf/3752220_1024/"
                                   "3752220_1024.cert.json."))
      << proven.out;
  EXPECT_TRUE(Contains(proven.out, "  3752220^1024+1 is prime (proven).\n")) << proven.out;
  EXPECT_EQ(finals(), (std::vector<RecordOutcome>{RecordOutcome::Prime, RecordOutcome::ProvenPrime}));
  EXPECT_TRUE(FileExists(certificate));
  // Only the proof ran: the test's verdict is logged once.
  EXPECT_EQ(LoggedVerdicts(sub, "3752220^1024+1"), std::vector<std::string>{"prime"});

  // Nothing is left; a value that is neither 0 nor 1 is said and proves.
  SetEnv("PERVANEX_PROVE", "yes");
  const RunResult again = RunProgram(dir, {"--search", "list.txt", "sf"});
  SetEnv("PERVANEX_PROVE", nullptr);
  EXPECT_EQ(again.status, 0);
  EXPECT_TRUE(Contains(again.err, "PERVANEX_PROVE=yes is neither 0 nor 1")) << again.err;
  EXPECT_TRUE(Contains(again.out, ": 2 candidates, 2 done, 0 to test;")) << again.out;
}

}  // namespace
