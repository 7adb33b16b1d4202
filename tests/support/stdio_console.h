// The process's own streams as a test's console, for the tests below front/ whose
// children are judged by what reaches stdout and stderr (the program's is front's).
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
