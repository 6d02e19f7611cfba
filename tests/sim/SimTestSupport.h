// The simulator tests' program side now lives in the test-support library;
// this name keeps tests that still include it from here building until they
// include it from there.
#pragma once

#include "tests/support/SimProgram.h"

namespace tarvik::sim::testing {
using namespace tarvik::test;
}  // namespace tarvik::sim::testing
