// The support headers under tests/support/, for the tests that still include this name.
#pragma once

#include "tests/support/files.h"
#include "tests/support/gmp.h"
#include "tests/support/program.h"
