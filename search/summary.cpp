// The summary of a search folder (search/summary.h).
#include "search/summary.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <utility>

#include "prp/proof_file.h"
#include "prp/prp.h"
#include "search/candidate_folder.h"
#include "search/candidate_state.h"

namespace {

std::string Clock(int64_t seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return text;
}

}  // namespace

SearchSummary SummarizeSearch(const std::string& searchFolder) {
  SearchSummary s;
  std::vector<std::pair<uint32_t, int32_t>> found;  // (m, b): sizes together
  if (DIR* dir = opendir(searchFolder.c_str())) {
    while (const dirent* e = readdir(dir)) {
      int32_t b = 0;
      uint32_t m = 0;
      // Whatever takes a subfolder's name counts: one that is no folder as unusable.
      if (ParseCandidateFolderName(e->d_name, &b, &m)) found.push_back({m, b});
    }
    closedir(dir);
  }
  std::sort(found.begin(), found.end());
  std::string gathered;
  for (const auto& [m, b] : found) {
    const CandidateStatus c = ReadCandidateStatus(searchFolder, b, m);
    ++s.candidates;
    for (const ResultRecord& r : c.records) gathered += FormatRecord(r);
    switch (c.state) {
      case CandidateState::Untested: ++s.untested; continue;
      case CandidateState::Stopped: ++s.stopped; continue;
      case CandidateState::Refused: ++s.refused; continue;
      case CandidateState::Unusable: ++s.unusable; continue;
      case CandidateState::Done: break;
    }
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
      const bool intact = ReadProofFile(path.c_str(), &proof, &why, &error, &sha3) == ProofRead::Read &&
                          sha3 == test->proofSha3;
      ++(intact ? s.proofs : s.proofsAmiss);
    }
    switch (c.final.outcome) {
      case RecordOutcome::Prime:
        ++s.primes;
        s.primeTexts.push_back(std::to_string(b) + "^" + std::to_string(m) + "+1");
        break;
      case RecordOutcome::Composite: ++s.composites; break;
      case RecordOutcome::Guard: ++s.guard; break;
      case RecordOutcome::CheckFailed: ++s.checkFailed; break;
      case RecordOutcome::ProvenPrime:
        ++s.primes;
        s.provenTexts.push_back(std::to_string(b) + "^" + std::to_string(m) + "+1");
        break;
      case RecordOutcome::Stopped: break;
    }
  }
  const std::string target = searchFolder + "/" + kGatheredRecords;
  const StatePiece piece{gathered.data(), gathered.size()};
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

int RunSummary(const std::string& searchFolder) {
  struct stat st;
  if (stat(searchFolder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "Cannot open the search folder '%s'\n", searchFolder.c_str());
    return ExitFileUnusable;
  }
  const SearchSummary summary = SummarizeSearch(searchFolder);
  std::fputs(FormatSummary(summary).c_str(), stdout);
  if (!summary.gathered) {
    std::fprintf(stderr, "Cannot write %s/%s.\n", searchFolder.c_str(), kGatheredRecords);
    return ExitFileUnusable;
  }
  std::printf("Every record: %s/%s\n", searchFolder.c_str(), kGatheredRecords);
  return ExitOk;
}
