// The OpenCL back end reached through the program: PERVANEX_DEVICE's values and what
// each gives, --devices, a test moved between the CPU and the device at a checkpoint
// (either way) to the verdict, residue and error figure of a run wholly on the CPU, the
// records naming the device, and a device that fails (PERVANEX_OPENCL_TEST_FAIL, the
// tests' hook: "build" builds the kernels with a source that does not compile,
// "launch:N" fails the N-th kernel launch of each plan, "memory:BYTES" limits a plan's
// device memory) ending without a verdict; and the program on a machine without the
// OpenCL loader, where it starts, lists the CPU and tests on it.
#include <dlfcn.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "engine/device.h"
#include "prp/result_record.h"
#include "tests/opencl_util.h"
#include "tests/support/checkpoint.h"
#include "tests/support/files.h"
#include "tests/support/program.h"
#include "tests/support/text.h"
#include "tests/support/verdict.h"

namespace {

using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// 74,223 steps: about a second on the CPU, a few on PoCL.
constexpr int32_t kB = 285064;
constexpr uint32_t kM = 4096;
constexpr size_t kWorkBytes = (2048 + 4) * 16;
const std::string kCandidate = "285064^4096+1";
const std::string kVerdict = "285064^4096+1 is composite. (RES=f81ed37ab6df33f9)";

RunResult RunWith(const std::string& dir, const std::vector<std::string>& args, const Env& env) {
  Launch how{.dir = dir, .args = args};
  how.env = env;
  return Run(how);
}

// The last record of dir's "pervane.jsonl".
ResultRecord LastRecord(const std::string& dir) {
  const RecordFile file = ReadRecordFile(dir + "/pervane.jsonl");
  EXPECT_FALSE(file.records.empty()) << "no record in " << dir;
  return file.records.empty() ? ResultRecord{} : file.records.back();
}

// The tag of the device "opencl" chooses on this machine, as the records name it.
std::string ChosenTag() {
  const DeviceListing listing = ListDevices();
  for (const bool gpuOnly : {true, false}) {
    for (const DeviceEntry& d : listing.devices) {
      if (d.doubles && (!gpuOnly || d.kind == DeviceKind::Gpu)) {
        return DeviceTag(d.platform, d.device, d.name);
      }
    }
  }
  return "";
}

TEST(OpenClDevice, VariableValues) {
  SKIP_WITHOUT_OPENCL(device);
  const DeviceListing listing = ListDevices();
  ASSERT_FALSE(listing.devices.empty());
  const DeviceEntry& first = listing.devices.front();
  const std::string place = std::to_string(first.platform) + ":" + std::to_string(first.device);
  const std::string firstTag = DeviceTag(first.platform, first.device, first.name);
  const std::string form = " is neither cpu, opencl nor opencl:P:D";
  struct Case {
    std::string value;
    int status;
    std::string err;     // a part of the error stream; empty: the stream is empty
    std::string device;  // the record's device for a verdict
  };
  const Case kCases[] = {
      {"", 0, "", "cpu"},
      {"cpu", 0, "", "cpu"},
      {"opencl", 0, "", ChosenTag()},
      {"opencl:" + place, 0, "", firstTag},
      {"gpu", 2, "PERVANEX_DEVICE=gpu" + form, ""},
      {"OPENCL", 2, form, ""},
      {"opencl:", 2, form, ""},
      {"opencl:0", 2, form, ""},
      {"opencl:0:0x", 2, form, ""},
      {"opencl:0:0:0", 2, form, ""},
      {"opencl: 0:0", 2, form, ""},
      {"opencl:-1:0", 2, form, ""},
      {"opencl:+0:0", 2, form, ""},
      {"opencl:4294967296:0", 2, form, ""},
      {"opencl:0:999", 2, "PERVANEX_DEVICE=opencl:0:999: no OpenCL device 0:999", ""},
      {"opencl:999:0", 2, "no OpenCL device 999:0", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE("PERVANEX_DEVICE=" + c.value);
    const std::string dir = MakeScratchDir("device_value");
    const RunResult r = RunWith(dir, {"-q", "10234^64+1"}, {{"PERVANEX_DEVICE", c.value}});
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status != 0) {
      // Refused before anything: no banner, no file, never the CPU in its place.
      EXPECT_TRUE(Contains(r.err, c.err)) << r.err;
      EXPECT_TRUE(Contains(r.err, "Nothing done.")) << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_TRUE(NamesIn(dir).empty());
      continue;
    }
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(VerdictsIn(r.out), std::vector<std::string>{"10234^64+1 is composite. (RES=e99e17786d3bacc2)"});
    const ResultRecord record = LastRecord(dir);
    EXPECT_EQ(record.device, c.device);
    EXPECT_EQ(record.kernels == "opencl", c.device != "cpu") << record.kernels;
  }
}

// Every mode that squares refuses a bad value before its work; those that never square
// are not held up by it.
TEST(OpenClDevice, ModesRefuseABadValueAlike) {
  SKIP_WITHOUT_OPENCL(device);
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case kCases[] = {
      {{"-q", "10234^64+1"}, 2}, {{"-b"}, 2}, {{"-l"}, 2}, {{"-r"}, 2},
      {{"--prove", "30^32+1"}, 2}, {{"--verify", "none.proof"}, 2}, {{"list.txt"}, 2},
      {{"--version"}, 0}, {{"--devices"}, 0}, {{"--compare", "a", "b"}, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.args.front());
    const std::string dir = MakeScratchDir("device_modes");
    WriteFile(dir + "/list.txt", "10234 64\n");
    const RunResult r = RunWith(dir, c.args, {{"PERVANEX_DEVICE", "opencl:0:999"}});
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_EQ(Contains(r.err, "PERVANEX_DEVICE=opencl:0:999"), c.args.front() != "--version" &&
                                                                   c.args.front() != "--devices" &&
                                                                   c.args.front() != "--compare")
        << r.err;
  }
}

TEST(OpenClDevice, DevicesListsTheCpuAndEveryDevice) {
  SKIP_WITHOUT_OPENCL(device);
  const std::string dir = MakeScratchDir("devices");
  const RunResult r = RunWith(dir, {"--devices"}, {{"PERVANEX_THREADS", "3"}, {"PERVANEX_SIMD", "sse3"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  std::vector<std::string> lines;
  for (size_t at = 0; at < r.out.size();) {
    const size_t end = r.out.find('\n', at);
    ASSERT_NE(end, std::string::npos) << r.out;
    lines.push_back(r.out.substr(at, end - at));
    at = end + 1;
  }
  const DeviceListing listing = ListDevices();
  ASSERT_EQ(lines.size(), 1 + listing.devices.size()) << r.out;
  EXPECT_EQ(lines[0], "cpu: kernels sse3, 3 threads");
  const std::regex shape(R"(opencl:(\d+):(\d+) (.+): (GPU|CPU|other), (fp64|no fp64, not usable), (\d+) MiB \(.*\))");
  for (size_t k = 0; k < listing.devices.size(); ++k) {
    const DeviceEntry& d = listing.devices[k];
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[k + 1], match, shape)) << lines[k + 1];
    EXPECT_EQ(match[1].str(), std::to_string(d.platform));
    EXPECT_EQ(match[2].str(), std::to_string(d.device));
    EXPECT_EQ(match[3].str(), d.name);
    EXPECT_EQ(match[4].str(), DeviceKindName(d.kind));
    EXPECT_EQ(match[5].str() == "fp64", d.doubles);
    EXPECT_EQ(match[6].str(), std::to_string(d.globalBytes >> 20));
  }
  // No banner and no folder lock: nothing is written.
  EXPECT_TRUE(NamesIn(dir).empty());

  // With no OpenCL platform installed (the ICD loader pointed at an empty folder of
  // vendors): the CPU still listed, and the reason; an explicit request refused.
  const std::string vendors = MakeScratchDir("no_icd");
  const Env noIcd = {{"OCL_ICD_VENDORS", vendors}};
  const RunResult none = RunWith(dir, {"--devices"}, noIcd);
  EXPECT_EQ(none.status, 0);
  EXPECT_TRUE(std::regex_match(none.out, std::regex("cpu: kernels [a-z0-9]+, 1 thread\n"
                                                    "OpenCL: no device: .+\\.\n")))
      << none.out;
  for (const char* value : {"opencl", "opencl:0:0"}) {
    Env env = noIcd;
    env.emplace_back("PERVANEX_DEVICE", value);
    const RunResult refused = RunWith(dir, {"-q", "10234^64+1"}, env);
    EXPECT_EQ(refused.status, 2) << value;
    EXPECT_TRUE(Contains(refused.err, "PERVANEX_DEVICE=" + std::string(value) + ": ")) << refused.err;
    EXPECT_EQ(refused.out, "");
  }
  EXPECT_TRUE(NamesIn(dir).empty());
}

// The verdict line and error figure of 285064^4096+1 run wholly on the CPU.
struct WholeRun {
  std::string verdict;
  std::string err;
};
const WholeRun& CpuRun() {
  static const WholeRun run = [] {
    const RunResult r = RunWith(MakeScratchDir("device_whole"), {"-q", kCandidate},
                                {{"PERVANEX_DEVICE", std::nullopt}});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> verdicts = VerdictsIn(r.out);
    return WholeRun{verdicts.empty() ? "" : verdicts.front(), ErrFigureIn(r.out)};
  }();
  return run;
}

// The test started on one back end, stopped by SIGINT after a periodic point (each
// save held back 150 ms, so that the stop comes mid-run), and resumed on the other.
void MoveBetween(const std::string& from, const std::string& to) {
  ASSERT_EQ(CpuRun().verdict, kVerdict);
  const std::string dir = MakeScratchDir("device_move");
  Launch how{.dir = dir, .args = {"-q", kCandidate}, .defaultSignals = true};
  how.env = {{"PERVANEX_DEVICE", from}, {"PERVANEX_SAVE_SECONDS", "0"},
             {"PERVANEX_CHECKPOINT_TEST_DELAY_MS", "150"}};
  Running run = Start(how);
  // The fresh start's line and two periodic points: past step 74223 - 4096.
  ASSERT_TRUE(WaitUntil(&run, [&] { return ProgressSteps(OutputOf(run)).size() >= 3; }))
      << OutputOf(run) << ErrorsOf(run);
  Signal(&run, SIGINT);
  EXPECT_EQ(WaitForEnd(&run), 0) << ErrorsOf(run);
  EXPECT_TRUE(VerdictsIn(OutputOf(run)).empty()) << "it ended before the stop";
  const int64_t stopped = StoredStep(dir, kB, kM, kWorkBytes);
  ASSERT_GT(stopped, 0);
  ASSERT_LT(stopped, 74223 - 4096);
  const ResultRecord stop = LastRecord(dir);
  EXPECT_EQ(stop.outcome, RecordOutcome::Stopped);
  EXPECT_EQ(stop.device, from.empty() ? "cpu" : ChosenTag());

  const RunResult resumed =
      RunWith(dir, {"-q", kCandidate}, {{"PERVANEX_DEVICE", to}, {"PERVANEX_SAVE_SECONDS", "0"}});
  EXPECT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_TRUE(Contains(resumed.out, "Resuming " + kCandidate + " from a checkpoint")) << resumed.out;
  EXPECT_EQ(VerdictsIn(resumed.out), std::vector<std::string>{CpuRun().verdict});
  EXPECT_EQ(ErrFigureIn(resumed.out), CpuRun().err);
  const ResultRecord record = LastRecord(dir);
  EXPECT_EQ(record.residue, "f81ed37ab6df33f9");
  EXPECT_EQ(record.steps, 74223u);
  EXPECT_EQ(record.device, to.empty() ? "cpu" : ChosenTag());
  EXPECT_EQ(record.kernels == "opencl", !to.empty());
  EXPECT_EQ(record.rollbacks, 0u);
  EXPECT_FALSE(FileExists(dir + "/pervane.ckpt"));
}

// The loader hidden in a mount namespace of the child's own (an empty file bound over
// it, as on a machine without OpenCL): the program is not linked to it, so it starts,
// says there is no platform, refuses an explicit device and tests on the CPU. Before,
// it did not start (status 127). Needs the right to make a mount namespace.
TEST(OpenClDevice, ProgramStartsWithoutTheLoader) {
  void* loader = dlopen("libOpenCL.so.1", RTLD_NOW | RTLD_LOCAL);
  if (loader == nullptr) GTEST_SKIP() << "no OpenCL loader to hide";
  Dl_info info{};
  const bool found = dladdr(dlsym(loader, "clGetPlatformIDs"), &info) != 0;
  char real[PATH_MAX];
  const bool resolved = found && realpath(info.dli_fname, real) != nullptr;
  dlclose(loader);
  ASSERT_TRUE(resolved) << "the loader's file not found";
  const std::string path = real;
  constexpr int kNoNamespace = 77;
  const auto without = [&](const std::vector<std::string>& args, const Env& env) {
    Launch how{.dir = MakeScratchDir("no_loader"), .args = args};
    how.env = env;
    return ::Run(how, [&]() -> int {
      if (unshare(CLONE_NEWNS) != 0 ||
          mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("/dev/null", path.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        return kNoNamespace;
      }
      std::vector<char*> argv{const_cast<char*>(PERVANEX_BIN)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(PERVANEX_BIN, argv.data());
      return 127;
    });
  };
  const RunResult devices = without({"--devices"}, {});
  if (devices.status == kNoNamespace) GTEST_SKIP() << "no right to make a mount namespace here";
  EXPECT_EQ(devices.status, 0) << devices.err;
  EXPECT_TRUE(std::regex_match(devices.out, std::regex("cpu: kernels [a-z0-9]+, 1 thread\n"
                                                       "OpenCL: no device: .+\\.\n")))
      << devices.out;
  const RunResult refused = without({"-q", "10234^64+1"}, {{"PERVANEX_DEVICE", "opencl"}});
  EXPECT_EQ(refused.status, 2) << refused.err;
  EXPECT_TRUE(Contains(refused.err, "Nothing done.")) << refused.err;
  const RunResult cpu = without({"-q", "10234^64+1"}, {});
  EXPECT_EQ(cpu.status, 0) << cpu.err;
  EXPECT_TRUE(Contains(cpu.out, "10234^64+1 is composite.")) << cpu.out;
}

TEST(OpenClDevice, TestMovesFromTheCpuToTheDevice) {
  SKIP_WITHOUT_OPENCL(device);
  MoveBetween("", "opencl");
}

TEST(OpenClDevice, TestMovesFromTheDeviceToTheCpu) {
  SKIP_WITHOUT_OPENCL(device);
  MoveBetween("opencl", "");
}

// A device that fails mid-run gives no verdict and no round-off story: status 17, the
// device's failure said and logged, the last checkpoint kept, from which the CPU ends
// the test as a whole run does.
TEST(OpenClDevice, FailureMidRunEndsWithoutAVerdict) {
  SKIP_WITHOUT_OPENCL(device);
  const std::string dir = MakeScratchDir("device_fails");
  // About 7 launches a step at this size: the failure comes some 10,000 steps in, after
  // the first periodic save.
  const RunResult r = RunWith(dir, {"-q", kCandidate},
                              {{"PERVANEX_DEVICE", "opencl"}, {"PERVANEX_SAVE_SECONDS", "0"},
                               {"PERVANEX_OPENCL_TEST_FAIL", "launch:70000"}});
  EXPECT_EQ(r.status, 17) << r.err;
  EXPECT_TRUE(VerdictsIn(r.out).empty()) << r.out;
  EXPECT_FALSE(Contains(r.out + r.err, "maxErr")) << r.out << r.err;
  const std::string said = "Cannot test " + kCandidate + ".  The device " + ChosenTag() +
                           " failed: kernel launch 70000 failed (a test's injected fault).  No "
                           "verdict; its checkpoint, if any, is kept.\n";
  EXPECT_TRUE(Contains(r.err, said)) << r.err;
  EXPECT_TRUE(Contains(ReadFile(dir + "/pervane.log"), said));
  const int64_t kept = StoredStep(dir, kB, kM, kWorkBytes);
  EXPECT_GT(kept, 0) << "no checkpoint kept";
  // No final record: the candidate is still to be tested.
  for (const ResultRecord& record : ReadRecordFile(dir + "/pervane.jsonl").records) {
    EXPECT_FALSE(IsFinalOutcome(record.outcome)) << RecordOutcomeName(record.outcome);
  }
  ASSERT_EQ(CpuRun().verdict, kVerdict);
  const RunResult resumed = RunWith(dir, {"-q", kCandidate}, {{"PERVANEX_DEVICE", "cpu"}});
  EXPECT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_EQ(VerdictsIn(resumed.out), std::vector<std::string>{CpuRun().verdict});
  EXPECT_EQ(ErrFigureIn(resumed.out), CpuRun().err);
}

// A device whose kernels do not build, that has not the memory for the plan, or fails
// in -b: status 17 before any result line, the reason said (the build's log).
TEST(OpenClDevice, FailuresOfTheBuildAndOfTheBenchmark) {
  SKIP_WITHOUT_OPENCL(device);
  const std::string dir = MakeScratchDir("device_build");
  const RunResult build = RunWith(dir, {"-q", "10234^64+1"},
                                  {{"PERVANEX_DEVICE", "opencl"}, {"PERVANEX_OPENCL_TEST_FAIL", "build"}});
  EXPECT_EQ(build.status, 17);
  EXPECT_TRUE(Contains(build.err, "PERVANEX_DEVICE=opencl: the device does not open: ")) << build.err;
  EXPECT_TRUE(Contains(build.err, "the OpenCL kernels did not build")) << build.err;
  EXPECT_TRUE(Contains(build.err, "undeclared")) << "the build log: " << build.err;
  EXPECT_EQ(build.out, "");
  EXPECT_TRUE(NamesIn(dir).empty());

  const RunResult bench = RunWith(dir, {"-b"},
                                  {{"PERVANEX_DEVICE", "opencl"}, {"PERVANEX_BENCH_MAX_M", "512"},
                                   {"PERVANEX_OPENCL_TEST_FAIL", "launch:20"}});
  EXPECT_EQ(bench.status, 17);
  EXPECT_TRUE(Contains(bench.err, "Cannot bench 5683936^256+1.  The device " + ChosenTag() +
                                      " failed: kernel launch 20 failed"))
      << bench.err;
  EXPECT_FALSE(Contains(bench.out, "Time:")) << bench.out;
  EXPECT_FALSE(Contains(bench.out, "Kernels:")) << bench.out;

  // A device without the memory for the plan: the test ends before its steps, never
  // on the CPU in the device's place.
  const RunResult memory = RunWith(dir, {"-q", kCandidate},
                                   {{"PERVANEX_DEVICE", "opencl"}, {"PERVANEX_OPENCL_TEST_FAIL", "memory:4096"}});
  EXPECT_EQ(memory.status, 17);
  EXPECT_TRUE(Contains(memory.err, "Cannot test " + kCandidate + ".  The device " + ChosenTag() +
                                       " failed: the device memory of the plan would reach "))
      << memory.err;
  EXPECT_TRUE(VerdictsIn(memory.out).empty());
  EXPECT_FALSE(FileExists(dir + "/pervane.jsonl"));

  // A malformed hook is said and injects nothing.
  const RunResult hook = RunWith(dir, {"-q", "10234^64+1"},
                                 {{"PERVANEX_DEVICE", "opencl"}, {"PERVANEX_OPENCL_TEST_FAIL", "launch:x"}});
  EXPECT_EQ(hook.status, 0);
  EXPECT_TRUE(Contains(hook.err, "PERVANEX_OPENCL_TEST_FAIL=launch:x is neither build, launch:N nor memory:BYTES"));
  EXPECT_EQ(VerdictsIn(hook.out).size(), 1u);
}

// -b on the device: every line before the last as on the CPU in form, the last naming
// the device.
TEST(OpenClDevice, BenchmarkNamesTheDevice) {
  SKIP_WITHOUT_OPENCL(device);
  const std::string dir = MakeScratchDir("device_bench");
  const RunResult r = RunWith(dir, {"-b"}, {{"PERVANEX_DEVICE", "opencl"}, {"PERVANEX_BENCH_MAX_M", "512"}});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string file = ReadFile(dir + "/pervane.bench");
  const std::regex shape(
      "Generalized Fermat Number Bench\n"
      "5683936\\^256\\+1\tTime: [0-9.]+ us/mul\\.\tErr: 0\\.[0-9]{4}\t1730 digits\n"
      "4616790\\^512\\+1\tTime: [0-9.]+ us/mul\\.\tErr: 0\\.[0-9]{4}\t3413 digits\n"
      "Kernels: opencl, device (.*)\n");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(file, match, shape)) << file;
  EXPECT_EQ(match[1].str(), ChosenTag());
}

}  // namespace
