// A console that keeps what a test in this process wrote to it: each stream's text,
// both in the order written, and the flushes of standard output.
#pragma once

#include <string>
#include <string_view>

#include "platform/console.h"

class TextConsole final : public Console {
 public:
  void Out(std::string_view text) override {
    out.append(text);
    both.append(text);
  }
  void Flush() override { ++flushes; }
  void Err(std::string_view text) override {
    err.append(text);
    both.append(text);
  }

  std::string out;
  std::string err;
  std::string both;
  int flushes = 0;
};
