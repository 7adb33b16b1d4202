// Included by a test program whose tests use the engine: SaveE02 runs once before any
// test, as at program start.
#pragma once

#include <gtest/gtest.h>

#include "front/front.h"

class EngineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_EQ(SaveE02(), 0); }
};
inline ::testing::Environment* const kEngineEnvironment =
    ::testing::AddGlobalTestEnvironment(new EngineEnvironment);
