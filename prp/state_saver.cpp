#include "prp/state_saver.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Says so when a save of the state file name (what it holds: "checkpoint", "error
// check's state") fails after one that worked (or the test's first), and when one works
// again after a failure; *failing carries the state between saves. The log line is best
// effort: a full disk must not end the test.
void NoteSave(const char* what, const char* name, const FileWrite& save, bool* failing,
              Console& console) {
  const bool saved = save.written();
  char line[256];
  line[0] = '\0';
  if (!saved && !*failing) {
    std::snprintf(line, sizeof line,
                  "\nCannot write the %s %s (%s).  The test goes on and tries again at its "
                  "next save.\n",
                  what, name, std::strerror(save.error));
  } else if (saved && *failing) {
    std::snprintf(line, sizeof line, "\nThe %s %s is written again.\n", what, name);
  }
  if (line[0] != '\0') {
    console.Err(line);
    (void)TryAppendResultLine(kLogFile, line + 1);
  }
  *failing = !saved;
}

}  // namespace

PauseOutcome StateSaver::AtPause(uint32_t done, uint32_t* next) {
  if (*next + 1 != done || done % kPeriodSteps != 0) return PauseOutcome::Going;
  const bool due = choice_.saveDue ? choice_.saveDue()
                                    : choice_.saveSeconds == 0 ||
                                          std::chrono::steady_clock::now() - last_ >= interval_;
  if (due) {
    Save(done);
  } else {
    skipped_ = true;
  }
  return PauseOutcome::Going;
}

void StateSaver::Save(uint32_t done) {
  last_ = std::chrono::steady_clock::now();
  skipped_ = false;
  HostArray array;
  if (plan_.Download(number_, &array) != Allocation::Made) {
    NoteSave("checkpoint", checkpointName_, WriteFailed(ENOMEM), &failing_, console_);
    if (choice_.saved) choice_.saved(false);
    return;
  }
  if (check_ != nullptr) {
    const FileWrite checkSave = check_->Save(done, ArrayHash(array.data(), plan_.layout()));
    NoteSave("error check's state", checkName_, checkSave, &checkFailing_, console_);
    if (!checkSave.written()) {
      if (choice_.saved) choice_.saved(false);
      return;
    }
  }
  const FileWrite save =
      SaveCheckpointAs(checkpointName_, b_, plan_.m(), done, array, startTime_,
                       choice_.checkpointPauseMs);
  NoteSave("checkpoint", checkpointName_, save, &failing_, console_);
  if (choice_.saved) choice_.saved(save.written());
}
