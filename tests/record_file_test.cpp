// A subfolder's record file as the readers of a search see it, through the program:
// a record appended after a torn line starts a line of its own, and the search, the
// summary and --search-done agree on it; a record file or console stream that is no
// regular file, a huge file and overlong lines are read without blocking and in
// bounded memory, and said on the error stream.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "prp/result_record.h"
#include "tests/support/files.h"
#include "tests/support/program.h"
#include "tests/support/text.h"

namespace {

// 10234^64+1: composite, tested in a moment; its residue from the built-in list.
constexpr char kExpr[] = "10234^64+1";
constexpr char kSub[] = "sf/10234_64";
constexpr char kResidue[] = "e99e17786d3bacc2";

std::string SummaryLine(int tested, int composites, int untested) {
  std::ostringstream s;
  s << "Candidates: 1  tested: " << tested << "  probable primes: 0  composites: " << composites
    << "  stopped: 0  failed: 0  untested: " << untested << "\n";
  return s.str();
}

std::string FinalRecordLine() {
  return FormatRecord(MakeRecord(10234, 64, RecordOutcome::Composite, kResidue, 0.125, 1,
                                 RecordContext{.steps = 850}, 1798070400));
}

// The program in dir, ended by an alarm should it block (status 142) and, outside the
// sanitizer build, kept to a gigabyte more than the test holds (134 when it reads
// without bound).
RunResult RunBounded(const std::string& dir, const std::vector<std::string>& args) {
  Launch how;
  how.dir = dir;
  how.alarmSeconds = 60;
  return Run(how, [&]() -> int {
    if (!SmallOnly() && !LimitAddressSpaceGrowth(size_t{1} << 30)) return 99;
    ExecProgram(args);
  });
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The reader's bounds through the library, at their edges: a line of kMaxRecordLineBytes
// is read and one byte more is not; past kMaxRecordFileBytes the read starts one byte
// before the file's last kMaxRecordFileBytes, so a record starting there is whole when
// a line end precedes it and cut when it starts one byte earlier.
TEST(RecordFile, ReaderBoundsAtTheirEdges) {
  const std::string record = FinalRecordLine();
  ResultRecord base;
  ASSERT_EQ(ParseRecord(record, &base), RecordParse::Parsed);
  base.host.clear();
  const size_t bare = FormatRecord(base).size() - 1;  // without '\n'
  const auto padded = [&](size_t length) {
    ResultRecord r = base;
    r.host = std::string(length - bare, 'h');
    return FormatRecord(r);
  };
  ASSERT_EQ(padded(kMaxRecordLineBytes).size(), kMaxRecordLineBytes + 1);
  // A sparse file: zeros up to offset, then text, then zeros up to size.
  const auto sparse = [](const std::string& path, uint64_t offset, const std::string& text,
                         uint64_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, text.data(), text.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(text.size()));
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(std::max<uint64_t>(size, offset + text.size()))),
              0);
    close(fd);
  };
  struct Case {
    const char* what;
    uint64_t offset;  // of the text
    std::string text;
    uint64_t size;  // of the file; 0: where the text ends
    size_t records;
  };
  const uint64_t big = kMaxRecordFileBytes + 4096;
  const uint64_t start = big - kMaxRecordFileBytes - 1;  // where the read of a big file starts
  const Case kCases[] = {
      {"a line of the longest length", 0, padded(kMaxRecordLineBytes) + record, 0, 2},
      {"a line a byte longer", 0, padded(kMaxRecordLineBytes + 1) + record, 0, 1},
      {"a last line without its line end", 0, record + record.substr(0, record.size() - 1), 0,
       2},
      {"a record where the read starts, a line end before it", start, "\n" + record, big, 1},
      {"a record one byte before where the read starts", start - 1, "\n" + record, big, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string path = MakeScratchDir("record-edges") + "/pervane.jsonl";
    sparse(path, c.offset, c.text, c.size);
    const RecordFile file = ReadRecordFile(path);
    EXPECT_EQ(file.outcome, RecordFileOutcome::Read);
    EXPECT_EQ(file.records.size(), c.records);
    EXPECT_EQ(file.skippedBytes, c.size == big ? start : 0);
    unlink(path.c_str());
  }
  const std::string dir = MakeScratchDir("record-kinds");
  ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
  EXPECT_EQ(ReadRecordFile(dir + "/fifo").outcome, RecordFileOutcome::NotRegular);
  EXPECT_EQ(ReadRecordFile(dir).outcome, RecordFileOutcome::NotRegular);
  EXPECT_EQ(ReadRecordFile("/dev/zero").outcome, RecordFileOutcome::NotRegular);
  EXPECT_EQ(ReadRecordFile(dir + "/missing").outcome, RecordFileOutcome::Missing);
}

