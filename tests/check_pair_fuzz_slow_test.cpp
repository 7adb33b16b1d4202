// The full run of the pairs of checkpoint and check file: the named pairs and 10,000
// random ones (see tests/check_pair_fuzz.h).
#include "tests/check_pair_fuzz.h"

namespace pair_fuzz {
namespace {

TEST_F(CheckPairFuzz, TenThousandPairsNeverGiveAWrongVerdict) { Fuzz(10000); }

}  // namespace
}  // namespace pair_fuzz
