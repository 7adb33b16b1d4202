// The benchmarks' console: the lines of prp/ (the start-up choices' messages, a plan's
// notices) on the process's streams, as the program shows them.
#pragma once

#include <cstdio>
#include <string_view>

#include "prp/console.h"

class StdioConsole final : public Console {
 public:
  void Out(std::string_view text) override { std::fwrite(text.data(), 1, text.size(), stdout); }
  void Flush() override { std::fflush(stdout); }
  void Err(std::string_view text) override { std::fwrite(text.data(), 1, text.size(), stderr); }
};
