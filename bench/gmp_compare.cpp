// Times the PRP exponentiation 2^(b^m) mod b^m+1 by the program against GMP's
// mpz_powm for the same number, side by side, rounds alternating, and checks that
// both give the same value.
//
//   gmp_compare [b [m [rounds]]] [--in-process]
//
// Defaults: 2485064 4096 3. Process against process: the built program runs as
// "pervanex -q b^m+1" in a scratch directory (its verdict line is checked against
// GMP's value), and GMP in a child process of its own that builds b^m and b^m+1 and
// runs mpz_powm; each time is its whole process, start to exit. With --in-process
// both run in this process instead: the engine loop exactly as the PRP test drives
// it (set-up, the test's loop, Plan::Steps, over the bits of E, the conversion to
// digits), without the test's hooks, against mpz_powm alone.
// The last line states the ratio: how many times as fast the program is (GMP's time
// over the program's, the median of the rounds).
#include <gmp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/plan.h"
#include "platform/platform.h"
#include "platform/stdio_console.h"
#include "prp/engine_choice.h"
#include "prp/prp.h"

namespace {

struct Candidate {
  int32_t b;
  uint32_t m;
  mpz_t e, n;  // E = b^m and N = E + 1
  ExponentLimbs limbs;  // E as the test reads it (BuildExponent)
};

// 2^E mod N by the engine; value receives sum digits[t] b^t reduced mod N.
double EngineRun(const Candidate& x, mpz_t value, float* err) {
  int64_t start = ElapsedMilliseconds();
  StdioConsole console;
  std::unique_ptr<Plan> plan = Plan::Create(x.m, PlanConfig{ChooseKernelSet(console), 1, nullptr});
  Number array;
  if (plan == nullptr || plan->New(2.0, &array) != Allocation::Made) {
    std::fprintf(stderr, "Cannot allocate the work array\n");
    std::exit(1);
  }
  // The top bit of E is the seed 2; the bits below it down to bit 1 are the steps.
  const uint32_t first = static_cast<uint32_t>(mpz_sizeinbase(x.e, 2) - 2);
  plan->Steps(array, x.b, ExponentBits::OfLimbs(x.limbs.get()), first, 1);
  plan->Square(array);
  std::vector<int32_t> digits(x.m);
  plan->ToDigits(array, x.b, digits.data(), err);
  array = Number{};
  plan.reset();
  double secs = static_cast<double>(ElapsedMilliseconds() - start) / 1000.0;
  mpz_set_ui(value, 0);
  for (uint32_t t = x.m; t-- > 0;) {
    mpz_mul_si(value, value, x.b);
    if (digits[t] >= 0) {
      mpz_add_ui(value, value, static_cast<unsigned long>(digits[t]));
    } else {
      mpz_sub_ui(value, value, static_cast<unsigned long>(-static_cast<long>(digits[t])));
    }
  }
  mpz_mod(value, value, x.n);
  return secs;
}

// mpz_powm in a child process that builds the number itself; value receives its
// result (through a pipe, in hexadecimal). The time is the child's, fork to exit.
double GmpProcessRun(const Candidate& x, mpz_t value) {
  int fd[2];
  if (pipe(fd) != 0) {
    std::perror("pipe");
    std::exit(1);
  }
  std::fflush(stdout);
  const int64_t start = ElapsedMilliseconds();
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    std::exit(1);
  }
  if (pid == 0) {
    close(fd[0]);
    mpz_t e, n, two, r;
    mpz_inits(e, n, r, nullptr);
    mpz_init_set_ui(two, 2);
    mpz_ui_pow_ui(e, static_cast<unsigned long>(x.b), x.m);
    mpz_add_ui(n, e, 1);
    mpz_powm(r, two, e, n);
    char* text = mpz_get_str(nullptr, 16, r);
    const size_t length = std::strlen(text);
    for (size_t done = 0; done < length;) {
      const ssize_t w = write(fd[1], text + done, length - done);
      if (w <= 0) _exit(1);
      done += static_cast<size_t>(w);
    }
    _exit(0);
  }
  close(fd[1]);
  std::string text;
  char buffer[65536];
  for (ssize_t got; (got = read(fd[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  close(fd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  const double secs = static_cast<double>(ElapsedMilliseconds() - start) / 1000.0;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || mpz_set_str(value, text.c_str(), 16) != 0) {
    std::fprintf(stderr, "The GMP process failed\n");
    std::exit(1);
  }
  return secs;
}

double GmpRun(const Candidate& x, mpz_t value) {
  mpz_t two;
  mpz_init_set_ui(two, 2);
  int64_t start = ElapsedMilliseconds();
  mpz_powm(value, two, x.e, x.n);
  double secs = static_cast<double>(ElapsedMilliseconds() - start) / 1000.0;
  mpz_clear(two);
  return secs;
}

// The 16 hex digits from the low bytes of base-b digits m-8 ... m-1 of value.
std::string Residue(const Candidate& x, const mpz_t value) {
  mpz_t top, d;
  mpz_inits(top, d, nullptr);
  mpz_ui_pow_ui(d, static_cast<unsigned long>(x.b), x.m - 8);
  mpz_fdiv_q(top, value, d);
  char text[17];
  for (int k = 0; k < 8; ++k) {
    unsigned long digit = mpz_fdiv_q_ui(top, top, static_cast<unsigned long>(x.b));
    std::snprintf(text + 2 * k, 3, "%02x", static_cast<unsigned>(digit & 0xff));
  }
  mpz_clears(top, d, nullptr);
  return text;
}

// Runs the built program on b^m+1 in a fresh directory; *line gets its verdict text.
double ProgramRun(const Candidate& x, std::string* line) {
  char dir[] = "/tmp/pervanex-bench-XXXXXX";
  if (mkdtemp(dir) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  const std::string out = std::string(dir) + "/out.txt";
  const std::string expr = std::to_string(x.b) + "^" + std::to_string(x.m) + "+1";
  std::fflush(stdout);  // the child must not inherit our buffered lines
  int64_t start = ElapsedMilliseconds();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir) != 0 || freopen(out.c_str(), "w", stdout) == nullptr) _exit(127);
    execl(PERVANEX_BIN, PERVANEX_BIN, "-q", expr.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  double secs = static_cast<double>(ElapsedMilliseconds() - start) / 1000.0;
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  size_t at = s.find("\r" + expr + " is ");
  *line = at == std::string::npos ? "" : s.substr(at + 1, s.find('\n', at) - at - 1);
  for (const char* name : {"out.txt", "pervane.log", "verif.txt"}) {
    unlink((std::string(dir) + "/" + name).c_str());
  }
  rmdir(dir);
  return secs;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> args;
  bool program = true;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--in-process") == 0) {
      program = false;
    } else if (std::strcmp(argv[i], "--program") == 0) {  // the default, as it was named
      program = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  Candidate x;
  x.b = args.size() > 0 ? std::atoi(args[0]) : 2485064;
  x.m = args.size() > 1 ? static_cast<uint32_t>(std::atoi(args[1])) : 4096;
  const int rounds = args.size() > 2 ? std::atoi(args[2]) : 3;
  if (x.b < 2 || x.b % 2 != 0 || x.m < kMinExponent || x.m > kLargestExponent ||
      (x.m & (x.m - 1)) != 0 || rounds < 1) {
    std::fprintf(stderr, "usage: gmp_compare [b [m [rounds]]] [--in-process]\n"
                         "  b even, m a power of two from %u to %u\n",
                 kMinExponent, kLargestExponent);
    return 2;
  }
  if (SaveE02() != 0) {
    std::fprintf(stderr, "SSE rounding is not to nearest\n");
    return 4;
  }
  mpz_inits(x.e, x.n, nullptr);
  mpz_ui_pow_ui(x.e, static_cast<unsigned long>(x.b), x.m);
  mpz_add_ui(x.n, x.e, 1);
  uint32_t limbCount = 0;
  if (BuildExponent(static_cast<uint32_t>(x.b), x.m, &x.limbs, &limbCount) !=
      ExponentBuild::Built) {
    std::fprintf(stderr, "Cannot allocate the exponent\n");
    return 1;
  }
  const char* ours = program ? "pervanex -q (process)" : "the engine loop (in process)";
  const char* theirs = program ? "GMP mpz_powm (process)" : "GMP mpz_powm (in process)";
  std::printf("%d^%u+1: %s against %s (GMP %s), %d round%s alternating\n", x.b, x.m, ours,
              theirs, gmp_version, rounds, rounds == 1 ? "" : "s");

  mpz_t engineValue, gmpValue;
  mpz_inits(engineValue, gmpValue, nullptr);
  std::vector<double> ratios;
  bool agree = true;
  for (int r = 0; r < rounds; ++r) {
    // alternate which side goes first, so that neither always meets a warm or a cold machine
    double engineSecs = 0, gmpSecs = 0;
    float err = 0;
    std::string line;
    for (int side = 0; side < 2; ++side) {
      if ((side == 0) == (r % 2 == 0)) {
        engineSecs = program ? ProgramRun(x, &line) : EngineRun(x, engineValue, &err);
      } else {
        gmpSecs = program ? GmpProcessRun(x, gmpValue) : GmpRun(x, gmpValue);
      }
    }
    const bool prime = mpz_cmp_ui(gmpValue, 1) == 0;
    if (program) {
      const std::string want = prime ? "is a probable prime." : "(RES=" + Residue(x, gmpValue) + ")";
      if (line.find(want) == std::string::npos) {
        agree = false;
        std::printf("  program said \"%s\", GMP gives %s\n", line.c_str(), want.c_str());
      }
    } else if (mpz_cmp(engineValue, gmpValue) != 0) {
      agree = false;
      std::printf("  engine RES=%s, GMP RES=%s\n", Residue(x, engineValue).c_str(),
                  Residue(x, gmpValue).c_str());
    }
    ratios.push_back(gmpSecs / engineSecs);
    std::printf("round %d: %s %.3f s, GMP %.3f s, GMP/%s %.2f%s\n", r + 1,
                program ? "pervanex" : "engine", engineSecs, gmpSecs,
                program ? "pervanex" : "engine", gmpSecs / engineSecs,
                program ? "" : (" (err " + std::to_string(err).substr(0, 6) + ")").c_str());
    std::fflush(stdout);
  }
  std::sort(ratios.begin(), ratios.end());
  const double median = rounds % 2 ? ratios[rounds / 2]
                                   : (ratios[rounds / 2 - 1] + ratios[rounds / 2]) / 2.0;
  std::printf("%s is %.2f times as fast as %s on %d^%u+1 (GMP's time / ours, median of %d); "
              "results %s\n", ours, median, theirs, x.b, x.m, rounds,
              agree ? "agree" : "DIFFER");
  mpz_clears(engineValue, gmpValue, x.e, x.n, nullptr);
  x.limbs.reset();
  return agree ? 0 : 1;
}
