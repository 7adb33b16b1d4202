// The JSON result records of "pervane.jsonl": every field and its type as the library
// parses them, lines the reader must refuse, one record per way a test ends through the
// program (judged by GMP), and no torn record however often the program is killed.
#include <gmp.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "prp/prp.h"
#include "prp/result_record.h"
#include "tests/support/files.h"
#include "tests/support/gmp.h"
#include "tests/support/program.h"
#include "tests/support/text.h"
#include "tests/support/verdict.h"

namespace {

// A last line without its newline is still returned, so the torn end of a file reaches the parser
// instead of vanishing. A text that ends in a newline gives no extra empty line.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// With exceptions off, malformed text gives a discarded value. Its is_object() is false, so a bad
// line fails an expectation rather than throwing out of the test.
nlohmann::json ParseJson(const std::string& line) {
  return nlohmann::json::parse(line, nullptr, false);
}

// The squarings of a whole test of b^m+1: one per bit of b^m below the top one.
uint32_t StepsOf(uint32_t b, uint32_t m) {
  // The power is built in full and its bits counted, which is exact for base 2. For b = 10, m = 2:
  // 100 has 7 bits, so 6 squarings.
  Mpz e;
  mpz_ui_pow_ui(e.v, b, m);
  return static_cast<uint32_t>(mpz_sizeinbase(e.v, 2) - 1);
}

ResultRecord Sample(RecordOutcome outcome, const char* residue, double err) {
  // The run's own time, finer than the whole seconds the caller passes, and its start
  // 12.3456 s before the record.
  RecordContext context{.kernels = "avx2", .threads = 3, .steps = 4321,
                        .checksPassed = 7, .rollbacks = 2, .checkedFromStep = 4000,
                        .elapsedSeconds = 12.3456, .runStart = 1798070400 - 12};
  return MakeRecord(10234, 64, outcome, residue, err, 12, context, 1798070400);
}

TEST(ResultRecord, FieldsAndTypesThroughTheLibrary) {
  struct Case {
    const char* what;
    ResultRecord record;
    const char* outcome;
    bool residueNull;
    bool errNull;
  };
  const Case kCases[] = {
      {"prime", Sample(RecordOutcome::Prime, nullptr, 0.25), "prime", true, false},
      {"composite", Sample(RecordOutcome::Composite, "e99e17786d3bacc2", 0.0625), "composite",
       false, false},
      {"minus one", Sample(RecordOutcome::Composite, kMinusOneResidue, 0.125), "composite",
       false, false},
      {"guard on NaN", Sample(RecordOutcome::Guard, nullptr, NAN), "guard", true, true},
      {"guard", Sample(RecordOutcome::Guard, nullptr, 1024.0), "guard", true, false},
      {"check failed", Sample(RecordOutcome::CheckFailed, nullptr, 0.5), "check-failed", true,
       false},
      {"stopped", Sample(RecordOutcome::Stopped, nullptr, 0.1875), "stopped", true, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string line = FormatRecord(c.record);
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line: " << line;
    const nlohmann::json j = ParseJson(line);
    ASSERT_TRUE(j.is_object()) << line;
    EXPECT_EQ(j.size(), 19u) << line;
    EXPECT_EQ(j.value("candidate", ""), "10234^64+1");
    EXPECT_EQ(j.value("b", 0), 10234);
    EXPECT_EQ(j.value("m", 0), 64);
    EXPECT_EQ(j.value("outcome", ""), c.outcome);
    if (c.residueNull) {
      EXPECT_TRUE(j["residue"].is_null());
    } else {
      EXPECT_EQ(j["residue"], c.record.residue);
      EXPECT_EQ(c.record.residue.size(), 16u);
    }
    if (c.errNull) {
      EXPECT_TRUE(j["err"].is_null());
    } else {
      ASSERT_TRUE(j["err"].is_number_float());
      EXPECT_EQ(j["err"].get<double>(), c.record.err);
    }
    // To the millisecond.
    ASSERT_TRUE(j["elapsed_seconds"].is_number_float()) << line;
    EXPECT_TRUE(Contains(line, "\"elapsed_seconds\":12.346,")) << line;
    EXPECT_EQ(j.value("steps", 0), 4321);
    EXPECT_EQ(j.value("checks_passed", 0), 7);
    EXPECT_EQ(j.value("rollbacks", 0), 2);
    EXPECT_EQ(j.value("checked_from_step", 0), 4000);
    EXPECT_EQ(j.value("version", ""), kVersion);
    EXPECT_EQ(j.value("build", ""), kBuildTag);
    EXPECT_EQ(j.value("kernels", ""), "avx2");
    EXPECT_EQ(j.value("threads", 0), 3);
    EXPECT_EQ(j.value("device", ""), "cpu");
    EXPECT_FALSE(j.value("host", "").empty());
    // 1798070400 is 2026-12-24 00:00:00 UTC.
    EXPECT_EQ(j.value("time", ""), "2026-12-24T00:00:00Z");
    EXPECT_EQ(j.value("start_time", ""), "2026-12-23T23:59:48Z");

    ResultRecord back;
    ASSERT_EQ(ParseRecord(line, &back), RecordParse::Parsed);
    EXPECT_EQ(back.b, c.record.b);
    EXPECT_EQ(back.m, c.record.m);
    EXPECT_EQ(back.outcome, c.record.outcome);
    EXPECT_EQ(back.residue, c.record.residue);
    if (c.errNull) {
      EXPECT_TRUE(std::isnan(back.err));
    } else {
      EXPECT_EQ(back.err, c.record.err);
    }
    EXPECT_EQ(back.elapsedSeconds, 12.346);
    EXPECT_EQ(back.startTime, "2026-12-23T23:59:48Z");
    EXPECT_EQ(back.steps, 4321u);
    EXPECT_EQ(back.checksPassed, 7u);
    EXPECT_EQ(back.rollbacks, 2u);
    EXPECT_EQ(back.checkedFromStep, 4000);
    EXPECT_EQ(back.device, "cpu");
    EXPECT_EQ(back.host, c.record.host);
    EXPECT_EQ(back.time, c.record.time);
    EXPECT_EQ(IsFinalOutcome(back.outcome), c.record.outcome != RecordOutcome::Stopped);
  }
}

// The first step the error check covers: null without the check, and absent from the
// records of earlier builds, which still parse; of another type the line is refused.
TEST(ResultRecord, CheckedFromStepIsNullOrAbsentWithoutACheck) {
  ResultRecord unchecked = Sample(RecordOutcome::Composite, "e99e17786d3bacc2", 0.0625);
  unchecked.checkedFromStep = -1;
  const std::string line = FormatRecord(unchecked);
  ASSERT_TRUE(ParseJson(line)["checked_from_step"].is_null()) << line;
  ResultRecord back;
  ASSERT_EQ(ParseRecord(line, &back), RecordParse::Parsed);
  EXPECT_EQ(back.checkedFromStep, -1);
  const std::string field = "\"checked_from_step\":null,";
  const size_t at = line.find(field);
  ASSERT_NE(at, std::string::npos);
  std::string earlier = line;
  earlier.erase(at, field.size());
  back.checkedFromStep = 7;
  ASSERT_EQ(ParseRecord(earlier, &back), RecordParse::Parsed) << earlier;
  EXPECT_EQ(back.checkedFromStep, -1);
  std::string text = line;
  text.replace(at, field.size(), "\"checked_from_step\":\"4000\",");
  EXPECT_EQ(ParseRecord(text, &back), RecordParse::NotARecord) << text;
}

// The device that computed the steps: written and read back; absent from the records
// of earlier builds (all of the CPU), which parse and are written back byte for byte,
// so that a collection finds them where they are; of another type the line is refused.
TEST(ResultRecord, DeviceFieldAndEarlierRecordsWithoutIt) {
  const std::string tag = "opencl:1:0 Some \"Card\" 9";
  RecordContext context{.kernels = "opencl", .device = "opencl:1:0 Some \"Card\" 9"};
  const std::string line = FormatRecord(MakeRecord(10234, 64, RecordOutcome::Composite,
                                                   "e99e17786d3bacc2", 0.125, 1, context, 1798070400));
  EXPECT_TRUE(Contains(line, "\"kernels\":\"opencl\",\"threads\":1,\"device\":\"opencl:1:0 Some \\\"Card\\\" 9\",")) << line;
  ResultRecord back;
  ASSERT_EQ(ParseRecord(line, &back), RecordParse::Parsed) << line;
  EXPECT_EQ(back.device, tag);
  EXPECT_EQ(back.kernels, "opencl");
  EXPECT_EQ(FormatRecord(back), line);

  const std::string field = ",\"device\":\"opencl:1:0 Some \\\"Card\\\" 9\"";
  ASSERT_NE(line.find(field), std::string::npos);
  std::string earlier = line;
  earlier.erase(earlier.find(field), field.size());
  ASSERT_EQ(ParseRecord(earlier, &back), RecordParse::Parsed) << earlier;
  EXPECT_TRUE(back.device.empty());
  EXPECT_EQ(FormatRecord(back), earlier);
  for (const char* bad : {",\"device\":7", ",\"device\":null", ",\"device\":\"\"",
                          ",\"device\":[\"cpu\"]"}) {
    std::string text = line;
    text.replace(text.find(field), field.size(), bad);
    EXPECT_EQ(ParseRecord(text, &back), RecordParse::NotARecord) << text;
  }
}

// Records of earlier builds: whole elapsed seconds and no start time; both still parse.
// Without a run's own measure, the caller's seconds are the record's.
TEST(ResultRecord, EarlierBuildsWholeSecondsAndNoStartTimeParse) {
  const std::string line = FormatRecord(Sample(RecordOutcome::Prime, nullptr, 0.25));
  std::string earlier = line;
  const std::string elapsed = "\"elapsed_seconds\":12.346";
  const std::string start = ",\"start_time\":\"2026-12-23T23:59:48Z\"";
  ASSERT_NE(earlier.find(elapsed), std::string::npos);
  ASSERT_NE(earlier.find(start), std::string::npos);
  earlier.replace(earlier.find(elapsed), elapsed.size(), "\"elapsed_seconds\":7");
  earlier.erase(earlier.find(start), start.size());
  ResultRecord back;
  ASSERT_EQ(ParseRecord(earlier, &back), RecordParse::Parsed) << earlier;
  EXPECT_EQ(back.elapsedSeconds, 7.0);
  EXPECT_TRUE(back.startTime.empty());
  // A negative, a text or a missing time is no record.
  for (const char* bad : {"\"elapsed_seconds\":-0.5", "\"elapsed_seconds\":\"7\"",
                          "\"elapsed\":7"}) {
    std::string text = line;
    text.replace(text.find(elapsed), elapsed.size(), bad);
    EXPECT_EQ(ParseRecord(text, &back), RecordParse::NotARecord) << text;
  }
  std::string nullStart = line;
  nullStart.replace(nullStart.find(start), start.size(), ",\"start_time\":null");
  ASSERT_EQ(ParseRecord(nullStart, &back), RecordParse::Parsed) << nullStart;
  EXPECT_TRUE(back.startTime.empty());

  const ResultRecord whole = MakeRecord(10, 32, RecordOutcome::Composite, "e99e17786d3bacc2",
                                        0.1, 5, RecordContext{}, 1798070400);
  EXPECT_EQ(whole.elapsedSeconds, 5.0);
  EXPECT_TRUE(ParseJson(FormatRecord(whole))["start_time"].is_null());
}

TEST(ResultRecord, TextFieldsAreEscapedAndBadUtf8Replaced) {
  ResultRecord r = Sample(RecordOutcome::Prime, nullptr, 0.25);
  // A quote, a newline, a backslash and a tab need escaping; the bytes FF and FE occur in no UTF-8
  // text. The space after \xfe also ends the hex escape, which would otherwise swallow the "e" of
  // "end".
  r.host = "node \"7\"\n\\tab\t\xff\xfe end";
  const std::string line = FormatRecord(r);
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  const nlohmann::json j = ParseJson(line);
  ASSERT_TRUE(j.is_object()) << line;
  const std::string host = j.value("host", "");
  // The 14 characters before the bad bytes must come back unchanged: 8 for the node name with its
  // quotes, the newline, the backslash, "tab" and the tab character.
  EXPECT_EQ(host.substr(0, 14), "node \"7\"\n\\tab\t");
  EXPECT_TRUE(Contains(host, "\xEF\xBF\xBD")) << "U+FFFD for the bytes that are no UTF-8";
  EXPECT_TRUE(Contains(host, " end"));
}

TEST(ResultRecord, ReaderRefusesTornAndForeignLines) {
  const std::string whole = FormatRecord(Sample(RecordOutcome::Composite, "e99e17786d3bacc2",
                                                0.0625));
  ResultRecord r;
  // Every cut short of the closing brace is what a torn write would leave.
  const size_t brace = whole.rfind('}');
  for (size_t n = 0; n < brace; ++n) {
    EXPECT_EQ(ParseRecord(whole.substr(0, n), &r), RecordParse::NotARecord) << whole.substr(0, n);
  }
  EXPECT_EQ(ParseRecord(whole.substr(0, brace + 1), &r), RecordParse::Parsed);
  const char* kForeign[] = {
      "[]", "3", "null", "{}", "{\"b\":1}",
      // a field of another type, an unknown outcome, a negative step count
      R"({"candidate":"10^32+1","b":"10","m":32,"outcome":"prime","residue":null,"err":0.1,"elapsed_seconds":0,"steps":1,"checks_passed":0,"rollbacks":0,"version":"v","build":"b","kernels":"sse3","threads":1,"host":"h","time":"t"})",
      R"({"candidate":"10^32+1","b":10,"m":32,"outcome":"maybe","residue":null,"err":0.1,"elapsed_seconds":0,"steps":1,"checks_passed":0,"rollbacks":0,"version":"v","build":"b","kernels":"sse3","threads":1,"host":"h","time":"t"})",
      R"({"candidate":"10^32+1","b":10,"m":32,"outcome":"prime","residue":null,"err":0.1,"elapsed_seconds":0,"steps":-1,"checks_passed":0,"rollbacks":0,"version":"v","build":"b","kernels":"sse3","threads":1,"host":"h","time":"t"})",
      R"({"candidate":"10^32+1","b":10,"m":32,"outcome":"prime","residue":7,"err":0.1,"elapsed_seconds":0,"steps":1,"checks_passed":0,"rollbacks":0,"version":"v","build":"b","kernels":"sse3","threads":1,"host":"h","time":"t"})",
  };
  for (const char* line : kForeign) EXPECT_EQ(ParseRecord(line, &r), RecordParse::NotARecord) << line;
}

// Every line of the folder's record file, each parsed.
std::vector<ResultRecord> RecordsIn(const std::string& dir) {
  std::vector<ResultRecord> records;
  const std::string text = FileExists(dir + "/pervane.jsonl") ? ReadFile(dir + "/pervane.jsonl")
                                                              : "";
  if (!text.empty()) {
    EXPECT_EQ(text.back(), '\n') << "the last record is whole";
  }
  for (const std::string& line : LinesOf(text)) {
    ResultRecord r;
    EXPECT_EQ(ParseRecord(line, &r), RecordParse::Parsed) << "torn or foreign: " << line;
    EXPECT_TRUE(ParseJson(line).is_object()) << line;
    records.push_back(r);
  }
  return records;
}

TEST(ResultRecordProgram, OneRecordPerWayATestEnds) {
  struct Case {
    uint32_t b;
    uint32_t m;
    RecordOutcome outcome;
    int status;
    std::pair<const char*, const char*> env;  // one more variable, or none
  };
  const Case kCases[] = {
      {100014, 32, RecordOutcome::Prime, 0, {}},
      {3752220, 1024, RecordOutcome::Prime, 0, {}},
      {10234, 64, RecordOutcome::Composite, 0, {}},
      {352220, 1024, RecordOutcome::Composite, 0, {}},
      // Errors far above the limit: the round-off guard, with the error check and
      // without it.
      {2147483646, 32, RecordOutcome::Guard, 0, {}},
      {2147483646, 32, RecordOutcome::Guard, 0, {"PERVANEX_CHECK", "0"}},
      // A digit moved at every pass: three failures from one verified state.
      {352220, 1024, RecordOutcome::CheckFailed, 6, {"PERVANEX_FAULT", "x@5000+"}},
  };
  for (const char* simd : {"sse3", "avx2", "avx512"}) {
    for (const Case& c : kCases) {
      const std::string expr = CandidateText(c.b, c.m);
      SCOPED_TRACE(expr + " " + simd + " " + RecordOutcomeName(c.outcome));
      const std::string dir = MakeScratchDir("record");
      Launch how;
      how.dir = dir;
      how.args = {"-q", expr};
      how.env = {{"PERVANEX_SIMD", simd}, {"PERVANEX_THREADS", "2"}};
      if (c.env.first != nullptr) how.env.push_back({c.env.first, c.env.second});
      const RunResult r = ::Run(how);
      ASSERT_EQ(r.status, c.status) << r.err;
      const std::vector<ResultRecord> records = RecordsIn(dir);
      ASSERT_EQ(records.size(), 1u);
      const ResultRecord& rec = records[0];
      EXPECT_EQ(rec.b, static_cast<int32_t>(c.b));
      EXPECT_EQ(rec.m, c.m);
      EXPECT_EQ(rec.outcome, c.outcome);
      // A processor without the set runs the SSE3 kernels, and says so.
      EXPECT_EQ(rec.kernels, Contains(r.err, "this processor has no") ? "sse3" : simd);
      // Below m = 131072 a plan squares on one thread, whatever is asked.
      EXPECT_EQ(rec.threads, 1u);
      EXPECT_EQ(rec.version, kVersion);
      EXPECT_EQ(rec.build, kBuildTag);
      EXPECT_GT(rec.steps, 0u);
      EXPECT_LE(rec.steps, StepsOf(c.b, c.m));
      // The test's time to the millisecond: a number with a fraction, never the whole
      // seconds of earlier builds.
      EXPECT_TRUE(ParseJson(ReadFile(dir + "/pervane.jsonl"))["elapsed_seconds"].is_number_float());
      if (c.outcome == RecordOutcome::Guard) {
        EXPECT_TRUE(rec.residue.empty());
        EXPECT_GT(rec.err, 0.45);
        EXPECT_TRUE(Contains(r.out, "maxErr exceeded for " + expr));
        continue;
      }
      if (c.outcome == RecordOutcome::CheckFailed) {
        EXPECT_TRUE(rec.residue.empty());
        EXPECT_TRUE(Contains(r.err, "The error check of " + expr + " failed 3 times")) << r.err;
        if (c.env.first != nullptr) {
          EXPECT_EQ(rec.rollbacks, 2u);
        }
        continue;
      }
      std::string residue;
      const bool prime = GmpPrp(c.b, c.m, &residue);
      EXPECT_EQ(rec.outcome == RecordOutcome::Prime, prime);
      EXPECT_EQ(rec.residue, prime ? "" : residue);
      EXPECT_EQ(rec.steps, StepsOf(c.b, c.m));
      // The check's counts, as its log line after the verdict gives them.
      EXPECT_TRUE(Contains(ReadFile(dir + "/pervane.log"),
                           "Error check of " + expr + ": " + std::to_string(rec.checksPassed) +
                               " checks passed, " + std::to_string(rec.rollbacks) +
                               " rollbacks"));
      EXPECT_GT(rec.checksPassed, 0u);
      // The error figure the console shows, to its four places.
      char shown[32];
      std::snprintf(shown, sizeof shown, "%.4f", rec.err);
      EXPECT_EQ(ErrFigureIn(r.out), shown);
      EXPECT_LE(rec.elapsedSeconds, 60);
      // This run's start, as the record's time is written, no later than the record.
      ASSERT_EQ(rec.startTime.size(), 20u) << rec.startTime;
      EXPECT_LE(rec.startTime, rec.time);
    }
  }
}

TEST(ResultRecordProgram, StopThenVerdict) {
  // 285064^4096+1: 74223 steps, long enough to be stopped on its way.
  const uint32_t b = 285064, m = 4096;
  const std::string expr = CandidateText(b, m);
  const std::string dir = MakeScratchDir("record-stop");
  Running run = StartProgram(dir, {"-q", expr});
  // Waits for progress output, so that the signal lands in a test already under way and not in the
  // start-up.
  ASSERT_TRUE(WaitUntil(&run, [&] { return Contains(OutputOf(run), "steps to go"); }));
  Signal(&run, SIGTERM);
  ASSERT_EQ(WaitForEnd(&run), 0);
  std::vector<ResultRecord> records = RecordsIn(dir);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].outcome, RecordOutcome::Stopped);
  EXPECT_GT(records[0].steps, 0u);
  EXPECT_LT(records[0].steps, StepsOf(b, m));

