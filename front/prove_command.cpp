// "--prove b^m+1": the primality proof of a candidate, its certificate and its record.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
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

// Runs one primality proof from the command line to its written results. The expression is parsed
// and checked, then the output files are tried, and only then does ProvePrime start. Any outcome
// but Prime ends in the switch with its own message and exit status. A proven prime goes on to the
// certificate, then the record, then the log line, and the chains' files are removed last.
// Messages for failures go to stderr, while verdicts and the stop notice go to stdout and the log.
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
  // Narrowed only after CheckCandidate has accepted the pair; the proof, the file names and the
  // record all take b as int32_t.
  const int32_t b = static_cast<int32_t>(e.b);
  const uint32_t m = e.m;
  const std::string number = std::to_string(b) + "^" + std::to_string(m) + "+1";
  // The files the proof writes, tried first: a folder that does not take them would
  // say so only at the end of the chains.
  const std::string certificate = CertificateFileName(b, m);
  // The certificate replaces what has its name, which a folder there would refuse.
  struct stat st;
  FolderCheck failed = CheckFolderTakes({kLogFile, kRecordFile}, certificate.c_str());
  // lstat looks at the name itself, so a symbolic link to a folder does not count as one here. An
  // earlier failure is kept, since this runs only when the folder check found none.
  if (failed.file == nullptr && lstat(certificate.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    // Holds a pointer into certificate, so that string must stay alive and unchanged until the
    // message below is printed.
    failed = FolderCheck{certificate.c_str(), EISDIR};
  }
  if (failed.file != nullptr) {
    std::fprintf(stderr, "Cannot prove %s in this folder: %s: %s.  Nothing done.\n",
                 number.c_str(), failed.file, std::strerror(failed.error));
    return ExitFileUnusable;
  }
  std::printf("Proving %s prime...\n", number.c_str());
  // Without the flush a buffered stdout could hold this line back for the whole length of the
  // proof.
  std::fflush(stdout);
  StdioConsole console;
  FaultState faults(choice->faults);
  const int64_t runStart = NowSeconds();
  const int64_t runStartMs = ElapsedMilliseconds();
  // Raised around ProvePrime alone and lowered before the switch, so no outcome can return with it
  // still set.
  testInProgress = 1;
  const PrimeProof proof = ProvePrime(b, m, *choice, console, &stopRequested,
                                      faults.empty() ? nullptr : &faults);
  testInProgress = 0;
  // Only Prime leaves this switch. Composite and NoWitness are final and remove the chains' files;
  // the other cases return with those files left alone, which the Stopped message relies on.
  switch (proof.outcome) {
    case PrimeProofOutcome::Prime: break;
    case PrimeProofOutcome::Composite: {
      char line[200];
      // By Fermat's little theorem a prime N gives 1 for every base it does not divide, so a
      // single failing base settles it.
      std::snprintf(line, sizeof line, "%s is composite: %u^(N-1) is not 1 modulo N.\n",
                    number.c_str(), proof.compositeBase);
      std::fputs(line, stdout);
      (void)TryAppendResultLine(kLogFile, line);
      RemoveChainFiles(b, m);
      return ExitProofComposite;
    }
    case PrimeProofOutcome::NoWitness:
      std::fprintf(stderr, "No base up to 65536 proves %s prime: no verdict.\n", number.c_str());
      RemoveChainFiles(b, m);
      return ExitProofNoVerdict;
    case PrimeProofOutcome::Stopped: {
      const std::string line =
          "Stopped proving " + number + "; the same --prove goes on from its checkpoint.\n";
      std::fputs(line.c_str(), stdout);
      (void)TryAppendResultLine(kLogFile, line.c_str());
      return ExitOk;
    }
    case PrimeProofOutcome::AnotherBuild:
      std::fprintf(stderr, "No proof of %s: a chain's checkpoint is another build's.  No "
                   "verdict.\n", number.c_str());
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
    case PrimeProofOutcome::DeviceFailed:
      std::fprintf(stderr, "The device %s failed in the proof of %s: %s.  No verdict.\n",
                   DeviceNameOf(*choice).c_str(), number.c_str(), proof.deviceFailure.c_str());
      return ExitDeviceFailed;
  }
  // Joins the witnesses for the final line: primes 2 and 5 with bases 3 and 7 give "2 with base 3,
  // 5 with base 7".
  std::string bases;
  for (const Witness& w : proof.witnesses) {
    bases += (bases.empty() ? "" : ", ") + std::to_string(w.prime) + " with base " +
             std::to_string(w.base);
  }
  // A failure here or at the record returns before RemoveChainFiles, so the chains' work is not
  // thrown away with the result unwritten.
  const FileWrite written = WriteCertificate(b, m, proof);
  if (!written.written()) {
    std::fprintf(stderr, "Cannot write %s: %s.\n", CertificateFileName(b, m).c_str(),
                 std::strerror(written.error));
    return ExitFileUnusable;
  }
  RecordContext context;
  context.kernels = choice->device != nullptr ? "opencl" : KernelSetName(choice->kernelSet);
  context.device = DeviceNameOf(*choice);
  context.threads = choice->device != nullptr ? 1 : choice->threads;
  // The earlier runs' whole seconds, as the chains' files keep them, and this run's own.
  const int64_t earlier = std::max<int64_t>(proof.elapsedSeconds - (NowSeconds() - runStart), 0);
  // With 500 s in the proof's total and 120 s of them in this run, earlier is 380; 120437 ms
  // measured here then makes 500.437. The clamp to 0 keeps a wall-clock jump from making the
  // earlier share negative.
  context.elapsedSeconds =
      static_cast<double>(earlier) + static_cast<double>(ElapsedMilliseconds() - runStartMs) / 1000.0;
  context.runStart = runStart;
  const ResultRecord record = MakeRecord(b, m, RecordOutcome::ProvenPrime, nullptr, 0.0,
                                         proof.elapsedSeconds, context, NowSeconds());
  if (!AppendRecord(record).written()) {
    std::fprintf(stderr, "Cannot write results to %s\n", kRecordFile);
    return ExitFileUnusable;
  }
  const std::string line = number + " is prime. (N-1: " + bases + "; certificate " +
                           CertificateFileName(b, m) + ")\n";
  std::fputs(line.c_str(), stdout);
  // The certificate and the record hold the result; the log line is best effort.
  (void)TryAppendResultLine(kLogFile, line.c_str());
  RemoveChainFiles(b, m);
  return ExitOk;
}
