// The fixture of tests that call TestGfn in-process: the x87 and MXCSR set-up the
// program makes at start-up, a fresh scratch folder as the working directory (the test
// writes its files where it stands), the signal flags cleared before and after, and an
// engine choice of the processor's kernel set.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/platform.h"
#include "prp/engine_choice.h"
#include "prp/prp.h"
#include "tests/support/files.h"
#include "tests/support/text_console.h"

class LibraryCallTest : public ::testing::Test {
 protected:
  explicit LibraryCallTest(const char* tag) : tag_(tag) {}

  void SetUp() override {
    static const int32_t rounding = SaveE02();
    ASSERT_EQ(rounding, 0);
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    home_ = here;
    dir_ = MakeScratchDir(tag_);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    stopRequested = 0;
    testInProgress = 0;
    TextConsole choices;
    choice_.kernelSet = ChooseKernelSet(choices);
    // A save at every periodic point, as the tests look for them.
    choice_.saveSeconds = 0;
  }
  void TearDown() override {
    stopRequested = 0;
    testInProgress = 0;
    ASSERT_EQ(chdir(home_.c_str()), 0);
  }

  EngineChoice choice_;
  std::string dir_;
  std::string home_;

 private:
  const char* tag_;
};