  // Run in the same folder, where the stopped run left its state and its record.
  const RunResult r = RunProgram(dir, {"-q", expr});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(Contains(r.out, "Resuming " + expr));
  records = RecordsIn(dir);
  // The second run appends: the stopped record stays first and the verdict follows it.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].outcome, RecordOutcome::Composite);
  EXPECT_EQ(records[1].residue, "f81ed37ab6df33f9");  // the built-in residue list's
  // Steps count the whole test, including those done before the stop, not just the resumed part.
  EXPECT_EQ(records[1].steps, StepsOf(b, m));
  // Elapsed time carries over the stop as well. Equality is allowed because the resumed part may
  // be too short to raise the figure.
  EXPECT_GE(records[1].elapsedSeconds, records[0].elapsedSeconds);
}

TEST(ResultRecordProgram, KillLoopLeavesNoTornRecord) {
  // A list of candidates killed at random moments until it is worked through: every
  // record on disk is whole and GMP's.
  std::string list;
  std::vector<std::pair<uint32_t, uint32_t>> candidates;
  for (uint32_t i = 0; i < 32; ++i) {
    // m cycles through 128, 256, 512 and 1024 while b grows by 74: i = 5 gives 10370^256+1. Each b
    // is different, so a record matches one candidate only.
    const uint32_t m = 128u << (i % 4);
    const uint32_t b = 10000 + 2 * i * 37;
    candidates.push_back({b, m});
    list += std::to_string(b) + " " + std::to_string(m) + "\n";
  }
  const std::string dir = MakeScratchDir("record-kill");
  WriteFile(dir + "/list.txt", list);
  // The fixed seed repeats the same delays, though where each kill lands still depends on the
  // machine's timing.
  std::mt19937 rng(13);
  int kills = 0;
  bool ended = false;
  for (int round = 0; round < 300 && !ended; ++round) {
    Running run = StartProgram(dir, {"list.txt"});
    SleepMs(std::uniform_int_distribution<int>(1, 60)(rng));
    // The program finished within the delay, so the list is worked through and its status must be
    // 0.
    if (!StillRunning(&run)) {
      ASSERT_EQ(run.status, 0) << ErrorsOf(run);
      ended = true;
      break;
    }
    // SIGKILL cannot be caught, so the program gets no chance to finish a write. Waiting for its
    // end keeps two runs from sharing the folder.
    Signal(&run, SIGKILL);
    WaitForEnd(&run);
    ++kills;
  }
  // If every round ended in a kill, one undisturbed run finishes the list, so that each candidate
  // can be checked.
  if (!ended) {
    ASSERT_EQ(RunProgram(dir, {"list.txt"}).status, 0);
  }
  // With fewer kills the loop would have tested little, so a list that ends too soon is a failure.
  EXPECT_GT(kills, 5);
  const std::vector<ResultRecord> records = RecordsIn(dir);
  for (const auto& [b, m] : candidates) {
    SCOPED_TRACE(CandidateText(b, m));
    std::string residue;
    const bool prime = GmpPrp(b, m, &residue);
    int found = 0;
    for (const ResultRecord& r : records) {
      // Stopped records are passed over. Guard and failed-check outcomes count as final, so one of
      // those would fail the comparison with GMP below.
      if (r.b != static_cast<int32_t>(b) || r.m != m || !IsFinalOutcome(r.outcome)) continue;
      ++found;
      EXPECT_EQ(r.outcome, prime ? RecordOutcome::Prime : RecordOutcome::Composite);
      EXPECT_EQ(r.residue, prime ? "" : residue);
    }
    // A candidate may have several final records, provided that each agrees with GMP; having none
    // would mean that its result was lost.
    EXPECT_GE(found, 1);
  }
}

}  // namespace
