// What a search and its summary hand to scripts and tools, through the program: the
// exit status of each way they end, the gathered results.jsonl (one final line per
// candidate with its list line, refused ones included) and the same as CSV, read back
// as RFC 4180; comments in a search list.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/program.h"
#include "tests/support/text.h"
#include "tests/support/verdict.h"

namespace {

using Json = nlohmann::json;

// The lines of the search folder's gathered file, each a JSON object.
std::vector<Json> GatheredOf(const std::string& search) {
  std::vector<Json> lines;
  if (!FileExists(search + "/results.jsonl")) return lines;
  std::istringstream in(ReadFile(search + "/results.jsonl"));
  for (std::string line; std::getline(in, line);) {
    lines.push_back(Json::parse(line, nullptr, false));
    EXPECT_TRUE(lines.back().is_object()) << line;
  }
  return lines;
}

const Json& LineOf(const std::vector<Json>& lines, const std::string& candidate) {
  static const Json kNone;
  for (const Json& j : lines) {
    if (j.value("candidate", "") == candidate) return j;
  }
  ADD_FAILURE() << "no line for " << candidate;
  return kNone;
}

std::string RealPath(const std::string& path) {
  char* full = realpath(path.c_str(), nullptr);
  const std::string text = full != nullptr ? full : "";
  std::free(full);
  return text;
}

// RFC 4180 read back: rows of fields, each row ended by CRLF, a quoted field's doubled
// quotes one; false on anything else (a bare LF, a stray quote).
bool ParseCsv(const std::string& text, std::vector<std::vector<std::string>>* rows) {
  rows->clear();
  std::vector<std::string> row;
  std::string field;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '"') {
      for (++i;; ++i) {
        if (i >= text.size()) return false;
        if (text[i] == '"') {
          if (i + 1 < text.size() && text[i + 1] == '"') {
            field += '"';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        field += text[i];
      }
    } else {
      while (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '"' &&
             text[i] != '\n') {
        field += text[i++];
      }
    }
    if (i < text.size() && text[i] == ',') {
      row.push_back(field);
      field.clear();
      ++i;
    } else if (text.compare(i, 2, "\r\n") == 0) {
      row.push_back(field);
      field.clear();
      rows->push_back(row);
      row.clear();
      i += 2;
    } else {
      return false;
    }
  }
  return row.empty() && field.empty();
}

// A JSON value as its CSV field holds it: null empty, a text as it is, a number as JSON
// writes it.
std::string AsCsvField(const Json& value) {
  if (value.is_null()) return "";
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

TEST(SearchEndings, EachEndingHasItsStatus) {
  struct Case {
    const char* what;
    const char* list;
    int status;  // of the search and of a summary after it
    size_t lines;  // of results.jsonl
  };
  const Case kCases[] = {
      {"every candidate done", "10234 64\n100014 64\n", 0, 2},
      {"a list of comments only", "# nothing yet\n", 0, 0},
      {"a refused candidate", "10234 64\n3 64\n", 13, 2},
      {"a round-off guard stop", "10234 64\n2147483646 32\n", 13, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string dir = MakeScratchDir("search-ending");
    WriteFile(dir + "/list.txt", c.list);
    const RunResult search = RunProgram(dir, {"--search", "list.txt", "sf", "-j", "2"});
    EXPECT_EQ(search.status, c.status) << search.out << search.err;
    const RunResult summary = RunProgram(dir, {"--summary", "sf"});
    EXPECT_EQ(summary.status, c.status) << summary.out << summary.err;
    EXPECT_EQ(GatheredOf(dir + "/sf").size(), c.lines);
  }

  // A stop (^C) while a test runs: the search and its summary say it stopped early,
  // and the same command then ends it.
  const std::string dir = MakeScratchDir("search-ending-stop");
  WriteFile(dir + "/list.txt", "285064 4096\n10234 64\n");
  Running run = StartProgram(dir, {"--search", "list.txt", "sf", "-j", "1"});
  ASSERT_TRUE(WaitUntil(&run, [&] {
    return FileExists(dir + "/sf/285064_4096/pervane.out") &&
           Contains(ReadFile(dir + "/sf/285064_4096/pervane.out"), "steps to go");
  }));
  Signal(&run, SIGINT);
  EXPECT_EQ(WaitForEnd(&run), 14) << ErrorsOf(run);
  EXPECT_EQ(RunProgram(dir, {"--summary", "sf"}).status, 14);
  EXPECT_EQ(RunProgram(dir, {"--search", "list.txt", "sf"}).status, 0);
  EXPECT_EQ(RunProgram(dir, {"--summary", "sf"}).status, 0);
}

// A folder that holds no search: an empty one, one of notes, one where a single test
// ran ("-q"). The summary says so, with its own status, and writes nothing there.
TEST(SearchEndings, SummaryOfAFolderThatHoldsNoSearchWritesNothing) {
  const std::string dir = MakeScratchDir("summary-nosearch");
  ASSERT_EQ(mkdir((dir + "/empty").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((dir + "/notes").c_str(), 0777), 0);
  WriteFile(dir + "/notes/notes.txt", "b m\n");
  ASSERT_EQ(mkdir((dir + "/single").c_str(), 0777), 0);
  ASSERT_EQ(RunProgram(dir + "/single", {"-q", "10234^64+1"}).status, 0);
  for (const char* folder : {"empty", "notes", "single"}) {
    SCOPED_TRACE(folder);
    std::vector<std::string> before = NamesIn(dir + "/" + folder);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--summary", folder},
          std::vector<std::string>{"--summary", folder, "--csv"}}) {
      const RunResult r = RunProgram(dir, args);
      EXPECT_EQ(r.status, 15);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "'" + std::string(folder) + "' holds no search: no search.json and no "
                       "candidate's subfolder.  Nothing written.\n");
    }
    std::vector<std::string> after = NamesIn(dir + "/" + folder);
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);
  }
}

