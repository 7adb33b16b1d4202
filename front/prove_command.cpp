// "--prove b^m+1": the primality proof of a candidate, its certificate and its record.
#include <cstdio>
#include <cstring>
#include <string>

#include "front/front.h"
#include "platform/platform.h"
#include "platform/stdio_console.h"
#include "prp/candidate.h"
#include "prp/prime_proof.h"
#include "prp/prp.h"
#include "prp/result_record.h"

int RunProveCommand(int argc, char** argv, EngineChoice* choice) {
  if (argc != 3) {
    std::fputs("--prove requires an expression\n", stderr);
    return ExitBadExpression;
  }
  const CandidateExpression e = ReadCandidateExpression(argv[2]);
  if (!e.read) {
    std::fputs(e.message.c_str(), stderr);
    return ExitBadExpression;
  }
  const Refusal refusal = CheckCandidate(e.b, e.m);
  if (refusal != Refusal::None) {
    std::fputs(RefusalMessage(refusal, e.bDigits, e.m).c_str(), stderr);
    return ExitBadExpression;
  }
  const int32_t b = static_cast<int32_t>(e.b);
  const uint32_t m = e.m;
  const std::string number = std::to_string(b) + "^" + std::to_string(m) + "+1";
  std::printf("Proving %s prime...\n", number.c_str());
  std::fflush(stdout);
  StdioConsole console;
  FaultState faults(choice->faults);
  const int64_t start = NowSeconds();
  testInProgress = 1;
  const PrimeProof proof = ProvePrime(b, m, *choice, console, &stopRequested,
                                      faults.empty() ? nullptr : &faults);
  testInProgress = 0;
  switch (proof.outcome) {
    case PrimeProofOutcome::Prime: break;
    case PrimeProofOutcome::Composite:
      std::printf("%s is composite: %u^(N-1) is not 1 modulo N.\n", number.c_str(),
                  proof.compositeBase);
      return ExitProofComposite;
    case PrimeProofOutcome::NoWitness:
      std::fprintf(stderr, "No base up to 65536 proves %s prime: no verdict.\n", number.c_str());
      return ExitProofNoVerdict;
    case PrimeProofOutcome::Stopped:
      std::fprintf(stderr, "Stopped proving %s: no verdict; a new --prove starts again.\n",
                   number.c_str());
      return ExitProofNoVerdict;
    case PrimeProofOutcome::CheckFailed:
      std::fprintf(stderr, "The error check of the proof of %s failed: the hardware or the "
                   "program is at fault.  No verdict.\n", number.c_str());
      return ExitCheckFailed;
    case PrimeProofOutcome::RoundOff:
      std::fprintf(stderr, "The round-off error of the proof of %s is too large: no verdict.\n",
                   number.c_str());
      return ExitProofNoVerdict;
    case PrimeProofOutcome::OutOfMemory:
      std::fprintf(stderr, "Out of memory for the proof of %s: no verdict.\n", number.c_str());
      return ExitProofNoVerdict;
  }
  std::string bases;
  for (const Witness& w : proof.witnesses) {
    bases += (bases.empty() ? "" : ", ") + std::to_string(w.prime) + " with base " +
             std::to_string(w.base);
  }
  const FileWrite written = WriteCertificate(b, m, proof);
  if (!written.written()) {
    std::fprintf(stderr, "Cannot write %s: %s.\n", CertificateFileName(b, m).c_str(),
                 std::strerror(written.error));
    return ExitFileUnusable;
  }
  RecordContext context;
  context.kernelSet = choice->kernelSet;
  context.threads = choice->threads;
  const ResultRecord record = MakeRecord(b, m, RecordOutcome::ProvenPrime, nullptr, 0.0,
                                         NowSeconds() - start, context, NowSeconds());
  if (!AppendRecord(record).written()) {
    std::fprintf(stderr, "Cannot write results to %s\n", kRecordFile);
    return ExitFileUnusable;
  }
  std::printf("%s is prime. (N-1: %s; certificate %s)\n", number.c_str(), bases.c_str(),
              CertificateFileName(b, m).c_str());
  return ExitOk;
}
