#pragma once

#include <gtest/gtest.h>

namespace batchtool::testing {

// The exit status ctest reads as "skipped" (SKIP_RETURN_CODE) for a test
// program registered as one test.
inline constexpr int kSkippedExit = 77;

// Runs every test. A program whose tests all passed but some were skipped
// exits with kSkippedExit, so that ctest shows it as skipped, never as passed;
// any failure still fails it.
inline int run_all_tests() {
    const int status = RUN_ALL_TESTS();
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    if (status == 0 && unit.skipped_test_count() > 0) return kSkippedExit;
    return status;
}

}  // namespace batchtool::testing
