// Readers of what the program prints: verdict lines, progress lines and the residue.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// "b^m+1".
std::string CandidateText(int64_t b, uint64_t m);

// The verdict lines' texts "b^m+1 is ... (RES=...)" or "b^m+1 is a probable prime.",
// in the order printed.
std::vector<std::string> VerdictsIn(const std::string& out);

// The "steps to go" figures of the progress lines, in the order printed.
std::vector<int64_t> ProgressSteps(const std::string& out);

// The first verdict line of expr in the output: prime, or composite with residue.
struct Verdict {
  bool found = false;
  bool prime = false;
  std::string residue;
};
Verdict ParseVerdict(const std::string& out, const std::string& expr);

// Every verdict of expr in the output as "prime" or "RES=" and whatever the line shows
// up to its closing parenthesis (the form of GmpTest's verdicts).
std::vector<std::string> PrintedVerdicts(const std::string& out, const std::string& expr);

// The first "(RES=...)" residue and "(err = ...)" figure in the output; "" where none.
std::string ResidueIn(const std::string& out);
std::string ErrFigureIn(const std::string& out);
