// The JSON result record: formed and read with nlohmann-json (its non-throwing forms
// only), appended whole like the other result lines.
#include "prp/result_record.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/regular_file.h"
#include "prp/json_fields.h"
#include "prp/prp.h"

namespace {

// Fields in the order a reader expects them, not sorted.
using Json = nlohmann::ordered_json;
using json_fields::Text;
using json_fields::Whole;

// Indexed by the value of RecordOutcome and searched to get that value back, so the order must be
// that of the enum: "guard" at index 2 is RecordOutcome::Guard. A new outcome needs its name at
// the same position.
constexpr const char* kOutcomeNames[] = {"prime",   "composite", "guard", "check-failed",
                                         "stopped", "proven-prime"};

std::string HostName() {
  char name[256] = {};
  // One byte less than the buffer is offered, so the zero fill still ends a name that was cut to
  // fit.
  if (gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

// A time in seconds, whole (earlier builds) or with a fraction; finite and not negative.
bool Seconds(const Json& j, const char* key, double* out) {
  const auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return false;
  const double v = it->get<double>();
  if (!std::isfinite(v) || v < 0) return false;
  *out = v;
  return true;
}

}  // namespace

std::string UtcTime(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  if (gmtime_r(&t, &utc) == nullptr) return "";
  char text[32];
  if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0) return "";
  return text;
}

const char* RecordOutcomeName(RecordOutcome outcome) {
  return kOutcomeNames[static_cast<int>(outcome)];
}

namespace {

// false for a text that names no outcome.
bool RecordOutcomeFromName(const std::string& name, RecordOutcome* outcome) {
  for (size_t i = 0; i < std::size(kOutcomeNames); ++i) {
    if (name == kOutcomeNames[i]) {
      *outcome = static_cast<RecordOutcome>(i);
      return true;
    }
  }
  return false;
}

}  // namespace

ResultRecord MakeRecord(int32_t b, uint32_t m, RecordOutcome outcome, const char* residue,
                        double err, double elapsedSeconds, const RecordContext& context,
                        int64_t now) {
  ResultRecord r;
  r.b = b;
  r.m = m;
  r.outcome = outcome;
  if (residue != nullptr) r.residue = residue;
  r.err = err;
  // Zero counts as a measured time; only a negative one leaves the caller's argument in force. The
  // rounding below turns 12.3456 into 12.346, and a negative or NaN time into 0.
  if (context.elapsedSeconds >= 0) elapsedSeconds = context.elapsedSeconds;
  // Milliseconds at most: a finer figure would claim what the clocks do not give.
  r.elapsedSeconds = elapsedSeconds > 0 ? std::round(elapsedSeconds * 1000.0) / 1000.0 : 0.0;
  r.steps = context.steps;
  r.checksPassed = context.checksPassed;
  r.rollbacks = context.rollbacks;
  r.checkedFromStep = context.checkedFromStep;
  r.version = kVersion;
  r.build = kBuildTag;
  r.kernels = context.kernels;
  r.threads = context.threads;
  r.device = context.device;
  r.proof = context.proof;
  r.proofPower = context.proofPower;
  r.proofSha3 = context.proofSha3;
  r.host = HostName();
  r.time = UtcTime(now);
  if (context.runStart > 0) r.startTime = UtcTime(context.runStart);
  return r;
}

std::string FormatRecord(const ResultRecord& r) {
  char candidate[48];
  // The longest text, "-2147483648^4294967295+1", takes 24 characters and its terminator, well
  // within the buffer.
  std::snprintf(candidate, sizeof candidate, "%d^%u+1", r.b, r.m);
  Json j = Json::object();
  j["candidate"] = candidate;
  j["b"] = r.b;
  j["m"] = r.m;
  j["outcome"] = RecordOutcomeName(r.outcome);
  // The key is written even without a residue, since ReadRecordLine refuses a line that lacks it
  // but takes null.
  j["residue"] = r.residue.empty() ? Json(nullptr) : Json(r.residue);
  // JSON has no NaN: a guard stop on NaN says so by a null error figure.
  j["err"] = std::isfinite(r.err) ? Json(r.err) : Json(nullptr);
  j["elapsed_seconds"] = r.elapsedSeconds;
  j["steps"] = r.steps;
  j["checks_passed"] = r.checksPassed;
  j["rollbacks"] = r.rollbacks;
  j["checked_from_step"] = r.checkedFromStep < 0 ? Json(nullptr) : Json(r.checkedFromStep);
  // The three proof fields go together: the reader refuses a record that has "proof" without the
  // other two.
  if (!r.proof.empty()) {
    j["proof"] = r.proof;
    j["proof_power"] = r.proofPower;
    j["proof_sha3"] = r.proofSha3;
  }
  j["version"] = r.version;
  j["build"] = r.build;
  j["kernels"] = r.kernels;
  j["threads"] = r.threads;
  if (!r.device.empty()) j["device"] = r.device;
  j["host"] = r.host;
  j["time"] = r.time;
  j["start_time"] = r.startTime.empty() ? Json(nullptr) : Json(r.startTime);
  // An indent of -1 keeps the object on one line, and a line end inside a text field is escaped,
  // so the '\n' added here is the only one. Readers that split on '\n' depend on that, and
  // AppendRecordsOnce on the same record giving the same bytes, which the fixed insertion order
  // provides.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
}

namespace {

// Fills a local record and moves it out only after the last field has passed, so a refusal at any
// point leaves the caller's record as it was.
bool ReadRecordLine(const std::string& line, ResultRecord* record) {
  const Json j = Json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return false;
  ResultRecord r;
  std::string outcome;
  std::string candidate;
  // These fields must all be present with the right type. The candidate text is only required to
  // be there; b and m supply the values.
  if (!Whole(j, "b", &r.b) || !Whole(j, "m", &r.m) || !Text(j, "candidate", &candidate) ||
      !Text(j, "outcome", &outcome) || !RecordOutcomeFromName(outcome, &r.outcome) ||
      !Seconds(j, "elapsed_seconds", &r.elapsedSeconds) || !Whole(j, "steps", &r.steps) ||
      !Whole(j, "checks_passed", &r.checksPassed) || !Whole(j, "rollbacks", &r.rollbacks) ||
      !Text(j, "version", &r.version) || !Text(j, "build", &r.build) ||
      !Text(j, "kernels", &r.kernels) || !Whole(j, "threads", &r.threads) ||
      !Text(j, "host", &r.host) || !Text(j, "time", &r.time)) {
    return false;
  }
  const auto residue = j.find("residue");
  if (residue == j.end()) return false;
  if (residue->is_string()) {
    r.residue = residue->get<std::string>();
  } else if (!residue->is_null()) {
    return false;
  }
  // Absent from the records of earlier builds.
  const auto checkedFrom = j.find("checked_from_step");
  // Absent and null both keep the default of -1, which FormatRecord writes as null again.
  if (checkedFrom != j.end() && !checkedFrom->is_null() &&
      !Whole(j, "checked_from_step", &r.checkedFromStep)) {
    return false;
  }
  if (j.find("proof") != j.end() &&
      (!Text(j, "proof", &r.proof) || !Whole(j, "proof_power", &r.proofPower) ||
       !Text(j, "proof_sha3", &r.proofSha3))) {
    return false;
  }
  // Absent from the records of earlier builds.
  if (j.find("device") != j.end() && (!Text(j, "device", &r.device) || r.device.empty())) {
    return false;
  }
  // Absent from the records of earlier builds.
  const auto start = j.find("start_time");
  if (start != j.end() && !start->is_null() && !Text(j, "start_time", &r.startTime)) {
    return false;
  }
  const auto err = j.find("err");
  if (err == j.end()) return false;
  if (err->is_number()) {
    r.err = err->get<double>();
  } else if (err->is_null()) {
    // The counterpart of FormatRecord, which writes a figure that is not finite as null.
    r.err = NAN;
  } else {
    return false;
  }
  *record = std::move(r);
  return true;
}

}  // namespace

RecordParse ParseRecord(const std::string& line, ResultRecord* record) {
  return ReadRecordLine(line, record) ? RecordParse::Parsed : RecordParse::NotARecord;
}

FileWrite AppendRecord(const ResultRecord& record) {
  // Passing a C string loses nothing: JSON escapes a zero byte inside a text field, so the first
  // one is the end of the line.
  return TryAppendLineOfItsOwn(kRecordFile, FormatRecord(record).c_str());
}

// Reads the file in blocks and joins the pieces of a line across them in line, which lineEnds
// parses and clears at each '\n'. Lines that do not parse are passed over without failing the
// read.
RecordFile ReadRecordFile(const std::string& path) {
  RecordFile file;
  const RegularFile opened = OpenRegularFile(path.c_str());
  file.error = opened.error;
  switch (opened.outcome) {
    case RegularOpen::Opened: break;
    case RegularOpen::Missing: file.outcome = RecordFileOutcome::Missing; return file;
    case RegularOpen::NotRegular: file.outcome = RecordFileOutcome::NotRegular; return file;
    case RegularOpen::OpenFailed:
    case RegularOpen::StatFailed: file.outcome = RecordFileOutcome::Unreadable; return file;
  }
  // From here on the descriptor belongs to this function, and each return below closes it first.
  const int fd = opened.fd;
  // Past the bound, reading starts one byte before the last kMaxRecordFileBytes: the
  // line cut there is dropped, or just that byte when it ends a line.
  uint64_t at = 0;
  bool cutLine = false;
  if (opened.bytes > kMaxRecordFileBytes) {
    // With 100 bytes more than the bound, at is 99 and the wanted tail starts at 100. If byte 99
    // is a '\n', only an empty line is dropped and the record at 100 is kept; otherwise everything
    // up to the next '\n' goes.
    at = opened.bytes - kMaxRecordFileBytes - 1;
    cutLine = true;
  }
  file.skippedBytes = at;
  // A record appended while the file is read is taken; a file that keeps growing is not.
  const uint64_t last = opened.bytes + kMaxRecordLineBytes + 1;
  std::string line;
  bool tooLong = false;
  // Closes the current line and resets the state for the next one, so cutLine affects only the
  // first line and tooLong only the line that set it.
  const auto lineEnds = [&] {
    ResultRecord r;
    if (!cutLine && !tooLong && ParseRecord(line, &r) == RecordParse::Parsed) {
      file.records.push_back(std::move(r));
    }
    cutLine = false;
    tooLong = false;
    line.clear();
  };
  char buffer[65536];
  while (at < last) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buffer, last - at));
    const ssize_t n = pread(fd, buffer, want, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      file.outcome = RecordFileOutcome::Unreadable;
      // Taken before the close, which may change errno. Records parsed so far stay in file, but
      // ReadFinalRecords does not use them for this outcome.
      file.error = errno;
      (void)close(fd);
      return file;
    }
    // The usual way out, since last lies beyond the size the file had when opened.
    if (n == 0) break;
    at += static_cast<uint64_t>(n);
    for (const char* p = buffer; p < buffer + n;) {
      const char* end = static_cast<const char*>(std::memchr(p, '\n', buffer + n - p));
      const size_t piece = static_cast<size_t>((end != nullptr ? end : buffer + n) - p);
      if (!cutLine && !tooLong) {
        // A line of exactly kMaxRecordLineBytes is still kept; one byte more drops it. Its memory
        // is given back at once, and the rest is skipped up to the next '\n'.
        if (line.size() + piece > kMaxRecordLineBytes) {
          tooLong = true;
          line.clear();
          line.shrink_to_fit();
        } else {
          line.append(p, piece);
        }
      }
      // The line goes on in the next block, so what has been gathered stays in line.
      if (end == nullptr) break;
      lineEnds();
      p = end + 1;
    }
  }
  // A last line without its '\n' is tried as well: a whole object is taken, while one torn midway
  // does not parse and adds nothing.
  if (!line.empty() || tooLong) lineEnds();
  (void)close(fd);
  file.outcome = RecordFileOutcome::Read;
  return file;
}
