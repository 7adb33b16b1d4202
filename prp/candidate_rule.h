// The candidates the test takes, as a rule a caller can ask without testing: a search,
// which starts the test as a process of its own, tells a refusal by it rather than by
// the test's message.
#pragma once

#include <cstdint>
#include <string>

// The line TestGfn prints on stderr when it refuses b^m+1, without its line end; empty
// when the test takes b^m+1. Its checks, in TestGfn's order: b even, m a power of 2,
// b at least 2, b no power of 2 (2^(b^m) is 1 modulo every such b^m+1), and m within
// kMinExponent ... kLargestExponent.
std::string CandidateRefusal(int32_t b, uint32_t m);
