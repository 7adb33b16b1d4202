// The full runs of the kill loop and the concurrent starts: a hundred of each.
#include <gtest/gtest.h>

#include "tests/checkpoint_race.h"

namespace {

TEST(CheckpointRaceSlow, HundredKillsLeaveAWholeCheckpoint) { race::KillLoop(100, 3); }

TEST(CheckpointRaceSlow, HundredPairsStartedTogetherNeverTearIt) { race::PairLoop(100, 4); }

}  // namespace
