// The proof's commands of the console: "--verify FILE", and the choice of the proof for
// the modes that give one.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "front/front.h"
#include "platform/stdio_console.h"
#include "platform/whole_number.h"
#include "prp/proof_file.h"
#include "prp/proof_verifier.h"
#include "prp/prp.h"

namespace {

// Takes the proof settings from the environment, and checks a proof file named on the command
// line. ChooseProof fills the proof fields of an EngineChoice: whether to give a proof, its power
// and its memory budget. RunVerifyCommand reads the file, hands the parsed proof to VerifyProof
// with a plan configuration made from the caller's choice, and turns the verdict into a message
// and an exit code. Verdicts on the number or the proof go to standard output; failures that leave
// no verdict go to stderr.
constexpr char kPowerVariable[] = "PERVANEX_PROOF_POWER";
constexpr char kBudgetVariable[] = "PERVANEX_PROOF_MB";
constexpr uint32_t kDefaultBudgetMB = 4096;

}  // namespace

// A bad value in either variable is reported and never ends the run. proofPower is written only
// for 1 to 12; otherwise the value the caller left in choice stands.
void ChooseProof(EngineChoice* choice) {
  choice->proof = true;
  const char* power = std::getenv(kPowerVariable);
  if (power != nullptr && *power != '\0') {
    constexpr WholeNumberRules kRules{.after = AfterRule::Nothing, .highest = 12};
    const WholeNumber n = ReadWholeNumber(power, 0, kRules);
    if (n.outcome != WholeNumberOutcome::Number) {
      std::fprintf(stderr, "%s=%s is not a power from 0 to 12; proofs take the default.\n",
                   kPowerVariable, power);
    } else if (n.value == 0) {
      // The budget is still set below, though no proof is wanted.
      choice->proof = false;
    } else {
      choice->proofPower = static_cast<uint32_t>(n.value);
    }
  }
  // Widened before the shift: 4096 << 20 is 2^32, which would wrap to 0 in 32 bits.
  choice->proofBudgetBytes = uint64_t{kDefaultBudgetMB} << 20;
  const char* budget = std::getenv(kBudgetVariable);
  if (budget != nullptr && *budget != '\0') {
    // The largest value, 2^30 MB, becomes 2^50 bytes, well within 64 bits.
    constexpr WholeNumberRules kRules{.after = AfterRule::Nothing, .highest = 1u << 30};
    const WholeNumber n = ReadWholeNumber(budget, 0, kRules);
    if (n.outcome != WholeNumberOutcome::Number) {
      std::fprintf(stderr, "%s=%s is not a number of megabytes; proofs may take %u MB.\n",
                   kBudgetVariable, budget, kDefaultBudgetMB);
    } else {
      choice->proofBudgetBytes = static_cast<uint64_t>(n.value) << 20;
    }
  }
}

// argc counts the program name and the option too, so exactly one FILE makes 3.
int RunVerifyCommand(int argc, char** argv, const EngineChoice& choice) {
  if (argc != 3) {
    std::fprintf(stderr, "Usage: pervanex --verify FILE\n");
    return ExitBadExpression;
  }
  const char* name = argv[2];
  ProofFile proof;
  std::string why;
  int error = 0;
  const ProofRead read = ReadProofFile(name, &proof, &why, &error);
  // An unreadable file is explained by the errno value in error, a malformed one by the text in
  // why.
  if (read == ProofRead::Unreadable) {
    std::fprintf(stderr, "Cannot read the proof %s: %s.\n", name, std::strerror(error));
    return ExitFileUnusable;
  }
  if (read == ProofRead::Malformed) {
    std::printf("The proof %s is invalid: %s.\n", name, why.c_str());
    return ExitProofInvalid;
  }
  const std::string number = std::to_string(proof.b) + "^" + std::to_string(proof.m) + "+1";
  const PlanConfig config = PlanConfigOf(choice);
  // A ^C asks for a stop between steps.
  testInProgress = kWorkWithoutCheckpoint;
  StdioConsole console;
  const ProofJudgement j = VerifyProof(proof, config, console, &stopRequested);
  // Cleared before the switch, because every case there returns.
  testInProgress = 0;
  switch (j.verdict) {
    case ProofVerdict::ProbablePrime:
      std::printf("%s is a probable prime: the proof %s verifies.\n", number.c_str(), name);
      return ExitOk;
    case ProofVerdict::Composite:
      std::printf("%s is composite. (RES=%s): the proof %s verifies.\n", number.c_str(),
                  j.residue.c_str(), name);
      return ExitProofComposite;
    case ProofVerdict::Suspicious:
      std::printf("The proof %s verifies, but its result for %s is a root of unity of small "
                  "order, no verdict: test the number again.\n",
                  name, number.c_str());
      return ExitProofSuspicious;
    case ProofVerdict::Invalid:
      std::printf("The proof %s is invalid: %s.\n", name, j.reason.c_str());
      return ExitProofInvalid;
    case ProofVerdict::OutOfMemory:
      std::fprintf(stderr, "Out of memory for the proof %s: no verdict.\n", name);
      return ExitProofNoVerdict;
    case ProofVerdict::Stopped:
      std::fprintf(stderr, "Stopped verifying the proof %s: no verdict.\n", name);
      return ExitProofNoVerdict;
    case ProofVerdict::Unsure:
      std::fprintf(stderr, "The proof %s could not be verified here (%s): no verdict.\n", name,
                   j.reason.c_str());
      return ExitProofNoVerdict;
  }
  // Reached only by a verdict value outside the cases above; it must not pass for success.
  return ExitProofNoVerdict;
}