TEST(RecordFile, RecordAfterATornLineStartsALineAndEveryReaderCountsIt) {
  struct Case {
    const char* what;
    std::string tail;  // what the file ends with, no line end after it
  };
  const std::string record = FinalRecordLine();
  const Case kCases[] = {
      {"a writer that died in its record", "{\"candidate\":\"10234^64+1\",\"b\":10234,\"m\""},
      {"a final record cut short", record.substr(0, record.size() - 8)},
      {"zeros a crash left", std::string(4096, '\0')},
      {"a five-megabyte line of junk", std::string(5 << 20, 'x')},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string dir = MakeScratchDir("record-torn");
    WriteFile(dir + "/list.txt", "10234 64\n");
    ASSERT_EQ(mkdir((dir + "/sf").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((dir + "/" + kSub).c_str(), 0755), 0);
    WriteFile(dir + "/" + kSub + "/pervane.jsonl", c.tail);

    const RunResult search = RunBounded(dir, {"--search", "list.txt", "sf", "-j", "1"});
    ASSERT_EQ(search.status, 0) << search.err;
    EXPECT_TRUE(Contains(search.out, std::string(kExpr) + " is composite.  (RES=" + kResidue))
        << search.out;
    EXPECT_TRUE(Contains(search.out, SummaryLine(1, 1, 0))) << search.out;
    // The torn line is left as it was; the record follows on a line of its own.
    const std::string text = ReadFile(dir + "/" + kSub + "/pervane.jsonl");
    ASSERT_EQ(text.substr(0, c.tail.size() + 1), c.tail + "\n");
    const std::string after = text.substr(c.tail.size() + 1);
    const std::vector<std::string> lines = LinesOf(after);
    ASSERT_EQ(lines.size(), 1u) << after;
    ResultRecord r;
    ASSERT_EQ(ParseRecord(lines[0], &r), RecordParse::Parsed) << lines[0];
    EXPECT_EQ(r.outcome, RecordOutcome::Composite);
    EXPECT_EQ(r.residue, kResidue);
    EXPECT_EQ(text.back(), '\n');

    const RunResult summary = RunBounded(dir, {"--summary", "sf"});
    EXPECT_EQ(summary.status, 0) << summary.err;
    EXPECT_TRUE(Contains(summary.out, SummaryLine(1, 1, 0))) << summary.out;
    const RunResult done = RunBounded(dir, {"--search-done", kSub});
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.out, std::string(kExpr) + " is done: composite (RES=" + kResidue + ").\n");
    const RunResult again = RunBounded(dir, {"--search", "list.txt", "sf"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(Contains(again.out, ": 1 candidate, 1 done, 0 to test;")) << again.out;
    EXPECT_EQ(ReadFile(dir + "/" + kSub + "/pervane.jsonl"), text) << "tested again";
  }
}

TEST(RecordFile, ARecordGluedToATornLineIsNoOnesResultForAnyReader) {
  // As an earlier build appended it after a torn line: the search, the summary, the
  // task list and --search-done all count the candidate as not done.
  const std::string dir = MakeScratchDir("record-glued");
  WriteFile(dir + "/list.txt", "10234 64\n");
  ASSERT_EQ(mkdir((dir + "/sf").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir + "/" + kSub).c_str(), 0755), 0);
  WriteFile(dir + "/" + kSub + "/pervane.jsonl", "{\"torn\":" + FinalRecordLine());

  const RunResult summary = RunBounded(dir, {"--summary", "sf"});
  EXPECT_EQ(summary.status, 14) << summary.err;  // a candidate left untested
  EXPECT_TRUE(Contains(summary.out, SummaryLine(0, 0, 1))) << summary.out;
  const RunResult done = RunBounded(dir, {"--search-done", kSub});
  EXPECT_EQ(done.status, 1) << done.err;
  EXPECT_EQ(done.out, std::string(kExpr) + " is not done: untested.\n");
  const RunResult tasks = RunBounded(dir, {"--search-tasks", "list.txt", "sf"});
  EXPECT_EQ(tasks.status, 0) << tasks.err;
  EXPECT_EQ(tasks.out, std::string("10234_64 ") + kExpr + "\n");
}

TEST(RecordFile, SearchDoneSaysEachStateAndRefusesWhatIsNoSubfolder) {
  const std::string dir = MakeScratchDir("record-done");
  ASSERT_EQ(mkdir((dir + "/sf").c_str(), 0755), 0);
  for (const char* sub : {"sf/10234_64", "sf/10236_64", "sf/3_1024", "sf/10240_64"}) {
    ASSERT_EQ(mkdir((dir + "/" + sub).c_str(), 0755), 0);
  }
  WriteFile(dir + "/sf/10236_64/pervane.jsonl",
            FormatRecord(MakeRecord(10236, 64, RecordOutcome::Stopped, nullptr, 0.1, 1,
                                    RecordContext{.steps = 9}, 1798070400)));
  // A search tests a check-failed candidate again, and so does a task that asks.
  WriteFile(dir + "/sf/10240_64/pervane.jsonl",
            FormatRecord(MakeRecord(10240, 64, RecordOutcome::CheckFailed, nullptr, 0.1, 1,
                                    RecordContext{.steps = 9}, 1798070400)));
  WriteFile(dir + "/sf/3_1024/pervane.err", "Cannot test 3^1024+1: b must be even.\n");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  };
  const Case kCases[] = {
      {{"--search-done", "sf/10234_64"}, 1, "10234^64+1 is not done: untested.\n", ""},
      {{"--search-done", "sf/10234_64/"}, 1, "10234^64+1 is not done: untested.\n", ""},
      {{"--search-done", "sf/10236_64"}, 1, "10236^64+1 is not done: stopped.\n", ""},
      {{"--search-done", "sf/3_1024"}, 1, "3^1024+1 is not done: refused.\n", ""},
      {{"--search-done", "sf/10240_64"}, 1, "10240^64+1 is not done: check-failed.\n", ""},
      {{"--search-done", "sf/10238_64"}, 1, "", "Cannot open the subfolder 'sf/10238_64'\n"},
      {{"--search-done", "sf"}, 2, "", "'sf' is not a candidate's subfolder <b>_<m>.\n"},
      {{"--search-done", "sf/010234_64"}, 2, "",
       "'sf/010234_64' is not a candidate's subfolder <b>_<m>.\n"},
      {{"--search-done"}, 2, "", "Usage: Pervanex --search-done <folder>/<b>_<m>\n"},
      {{"--search-done", "sf/10234_64", "more"}, 2, "",
       "Usage: Pervanex --search-done <folder>/<b>_<m>\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "no folder");
    const RunResult r = RunProgram(dir, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(RecordFile, FilesThatAreNoRegularFilesHugeOrOverlongAreReadBounded) {
  const std::string record = FinalRecordLine();
  // A final record of 100 KiB: the program never writes one, so it is no one's.
  ResultRecord padded;
  ASSERT_EQ(ParseRecord(record, &padded), RecordParse::Parsed);
  padded.host = std::string(100 << 10, 'h');
  const std::string overlong = FormatRecord(padded);
  ASSERT_EQ(ParseRecord(overlong, &padded), RecordParse::Parsed);
  struct Case {
    const char* what;
    std::function<void(const std::string& sub)> make;
    bool large;        // left out of the sanitizer build, whose reads are not bounded
    std::string said;  // on the error stream of the summary
    bool done;         // the summary counts it tested, and the search leaves it
  };
  const Case kCases[] = {
      {"the record file a link to /dev/zero",
       [](const std::string& sub) {
         ASSERT_EQ(symlink("/dev/zero", (sub + "/pervane.jsonl").c_str()), 0);
       },
       true, "Cannot read sf/10234_64/pervane.jsonl: it is not a regular file.  Its records "
             "are left out.\n",
       false},
      {"the record file a FIFO",
       [](const std::string& sub) {
         ASSERT_EQ(mkfifo((sub + "/pervane.jsonl").c_str(), 0644), 0);
       },
       false, "Cannot read sf/10234_64/pervane.jsonl: it is not a regular file.  Its records "
              "are left out.\n",
       false},
      {"the record file a folder",
       [](const std::string& sub) { ASSERT_EQ(mkdir((sub + "/pervane.jsonl").c_str(), 0755), 0); },
       false, "Cannot read sf/10234_64/pervane.jsonl: it is not a regular file.  Its records "
              "are left out.\n",
       false},
      {"the error stream a FIFO",
       [](const std::string& sub) { ASSERT_EQ(mkfifo((sub + "/pervane.err").c_str(), 0644), 0); },
       false, "Cannot read sf/10234_64/pervane.err: it is not a regular file.\n", false},
      {"a record file of a terabyte of zeros, its record at the end",
       [&](const std::string& sub) {
         const std::string path = sub + "/pervane.jsonl";
         const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
         ASSERT_GE(fd, 0);
         const off_t zeros = off_t{1} << 40;
         ASSERT_EQ(pwrite(fd, "\n", 1, zeros), 1);
         ASSERT_EQ(pwrite(fd, record.data(), record.size(), zeros + 1),
                   static_cast<ssize_t>(record.size()));
         close(fd);
       },
       true, "sf/10234_64/pervane.jsonl is longer than 64 MiB: only its last 64 MiB are read.\n",
       true},
      {"a record line of 100 KiB",
       [&](const std::string& sub) { WriteFile(sub + "/pervane.jsonl", overlong); }, false, "",
       false},
      {"a line of 100 KiB before a record",
       [&](const std::string& sub) {
         WriteFile(sub + "/pervane.jsonl", std::string(100 << 10, '{') + "\n" + record);
       },
       false, "", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    if (c.large && SmallOnly()) continue;
    const std::string dir = MakeScratchDir("record-bounded");
    WriteFile(dir + "/list.txt", "10234 64\n");
    ASSERT_EQ(mkdir((dir + "/sf").c_str(), 0755), 0);
    const std::string sub = dir + "/" + kSub;
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    c.make(sub);

    const RunResult summary = RunBounded(dir, {"--summary", "sf"});
    // Not done: untested, as far as the summary reads.
    EXPECT_EQ(summary.status, c.done ? 0 : 14) << summary.err;
    EXPECT_EQ(summary.err, c.said);
    EXPECT_TRUE(Contains(summary.out, c.done ? SummaryLine(1, 1, 0) : SummaryLine(0, 0, 1)))
        << summary.out;
    const RunResult done = RunBounded(dir, {"--search-done", kSub});
    EXPECT_EQ(done.status, c.done ? 0 : 1) << done.err;
    EXPECT_EQ(done.err, c.said);

    const RunResult search = RunBounded(dir, {"--search", "list.txt", "sf", "-j", "1"});
    // A candidate it could not test is a failure of the search.
    EXPECT_EQ(search.status, c.done || c.said.empty() ? 0 : 13) << search.err;
    EXPECT_TRUE(Contains(search.err, c.said)) << search.err;
    if (c.done) {
      EXPECT_TRUE(Contains(search.out, ": 1 candidate, 1 done, 0 to test;")) << search.out;
    } else if (!c.said.empty()) {
      // What cannot hold the test's streams or its record is left as it is, untested.
      const std::string name = c.said.substr(12, c.said.find(':') - 12);
      EXPECT_TRUE(Contains(search.out, std::string(kExpr) + ": " + name +
                                           " is not a regular file; not tested."))
          << search.out;
      struct stat st;
      ASSERT_EQ(stat((dir + "/" + name).c_str(), &st), 0);
      EXPECT_FALSE(S_ISREG(st.st_mode));
    } else {
      EXPECT_TRUE(Contains(search.out, std::string(kExpr) + " is composite.")) << search.out;
    }
    unlink((sub + "/pervane.jsonl").c_str());  // the terabyte's blocks, were it not sparse
  }
}

}  // namespace
