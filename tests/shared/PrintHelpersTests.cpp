/*
 * Checks safeprint and debugprint, which queue their text on the main RunLoop: nothing reaches the
 * console until the loop is drained, and then the lines come out in call order, whichever of the
 * two was used. Tests that print from another thread join it before they look at the capture.
 */
#include "shared/Common/PrintHelpers.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/RenderThread.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using platform::RunLoop;
using platform::ScopedConsoleCapture;

TEST(PrintHelpers, PrintOnlyWhenTheMainQueueRunsAndKeepTheCallOrder) {
    ScopedConsoleCapture capture;
    std::thread background([] {
        for (int call = 0; call < 10; ++call)
            (call % 2 ? debugprint : safeprint)("line " + std::to_string(call));
    });
    // Joined first, so that an empty capture means the ten lines are queued and not that the
    // thread has yet to run.
    background.join();
    EXPECT_TRUE(capture.output().empty());
    RunLoop::main().drain();
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 10u);
    for (int call = 0; call < 10; ++call)
        EXPECT_EQ(lines[call], "line " + std::to_string(call));
}

TEST(PrintHelpers, WriteTheTextUnchangedFollowedByOneLineFeed) {
    ScopedConsoleCapture capture;
    safeprint("");
    debugprint("ends in a line feed\n");
    safeprint("two\nlines");
    RunLoop::main().drain();
    EXPECT_EQ(capture.output(), "\nends in a line feed\n\ntwo\nlines\n");
}

TEST(PrintHelpers, ADirectWriteOnTheMainThreadComesBeforeAQueuedLine) {
    ScopedConsoleCapture capture;
    safeprint("queued");
    platform::Console::writeLine("direct");
    RunLoop::main().drain();
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"direct", "queued"}));
}

TEST(PrintHelpers, FromARenderThreadNothingIsAllocatedAndTheOrderHolds) {
    ScopedConsoleCapture capture;
    // Starts at 1, so that the check for 0 cannot pass unless the render thread stored its count.
    std::size_t allocations = 1;
    std::thread render([&] {
        platform::RenderThreadScope scope;
        // Made after the scope, so that only the two prints are counted and not the entry into the
        // scope.
        test_support::AllocationCounter counter;
        safeprint("first");
        debugprint("second");
        allocations = counter.count();
    });
    render.join();
    EXPECT_EQ(allocations, 0u);
    RunLoop::main().drain();
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"first", "second"}));
}