// One line per candidate whatever its history: stopped and resumed, a probable prime
// then proven, refused; its list line, comments counted; the test's time to the
// millisecond and the start of its first run. The CSV holds the same, row for line.
TEST(GatheredResults, OneFinalLinePerCandidateAndTheSameAsCsv) {
  const std::string dir = MakeScratchDir("search-gathered");
  WriteFile(dir + "/list.txt",
            "# b m\n"
            "285064 4096   # stopped once\n"
            "\n"
            "  # a probable prime, then proven\n"
            "100014 32\n"
            "3 64\n");
  Running run = StartProgram(dir, {"--search", "list.txt", "sf", "-j", "1"});
  const std::string sub = dir + "/sf/285064_4096";
  ASSERT_TRUE(WaitUntil(&run, [&] {
    return FileExists(sub + "/pervane.out") &&
           Contains(ReadFile(sub + "/pervane.out"), "steps to go");
  }));
  Signal(&run, SIGINT);
  ASSERT_EQ(WaitForEnd(&run), 14) << ErrorsOf(run);
  const Json stopped = Json::parse(ReadFile(sub + "/pervane.jsonl"), nullptr, false);
  ASSERT_EQ(stopped.value("outcome", ""), "stopped");
  const RunResult search = RunProgram(dir, {"--search", "list.txt", "sf", "-j", "1"});
  ASSERT_EQ(search.status, 13) << search.err;  // 3^64+1 refused
  EXPECT_EQ(search.err, "") << "comment lines name no candidate";

  const std::vector<Json> lines = GatheredOf(dir + "/sf");
  ASSERT_EQ(lines.size(), 3u);
  const std::string list = RealPath(dir + "/list.txt");
  const Json& resumed = LineOf(lines, "285064^4096+1");
  EXPECT_EQ(resumed["outcome"], "composite");
  EXPECT_EQ(resumed["residue"], "f81ed37ab6df33f9");
  EXPECT_EQ(resumed["list"], list);
  EXPECT_EQ(resumed["line"], 2);
  ASSERT_TRUE(resumed["elapsed_seconds"].is_number_float()) << resumed;
  EXPECT_GE(resumed["elapsed_seconds"].get<double>(),
            std::floor(stopped["elapsed_seconds"].get<double>()));
  // The test began with its first run, the stopped one.
  EXPECT_EQ(resumed["start_time"], stopped["start_time"]);
  EXPECT_TRUE(resumed["proof_seconds"].is_null());
  const Json& proven = LineOf(lines, "100014^32+1");
  EXPECT_EQ(proven["outcome"], "proven-prime");
  EXPECT_EQ(proven["line"], 5);
  EXPECT_TRUE(proven["proof_seconds"].is_number());
  EXPECT_GT(proven["steps"].get<int>(), 0) << "the test's steps, not the proof's";
  EXPECT_TRUE(proven["start_time"].is_string());
  const Json& refused = LineOf(lines, "3^64+1");
  EXPECT_EQ(refused["outcome"], "refused");
  EXPECT_EQ(refused["refusal"], "Cannot test.  b is odd, thus b^m+1 is odd.");
  EXPECT_EQ(refused["line"], 6);
  EXPECT_TRUE(refused["residue"].is_null());
  EXPECT_TRUE(refused["elapsed_seconds"].is_null());
  for (const Json& j : lines) EXPECT_EQ(j.size(), lines[0].size()) << j;

  // The CSV: a header of the lines' keys, a row per line in the same order.
  const RunResult csv = RunProgram(dir, {"--summary", "sf", "--csv"});
  ASSERT_EQ(csv.status, 13) << csv.err;
  EXPECT_TRUE(Contains(csv.err, "Candidates: 3  tested: 2")) << "the summary's lines apart";
  std::vector<std::vector<std::string>> rows;
  ASSERT_TRUE(ParseCsv(csv.out, &rows)) << csv.out;
  ASSERT_EQ(rows.size(), 1 + lines.size()) << csv.out;
  std::vector<std::string> keys;
  for (auto it = lines[0].begin(); it != lines[0].end(); ++it) keys.push_back(it.key());
  std::vector<std::string> header = rows[0];
  std::sort(header.begin(), header.end());
  std::sort(keys.begin(), keys.end());
  ASSERT_EQ(header, keys);
  const std::vector<Json> again = GatheredOf(dir + "/sf");
  for (size_t r = 1; r < rows.size(); ++r) {
    ASSERT_EQ(rows[r].size(), rows[0].size());
    for (size_t k = 0; k < rows[0].size(); ++k) {
      EXPECT_EQ(rows[r][k], AsCsvField(again[r - 1][rows[0][k]])) << rows[0][k];
    }
  }
  // Either order of the option.
  EXPECT_EQ(RunProgram(dir, {"--summary", "--csv", "sf"}).out, csv.out);

  // The list gone: its lines are no longer known.
  ASSERT_EQ(std::remove((dir + "/list.txt").c_str()), 0);
  ASSERT_EQ(RunProgram(dir, {"--summary", "sf"}).status, 13);
  for (const Json& j : GatheredOf(dir + "/sf")) {
    EXPECT_TRUE(j["list"].is_null()) << j;
    EXPECT_TRUE(j["line"].is_null()) << j;
  }
}

