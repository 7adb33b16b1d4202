// What the modes do with a test's outcome: the ones that end a run of work end the
// process here, with their exit status; the others let the mode go on.
#include <cstdio>
#include <cstdlib>

#include "front/front.h"
#include "prp/prp.h"

void ActOnOutcome(TestOutcome outcome, bool guardGoesOn) {
  switch (outcome) {
    case TestOutcome::Verdict:
    case TestOutcome::Refused:
    case TestOutcome::OutOfMemory:
      return;
    case TestOutcome::GuardStop:
      // The result is deterministic: a list that waited for it would wait for ever.
      if (guardGoesOn) return;
      std::fflush(stdout);
      std::exit(ExitOk);
    case TestOutcome::Stopped:
      std::fflush(stdout);
      std::exit(ExitOk);
    case TestOutcome::ImpossibleResult:
      std::fflush(stdout);
      std::exit(ExitImpossibleResult);
  }
}
