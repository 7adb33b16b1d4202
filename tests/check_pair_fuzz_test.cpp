// The pairs of checkpoint and check file at CI size: the named pairs of every path of a
// resume and 200 random ones (see tests/check_pair_fuzz.h; the slow run makes 10,000).
#include "tests/check_pair_fuzz.h"

namespace pair_fuzz {
namespace {

TEST_F(CheckPairFuzz, PairsNeverGiveAWrongVerdict) { Fuzz(200); }

}  // namespace
}  // namespace pair_fuzz
