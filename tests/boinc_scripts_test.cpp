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

#ifdef PERVANEX_BOINC_BIN
constexpr const char* kApp = PERVANEX_BOINC_BIN;
#else
constexpr const char* kApp = nullptr;
#endif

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
    if (!c.err.empty()) {
      EXPECT_TRUE(Contains(r.err, c.err)) << r.err;
    }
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

// What pervanex-boinc returns, as the daemons get it: a job's out and proof, run in the
// library's standalone mode on two hosts, are valid, the same, and collected once; a
// job of two candidates whose outputs miss the second's proof (an output template of
// out and proof alone) is invalid, and valid with it.
TEST(BoincScripts, AJobsOwnOutputsAreValidTheSameAndCollectedOnce) {
  if (kApp == nullptr) GTEST_SKIP() << "pervanex-boinc is not built (no libboinc-app-dev)";
  const std::string project = MakeProject();
  const std::string up = project + "/upload/";
  // The job's output files under names of their own, as the upload folder holds them.
  const auto runJob = [&](const std::string& input, const std::string& name,
                          const std::vector<const char*>& outputs) {
    const std::string slot = MakeScratchDir("boinc-scripts-slot");
    WriteFile(slot + "/in", input);
    WriteFile(slot + "/init_data.xml", "<app_init_data>\n<ncpus>1</ncpus>\n</app_init_data>\n");
    Running r = Start(Launch{.dir = slot, .env = {{"PERVANEX_PROOF_POWER", std::nullopt}},
                             .defaultSignals = true},
                      [] {
                        execl(kApp, kApp, static_cast<char*>(nullptr));
                        return 127;
                      });
    EXPECT_EQ(WaitForEnd(&r), 0) << ReadFile(slot + "/stderr.txt");
    std::string files;
    for (size_t k = 0; k < outputs.size(); ++k) {
      const std::string to = up + name + "_" + std::to_string(k);
      WriteFile(to, ReadFile(slot + "/" + outputs[k]));
      files += " " + to;
    }
    return files;
  };
  const std::string host1 = runJob("10234^64+1\n", "job_r1", {"out", "proof"});
  const std::string host2 = runJob("10234^64+1\n", "job_r2", {"out", "proof"});
  const std::string twoShort = runJob("10234^64+1\n10236^64+1\n", "two_r1", {"out", "proof"});
  const std::string twoWhole = runJob("10234^64+1\n10236^64+1\n", "two_r2", {"out", "proof", "proof_1"});

  struct Case {
    const char* name;
    std::string line;
    int status;
    std::string err;  // a part of stderr; empty: none asked
  };
  const std::vector<Case> cases = {
      {"valid", "../bin/validate_one.sh" + host1, 0, ""},
      {"the other host's valid", "../bin/validate_one.sh" + host2, 0, ""},
      {"the same", "../bin/validate_pair.sh" + host1 + host2, 0, ""},
      {"a job of two without its second proof", "../bin/validate_one.sh" + twoShort, 1,
       "no proof of 10236^64+1 is given"},
      {"a job of two with both", "../bin/validate_one.sh" + twoWhole, 0, ""},
      {"one job against another", "../bin/validate_pair.sh" + host1 + twoShort, 1, ""},
      {"collected", "../bin/assimilate.sh" + host1, 0, ""},
      {"collected again", "../bin/assimilate.sh" + host1, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = AsTheDaemonRuns(project, c.line);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    if (!c.err.empty()) {
      EXPECT_TRUE(Contains(r.err, c.err)) << r.err;
    }
  }
  EXPECT_EQ(ReadFile(project + "/pervanex_results.jsonl"), ReadFile(up + "job_r1_0"));
}
