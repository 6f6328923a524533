#include "foundation/Console.h"
#include "foundation/DispatchQueue.h"
#include "foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <thread>

using namespace platform;

TEST(MainQueue, AsyncNeverRunsInline) {
    bool ran = false;
    DispatchQueue::main().async([&] { ran = true; });
    EXPECT_FALSE(ran);
    RunLoop::main().drain();
    EXPECT_TRUE(ran);
}
