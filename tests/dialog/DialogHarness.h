// The harness now lives in the test-support library; this name keeps suites
// that still include it from here building until they include it from there.
#pragma once

#include "tests/support/DialogHarness.h"

namespace tarvik::testing {
using namespace tarvik::test;
}  // namespace tarvik::testing
