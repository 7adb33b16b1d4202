// The console the layers above write to, the caller's: prp/ composes the lines of its
// messages and hands them here, and prints nothing itself. StdioConsole
// (platform/stdio_console.h) is the process's own streams.
#pragma once

#include <string_view>

class Console {
 public:
  virtual ~Console() = default;
  // Text for standard output, which may hold it until Flush.
  virtual void Out(std::string_view text) = 0;
  // Delivers what standard output holds.
  virtual void Flush() = 0;
  // Text for the error stream, delivered as it comes.
  virtual void Err(std::string_view text) = 0;
};
