// The tests' wait for a state, which they read from threads and processes that come
// and go: what it answers is what its last look found.
#include "tests/support/WaitForState.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;

TEST(WaitForState, AnswersWithWhatItsLastLookFound) {
    // A state that holds at one look only: a list of processes read while one of
    // them execs, say.
    int looks = 0;
    EXPECT_TRUE(test_support::waitForState([&] { return ++looks == 3; }, 10s));
    EXPECT_EQ(looks, 3) << "it looked again once the state held";

    looks = 0;
    EXPECT_FALSE(test_support::waitForState([&] { return ++looks < 0; }, 20ms));
    EXPECT_GT(looks, 1) << "it did not look until the bound";

    // What brings the state about runs between two looks, and not once it holds.
    int served = 0;
    EXPECT_TRUE(test_support::waitForState([&] { return served == 2; }, 10s, [&] { ++served; }));
    EXPECT_EQ(served, 2);
}
