// The appended text files: the log "pervane.log" and the probable-prime list
// "verif.txt". Each line opens, appends and closes, so every line is complete on
// disk once written and no handle is held between tests.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "prp/prp.h"

void AppendResultLine(const char* name, const char* text) {
  FILE* file = std::fopen(name, "a");
  if (file == nullptr) {
    std::fprintf(stderr, "Cannot write results to %s\n", name);
    std::exit(ExitFileUnusable);
  }
  std::fputs(text, file);
  std::fclose(file);
}

void LogMessage(const char* format, ...) {
  // A message holds at most 1999 characters; vsnprintf cuts a longer one.
  char message[2000];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  std::printf("%s", message);
  AppendResultLine(kLogFile, message);
}
