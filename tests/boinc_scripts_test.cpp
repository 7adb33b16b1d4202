// The validator's and the assimilator's scripts of scripts/boinc/ as BOINC's
// script_validator and script_assimilator run them: from a folder beside the project's
// bin/ (which holds the scripts and the program), as "../bin/<script> <args>" through
// the shell, "files" and "files2" the paths of each result's out and proof. Their
// statuses are what the daemons take: 0 valid, the same, appended; any other not.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "prp/result_record.h"
#include "tests/support/files.h"
#include "tests/support/program.h"
#include "tests/support/text.h"

namespace {

// The project: bin/ with the scripts and a link to the program, upload/ with the output
// files of results, tmp/ the daemons' working folder.
std::string MakeProject() {
  const std::string project = MakeScratchDir("boinc-project");
  for (const char* folder : {"/bin", "/upload", "/tmp"}) {
    EXPECT_EQ(mkdir((project + folder).c_str(), 0755), 0);
  }
  EXPECT_EQ(symlink(PERVANEX_BIN, (project + "/bin/pervanex").c_str()), 0);
  for (const char* script : {"validate_one.sh", "validate_pair.sh", "assimilate.sh"}) {
    const std::string to = project + "/bin/" + script;
    WriteFile(to, ReadFile(std::string(PERVANEX_SOURCE_DIR) + "/scripts/boinc/" + script));
    EXPECT_EQ(chmod(to.c_str(), 0755), 0);
  }
  return project;
}

// line through the shell in the project's tmp/, as a daemon's system() runs it.
RunResult AsTheDaemonRuns(const std::string& project, const std::string& line) {
  return Run(Launch{.dir = project + "/tmp", .env = {{"PERVANEX", std::nullopt}}}, [&]() -> int {
    execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
    return 127;
  });
}

std::string RecordLine(const std::string& records, const std::string& host, const char* residue) {
  ResultRecord r;
  EXPECT_EQ(ParseRecord(records, &r), RecordParse::Parsed);
  r.host = host;
  if (residue != nullptr) r.residue = residue;
  return FormatRecord(r);
}

}  // namespace

TEST(BoincScripts, StatusesAsTheDaemonsTakeThem) {
  const std::string project = MakeProject();
  const std::string up = project + "/upload/";
  {
    const RunResult test = ::Run(Launch{.dir = project + "/upload", .args = {"-q", "10234^64+1"},
                                      .env = {{"PERVANEX_PROOF_POWER", std::nullopt}}});
    ASSERT_EQ(test.status, 0) << test.err;
  }
  const std::string records = ReadFile(up + kRecordFile);
  // Two hosts' results of one job, and a third that differs in its residue.
  WriteFile(up + "outA", RecordLine(records, "hostA", nullptr));
  WriteFile(up + "outB", RecordLine(records, "hostB", nullptr));
  WriteFile(up + "outC", RecordLine(records, "hostC", "0123456789abcdef"));
  const std::string proof = up + "10234_64.proof";
  const std::string results = project + "/pervanex_results.jsonl";

  struct Case {
    const char* name;
    std::string line;
    int status;
    std::string err;      // a part of stderr; empty: none asked
    int resultLines;      // the lines of the default results file after it; -1: no file
  };
  const std::vector<Case> cases = {
      // --init_script "validate_one.sh files"
      {"valid", "../bin/validate_one.sh " + up + "outA " + proof, 0, "", -1},
      {"a residue its proof refutes", "../bin/validate_one.sh " + up + "outC " + proof, 1,
       "establishes that 10234^64+1 is composite", -1},
      {"records alone", "../bin/validate_one.sh " + up + "outA", 0, "", -1},
      {"no such records", "../bin/validate_one.sh " + up + "none " + proof, 1,
       "Cannot read " + up + "none: no such file.", -1},
      {"no file named", "../bin/validate_one.sh", 1, "validate_one.sh: no output file named", -1},
      // --compare_script "validate_pair.sh files files2"
      {"the same", "../bin/validate_pair.sh " + up + "outA " + proof + " " + up + "outB " + proof,
       0, "", -1},
      {"differing", "../bin/validate_pair.sh " + up + "outA " + proof + " " + up + "outC " + proof,
       1, "", -1},
      {"one unreadable (2 of --compare)",
       "../bin/validate_pair.sh " + up + "outA " + proof + " " + up + "none " + proof, 1,
       "Cannot read the result " + up + "none: no such file.", -1},
      {"one file each", "../bin/validate_pair.sh " + up + "outA " + up + "outB", 0, "", -1},
      {"not two halves", "../bin/validate_pair.sh " + up + "outA " + proof + " " + up + "outB", 1,
       "validate_pair.sh: 3 files are not two results", -1},
      // --script "assimilate.sh files"
      {"no result", "../bin/assimilate.sh --error 3 42", 0, "nothing appended", -1},
      {"not checked", "../bin/assimilate.sh " + up + "outC " + proof, 16, "not checked", -1},
      {"appended", "../bin/assimilate.sh " + up + "outA " + proof, 0, "", 1},
      {"retried", "../bin/assimilate.sh " + up + "outA " + proof, 0, "", 1},
      {"another host's", "../bin/assimilate.sh " + up + "outB " + proof, 0, "", 2},
      {"a file of its own", "../bin/assimilate.sh --results own.jsonl " + up + "outA", 0, "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = AsTheDaemonRuns(project, c.line);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (!c.err.empty()) EXPECT_TRUE(Contains(r.err, c.err)) << r.err;
    if (c.resultLines < 0) {
      EXPECT_FALSE(FileExists(results));
    } else {
      const std::string lines = ReadFile(results);
      EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), c.resultLines) << lines;
    }
  }
  EXPECT_EQ(ReadFile(results), RecordLine(records, "hostA", nullptr) + RecordLine(records, "hostB", nullptr));
  EXPECT_EQ(ReadFile(project + "/tmp/own.jsonl"), RecordLine(records, "hostA", nullptr));
}
