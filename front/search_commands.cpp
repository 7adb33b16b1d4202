// The search's commands on the command line: their arguments read and handed to the
// search layer (search/), and their lines of the usage text.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/workers.h"
#include "front/front.h"
#include "platform/whole_number.h"
#include "prp/prp.h"
#include "search/local_search.h"
#include "search/search_status.h"
#include "search/slurm_tasks.h"
#include "search/summary.h"

namespace {

// Writes the heading itself, because PrintSearchUsage gives only the commands' lines and so also
// fits into a longer usage text.
void PrintUsageOnStderr() {
  std::fputs("Usage:\n", stderr);
  PrintSearchUsage(stderr);
}

// The number must fill the whole argument: with "8x" the length is 2, so a number ending at 1 is
// refused. Zero is refused as well. *value is written only on success, so a refused argument
// leaves the option as it was.
bool ReadCount(const char* text, uint32_t highest, uint32_t* value) {
  const WholeNumber n = ReadWholeNumber(text, 0, WholeNumberRules{.highest = highest});
  if (n.outcome != WholeNumberOutcome::Number || n.end != std::strlen(text) || n.value == 0) {
    return false;
  }
  *value = static_cast<uint32_t>(n.value);
  return true;
}

// argv[2], argv[3], then, withOptions, "-j"/"--jobs" and "--threads"; false after a
// message on stderr.
bool ParseSearchOptions(int argc, char** argv, bool withOptions, SearchOptions* o) {
  // argc counts the program and the command too, so 4 is the least that holds both a list and a
  // folder.
  if (argc < 4) {
    std::fprintf(stderr, "%s needs %s.\n", argv[1],
                 argc < 3 ? "a list file and a search folder" : "a search folder after the list file");
    PrintUsageOnStderr();
    return false;
  }
  o->list = argv[2];
  o->folder = argv[3];
  for (int i = 4; i < argc; ++i) {
    const std::string option = argv[i];
    const bool jobs = option == "-j" || option == "--jobs";
    // Without withOptions, anything after the folder is refused. The test of i + 1 keeps the reads
    // of argv[i + 1] below within the arguments.
    if (!withOptions || (!jobs && option != "--threads") || i + 1 >= argc) {
      std::fprintf(stderr, "Unknown option '%s'.\n", argv[i]);
      PrintUsageOnStderr();
      return false;
    }
    // Past the check above, an option that is not jobs is "--threads". A repeated option
    // overwrites the earlier one: "-j 4 -j 8" leaves 8.
    uint32_t* target = jobs ? &o->jobs : &o->threads;
    if (!ReadCount(argv[i + 1], jobs ? 4096 : kMaxThreads, target)) {
      std::fprintf(stderr, "%s needs a whole number from 1 to %u, not '%s'.\n", argv[i],
                   jobs ? 4096 : kMaxThreads, argv[i + 1]);
      return false;
    }
    // Steps over the value; with the loop's own step, i goes from 4 to 6, the next option.
    ++i;
  }
  return true;
}

// PERVANEX_PROVE=0: a search leaves its probable primes unproven; 1 or unset proves
// each after its test, anything else is refused with a message and proves.
bool ProveFromEnvironment() {
  const char* text = std::getenv("PERVANEX_PROVE");
  // A variable set to nothing counts as unset. The null test comes first because strcmp must not
  // be given a null pointer.
  if (text == nullptr || *text == '\0' || std::strcmp(text, "1") == 0) return true;
  if (std::strcmp(text, "0") == 0) return false;
  std::fprintf(stderr, "PERVANEX_PROVE=%s is neither 0 nor 1; probable primes are proven.\n",
               text);
  return true;
}

}  // namespace

void PrintSearchUsage(std::FILE* to) {
  std::fputs(
      "       Pervanex --search <list> <folder> [-j <tests>] [--threads <threads>]\n"
      "                              test the list in <folder>, <tests> at once\n"
      "       Pervanex --search-tasks <list> <folder>\n"
      "                              the subfolders and candidates still to test\n"
      "       Pervanex --summary <folder> [--csv]\n"
      "                              the results of a search folder; --csv: as CSV on\n"
      "                              stdout, one row per candidate\n"
      "       Pervanex --status <folder>\n"
      "                              the running tests, counts and time left of a search\n",
      to);
}

// Whole words are compared, so "--search" does not also take "--search-done". A name added here
// needs its own branch in RunSearchCommand, or it is run as "--search".
bool IsSearchCommand(const char* first) {
  return std::strcmp(first, "--search") == 0 || std::strcmp(first, "--search-tasks") == 0 ||
         std::strcmp(first, "--summary") == 0 || std::strcmp(first, "--search-done") == 0 ||
         std::strcmp(first, "--status") == 0;
}

int RunSearchCommand(int argc, char** argv) {
  if (std::strcmp(argv[1], "--summary") == 0) {
    // "--csv" before or after the folder.
    const bool csv = argc == 4 && (std::strcmp(argv[2], "--csv") == 0 ||
                                   std::strcmp(argv[3], "--csv") == 0);
    if (argc != 3 && !csv) {
      if (argc < 3) std::fputs("--summary needs a search folder.\n", stderr);
      PrintUsageOnStderr();
      return ExitBadExpression;
    }
    return RunSummary(std::strcmp(argv[2], "--csv") == 0 ? argv[3] : argv[2], csv);
  }
  if (std::strcmp(argv[1], "--status") == 0) {
    if (argc != 3) {
      if (argc < 3) std::fputs("--status needs a search folder.\n", stderr);
      PrintUsageOnStderr();
      return ExitBadExpression;
    }
    return RunStatus(argv[2]);
  }
  if (std::strcmp(argv[1], "--search-done") == 0) {
    if (argc != 3) {
      std::fputs("Usage: Pervanex --search-done <folder>/<b>_<m>\n", stderr);
      return ExitBadExpression;
    }
    // The environment is read only once the arguments are accepted, so a usage error comes without
    // its message.
    return RunSearchDone(argv[2], ProveFromEnvironment());
  }
  // The other commands have returned by now, so whatever is not "--search-tasks" is handled as
  // "--search", the only one that takes options.
  const bool tasks = std::strcmp(argv[1], "--search-tasks") == 0;
  SearchOptions o;
  if (!ParseSearchOptions(argc, argv, !tasks, &o)) return ExitBadExpression;
  o.prove = ProveFromEnvironment();
  return tasks ? RunSearchTasks(o.list, o.folder, o.prove) : RunLocalSearch(o);
}