// A search list's comments: '#' lines, indented or not, and "# ..." after a candidate;
// the lines that name none and the repeats counted in words that fit the count.
TEST(SearchList, CommentsAreSkippedAndCountsAreSaidInWordsThatFit) {
  struct Case {
    const char* list;
    const char* counts;  // the search's line of them; empty: none
    size_t candidates;
  };
  const Case kCases[] = {
      {"# first\n  \t# indented\n10234 64 # trailing\n100014 32#close\n", "", 2},
      {"10234 64\n10234 64\n# 6 256\nnot one\n",
       "1 list line names no candidate; 1 candidate is listed again.\n", 1},
      {"10234 64\n10234 64\n10234 64\nnot one\n# fine\nnor this\n",
       "2 list lines name no candidate; 2 candidates are listed again.\n", 1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.list);
    const std::string dir = MakeScratchDir("search-comments");
    WriteFile(dir + "/list.txt", c.list);
    const RunResult r = RunProgram(dir, {"--search", "list.txt", "sf"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(GatheredOf(dir + "/sf").size(), c.candidates);
    if (*c.counts == '\0') {
      EXPECT_EQ(r.err, "");
      EXPECT_FALSE(Contains(r.out, "no candidate")) << r.out;
    } else {
      EXPECT_TRUE(Contains(r.out, c.counts)) << r.out;
      EXPECT_FALSE(Contains(r.err, "# fine")) << r.err;
      EXPECT_FALSE(Contains(r.err, "# 6 256")) << r.err;
    }
  }
}

}  // namespace
