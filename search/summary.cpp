// The summary of a search folder (search/summary.h).
#include "search/summary.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>

#include "prp/proof_file.h"
#include "prp/prp.h"
#include "search/candidate_folder.h"
#include "search/candidate_state.h"
#include "search/search_file.h"

namespace {

// Fields in the order a reader expects them, not sorted.
using Json = nlohmann::ordered_json;

std::string Clock(double seconds) {
  const long long s = std::llround(seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", s / 3600, s / 60 % 60, s % 60);
  return text;
}

// The gathered record's fields, in this order: the keys of its JSON line and the
// columns of its CSV row. A field a candidate has no value for is null (an empty CSV
// field).
constexpr const char* kGatheredFields[] = {
    "candidate", "b", "m", "outcome", "refusal", "residue", "err", "elapsed_seconds",
    "proof_seconds", "start_time", "time", "steps", "checks_passed", "rollbacks",
    "checked_from_step", "proof", "proof_power", "proof_sha3", "version", "build", "kernels",
    "threads", "host", "list", "line"};

Json Blank(int32_t b, uint32_t m) {
  Json j = Json::object();
  for (const char* key : kGatheredFields) j[key] = nullptr;
  j["candidate"] = std::to_string(b) + "^" + std::to_string(m) + "+1";
  j["b"] = b;
  j["m"] = m;
  return j;
}

// A candidate's final record, gathered: the test's own fields (for a proven prime, of
// its "prime" record, the proof's time apart), the final record's outcome and time, and
// the start of the earliest run of work on it.
Json Gathered(int32_t b, uint32_t m, const CandidateStatus& c, const ResultRecord& test) {
  Json j = Blank(b, m);
  j["outcome"] = RecordOutcomeName(c.final.outcome);
  j["residue"] = test.residue.empty() ? Json(nullptr) : Json(test.residue);
  j["err"] = std::isfinite(test.err) ? Json(test.err) : Json(nullptr);
  j["elapsed_seconds"] = test.elapsedSeconds;
  if (&test != &c.final) j["proof_seconds"] = c.final.elapsedSeconds;
  std::string start;
  for (const ResultRecord& r : c.records) {
    // One text form throughout: the earliest is the least.
    if (!r.startTime.empty() && (start.empty() || r.startTime < start)) start = r.startTime;
  }
  if (!start.empty()) j["start_time"] = start;
  j["time"] = c.final.time;
  j["steps"] = test.steps;
  j["checks_passed"] = test.checksPassed;
  j["rollbacks"] = test.rollbacks;
  if (test.checkedFromStep >= 0) j["checked_from_step"] = test.checkedFromStep;
  if (!test.proof.empty()) {
    j["proof"] = test.proof;
    j["proof_power"] = test.proofPower;
    j["proof_sha3"] = test.proofSha3;
  }
  j["version"] = test.version;
  j["build"] = test.build;
  j["kernels"] = test.kernels;
  j["threads"] = test.threads;
  j["host"] = test.host;
  return j;
}

// One CSV field (RFC 4180): quoted, its quotes doubled, when it holds a comma, a quote
// or a line break; null is the empty field.
std::string CsvField(const Json& value) {
  if (value.is_null()) return "";
  const std::string text =
      value.is_string() ? value.get<std::string>()
                        : value.dump(-1, ' ', false, Json::error_handler_t::replace);
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char ch : text) {
    if (ch == '"') quoted += '"';
    quoted += ch;
  }
  return quoted + "\"";
}

std::string CsvRow(const std::vector<std::string>& fields) {
  std::string row;
  for (size_t i = 0; i < fields.size(); ++i) row += (i == 0 ? "" : ",") + fields[i];
  return row + "\r\n";
}

// The search's list: the caller's, or the one the search's file names while it is a
// regular file that reads to its end (a pipe is never opened again).
bool ListOfSearch(const std::string& searchFolder, const KnownList* known, std::string* path,
                  SearchList* list) {
  if (known != nullptr && known->list != nullptr) {
    *path = AbsoluteListPath(known->path);
    *list = *known->list;
    return true;
  }
  if (ReadSearchFile(searchFolder, path) != SearchFileRead::Read) return false;
  struct stat st;
  if (stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  *list = ReadSearchList(*path);
  return list->opened;
}

}  // namespace

SearchSummary SummarizeSearch(const std::string& searchFolder, const KnownList* known) {
  SearchSummary s;
  std::map<std::pair<uint32_t, int32_t>, int64_t> found;  // (m, b): sizes together; line
  if (DIR* dir = opendir(searchFolder.c_str())) {
    while (const dirent* e = readdir(dir)) {
      int32_t b = 0;
      uint32_t m = 0;
      // Whatever takes a subfolder's name counts: one that is no folder as unusable.
      if (ParseCandidateFolderName(e->d_name, &b, &m)) found.emplace(std::make_pair(m, b), 0);
    }
    closedir(dir);
  }
  struct stat st;
  s.searchFolder = !found.empty() || known != nullptr ||
                   lstat((searchFolder + "/" + kSearchFile).c_str(), &st) == 0;
  if (!s.searchFolder) return s;
  std::string listPath;
  SearchList list;
  const bool listed = ListOfSearch(searchFolder, known, &listPath, &list);
  if (listed) {
    for (size_t k = 0; k < list.candidates.size(); ++k) {
      const SearchCandidate& c = list.candidates[k];
      found[{c.m, c.b}] = k < list.lines.size() ? list.lines[k] : 0;
    }
  }
  std::vector<std::string> header(std::begin(kGatheredFields), std::end(kGatheredFields));
  s.csv = CsvRow(header);
  for (const auto& [key, line] : found) {
    const auto [m, b] = key;
    const CandidateStatus c = ReadCandidateStatus(searchFolder, b, m);
    ++s.candidates;
    Json gathered;
    switch (c.state) {
      case CandidateState::Untested: ++s.untested; continue;
      case CandidateState::Stopped: ++s.stopped; continue;
      case CandidateState::Unusable: ++s.unusable; continue;
      case CandidateState::Refused:
        ++s.refused;
        gathered = Blank(b, m);
        gathered["outcome"] = "refused";
        gathered["refusal"] = c.refusal;
        break;
      case CandidateState::Done: {
        // A proven prime's test is its last "prime" record, which names the test's proof.
        const ResultRecord* test = &c.final;
        if (c.final.outcome == RecordOutcome::ProvenPrime) {
          for (const ResultRecord& r : c.records) {
            if (r.outcome == RecordOutcome::Prime) test = &r;
          }
        }
        s.seconds += c.final.elapsedSeconds + (test != &c.final ? test->elapsedSeconds : 0);
        if (!test->proof.empty()) {
          const std::string path =
              searchFolder + "/" + CandidateFolderName(b, m) + "/" + test->proof;
          ProofFile proof;
          std::string why;
          std::string sha3;
          int error = 0;
          const bool intact =
              ReadProofFile(path.c_str(), &proof, &why, &error, &sha3) == ProofRead::Read &&
              sha3 == test->proofSha3;
          ++(intact ? s.proofs : s.proofsAmiss);
        }
        const std::string text = std::to_string(b) + "^" + std::to_string(m) + "+1";
        switch (c.final.outcome) {
          case RecordOutcome::Prime: ++s.primes; s.primeTexts.push_back(text); break;
          case RecordOutcome::Composite: ++s.composites; break;
          case RecordOutcome::Guard: ++s.guard; break;
          case RecordOutcome::CheckFailed: ++s.checkFailed; break;
          case RecordOutcome::ProvenPrime: ++s.primes; s.provenTexts.push_back(text); break;
          case RecordOutcome::Stopped: break;
        }
        gathered = Gathered(b, m, c, *test);
        break;
      }
    }
    // A candidate the list holds no more (or a list gone) has no list line.
    if (line > 0) {
      gathered["list"] = listPath;
      gathered["line"] = line;
    }
    s.records += gathered.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
    std::vector<std::string> row;
    for (const char* field : kGatheredFields) row.push_back(CsvField(gathered[field]));
    s.csv += CsvRow(row);
  }
  const std::string target = searchFolder + "/" + kGatheredRecords;
  const StatePiece piece{s.records.data(), s.records.size()};
  s.gathered = ReplaceStateFile(target.c_str(), &piece, 1).written();
  return s;
}

std::string FormatSummary(const SearchSummary& s) {
  std::ostringstream out;
  const uint32_t tested = s.primes + s.composites + s.guard + s.checkFailed;
  out << "Candidates: " << s.candidates << "  tested: " << tested
      << "  probable primes: " << s.primes << "  composites: " << s.composites
      << "  stopped: " << s.stopped
      << "  failed: " << s.guard + s.checkFailed + s.refused + s.unusable
      << "  untested: " << s.untested << "\n";
  for (const std::string& p : s.primeTexts) out << "  " << p << " is a probable prime.\n";
  for (const std::string& p : s.provenTexts) out << "  " << p << " is prime (proven).\n";
  if (s.guard + s.checkFailed + s.refused + s.unusable != 0) {
    out << "Failed: " << s.guard << " stopped by the round-off guard, " << s.checkFailed
        << " by the error check, " << s.refused << " refused";
    if (s.unusable != 0) out << ", " << s.unusable << " whose folder is a file or a link";
    out << ".\n";
  }
  if (s.proofs + s.proofsAmiss != 0) {
    out << "Proofs: " << s.proofs << " verified";
    if (s.proofsAmiss != 0) out << ", " << s.proofsAmiss << " missing or changed since";
    out << ".\n";
  }
  out << "Time of the tests: " << Clock(s.seconds) << "\n";
  return out.str();
}

int SummaryStatus(const SearchSummary& s) {
  if (s.stopped + s.untested != 0) return kSearchStoppedEarly;
  if (s.guard + s.checkFailed + s.refused + s.unusable != 0) return kSearchSomeFailed;
  return ExitOk;
}

int RunSummary(const std::string& searchFolder, bool csv) {
  struct stat st;
  if (stat(searchFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "Cannot open the search folder '%s'\n", searchFolder.c_str());
    return ExitFileUnusable;
  }
  const SearchSummary summary = SummarizeSearch(searchFolder, nullptr);
  if (!summary.searchFolder) {
    std::fprintf(stderr, "'%s' holds no search: no %s and no candidate's subfolder.  "
                 "Nothing written.\n", searchFolder.c_str(), kSearchFile);
    return kNotASearchFolder;
  }
  std::fputs(FormatSummary(summary).c_str(), csv ? stderr : stdout);
  if (csv) std::fputs(summary.csv.c_str(), stdout);
  if (!summary.gathered) {
    std::fprintf(stderr, "Cannot write %s/%s.\n", searchFolder.c_str(), kGatheredRecords);
    return ExitFileUnusable;
  }
  std::fprintf(csv ? stderr : stdout, "Every result: %s/%s\n", searchFolder.c_str(),
               kGatheredRecords);
  return SummaryStatus(summary);
}
