// The support headers under tests/support/, for the tests that still include this name.
#pragma once

#include "tests/support/checkpoint.h"
#include "tests/support/program.h"
#include "tests/support/verdict.h"
