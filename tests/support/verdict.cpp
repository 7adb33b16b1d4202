/*
 * Extracts verdicts, progress figures, residues and error figures from the program's captured
 * output. Verdict and progress lines are recognised by the carriage return printed before them,
 * which keeps the same words elsewhere from matching. VerdictsIn and ParseVerdict insist on a
 * residue of fixed width, while PrintedVerdicts keeps whatever was printed, so that a test can
 * compare even an unusual residue. The functions share no state beyond their constant patterns,
 * and text without a match gives an empty or not-found result.
 */
#include "tests/support/verdict.h"

#include <regex>

std::string CandidateText(int64_t b, uint64_t m) {
  return std::to_string(b) + "^" + std::to_string(m) + "+1";
}

std::vector<std::string> VerdictsIn(const std::string& out) {
  // The carriage return lies outside group 1, so the returned text starts at the base. A residue
  // with a minus sign does not match this pattern.
  static const std::regex line("\r([0-9]+\\^[0-9]+\\+1 is (composite\\. \\(RES=[0-9a-f]{16}\\)|"
                               "a probable composite\\. \\(RES=[0-9a-f]{16}\\)|"
                               "a probable prime\\.))");
  std::vector<std::string> verdicts;
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
    verdicts.push_back((*it)[1].str());
  }
  return verdicts;
}

std::vector<int64_t> ProgressSteps(const std::string& out) {
  static const std::regex line("\rTesting [0-9]+\\^[0-9]+\\+1\\.\\.\\.  ([0-9]+) steps to go ");
  std::vector<int64_t> steps;
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
    steps.push_back(std::stoll((*it)[1].str()));
  }
  return steps;
}

// Only the first line for expr is examined; if its residue is malformed, found stays false even
// when a later line is good.
Verdict ParseVerdict(const std::string& out, const std::string& expr) {
  Verdict v;
  const std::string head = "\r" + expr + " is ";
  const size_t at = out.find(head);
  if (at == std::string::npos) return v;
  const std::string rest = out.substr(at + head.size());
  if (rest.rfind("a probable prime.", 0) == 0) {
    v.found = v.prime = true;
    return v;
  }
  for (const std::string l : {"composite. (RES=", "a probable composite. (RES="}) {
    // The closing parenthesis must follow exactly 16 characters. For "composite. (RES=", itself 16
    // long, it sits at index 32 and rest needs at least 33 characters. The characters are not
    // checked to be hex digits.
    if (rest.rfind(l, 0) == 0 && rest.size() >= l.size() + 17 && rest[l.size() + 16] == ')') {
      v.found = true;
      v.residue = rest.substr(l.size(), 16);
    }
  }
  return v;
}

std::vector<std::string> PrintedVerdicts(const std::string& out, const std::string& expr) {
  std::vector<std::string> verdicts;
  const std::string head = "\r" + expr + " is ";
  // The search resumes one character past the last match, so repeated verdicts of expr are all
  // collected, duplicates included.
  for (size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1)) {
    const size_t rest = at + head.size();
    if (out.compare(rest, 17, "a probable prime.") == 0) {
      verdicts.push_back("prime");
      continue;
    }
    for (const std::string label : {"composite. (RES=", "a probable composite. (RES="}) {
      if (out.compare(rest, label.size(), label) != 0) continue;
      const size_t from = rest + label.size();
      const size_t close = out.find(')', from);
      // Without a closing parenthesis the entry runs to the end of the output, so a truncated line
      // shows up as a mismatch instead of vanishing.
      verdicts.push_back(
          "RES=" + out.substr(from, close == std::string::npos ? std::string::npos : close - from));
    }
  }
  return verdicts;
}

std::string ResidueIn(const std::string& out) {
  static const std::regex kRes("\\(RES=([0-9a-f]{16})\\)");
  std::smatch m;
  return std::regex_search(out, m, kRes) ? m[1].str() : "";
}

// "(err = 0.25)" gives "0.25"; the figure stays text, so its printed digits can be compared.
std::string ErrFigureIn(const std::string& out) {
  static const std::regex kErr("\\(err = ([0-9.]+)\\)");
  std::smatch m;
  return std::regex_search(out, m, kErr) ? m[1].str() : "";
}
