// The process's own streams as a console: the lines of prp/ through the stdio calls the
// program always made, standard output buffered as stdio decides and the error stream
// unbuffered, so that the bytes of each stream and their order between the two stay as
// they were. The program's, the benchmarks' and the tests' below front/.
#pragma once

#include <cstdio>
#include <string_view>

#include "platform/console.h"

class StdioConsole final : public Console {
 public:
  void Out(std::string_view text) override { std::fwrite(text.data(), 1, text.size(), stdout); }
  void Flush() override { std::fflush(stdout); }
  void Err(std::string_view text) override { std::fwrite(text.data(), 1, text.size(), stderr); }
};
