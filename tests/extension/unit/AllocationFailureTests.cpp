#include "tests/extension/unit/UnitTestSupport.h"

#include "tests/support/RefusedAllocation.h"

#include <cstring>
#include <memory>
#include <string>

using namespace unit_test;
using test_support::allocateRunningOutAt;
using test_support::alsoWrong;
using test_support::kMostAllocations;

namespace {

struct AllocationFailure : UnitFixture {
    // A unit that renders, the limiter at work, and its twin, which sees the same
    // calls but no failed allocation.
    struct Rendering {
        SineHost host{registeredUnit()}, twin{registeredUnit()};
        Rendering() {
            for (SineHost* h : {&host, &twin}) {
                h->unit->setParameter(kVolumeOut, 2.0f);
                h->render(4);
            }
        }
        // The next call of each: what is wrong with the host's, if anything.
        std::string renderOnAsTwin() {
            const OSStatus status = host.renderNext();
            EXPECT_EQ(twin.renderNext(), noErr);
            if (status != noErr)
                return "render calls fail (" + std::to_string(status) + ")";
            const std::size_t bytes = host.frames() * sizeof(float);
            if (host.frames() != twin.frames() || std::memcmp(host.out[0].data(), twin.out[0].data(), bytes) != 0 ||
                std::memcmp(host.out[1].data(), twin.out[1].data(), bytes) != 0)
                return "sounds other than its twin";
            return {};
        }
    };
};

} // namespace

// Memory may run out at any heap allocation of an allocation of render resources
// (its console lines, buses, the parameters it sends the kernel again, the
// buffers): the call refuses with a memory error, nothing escapes, and a unit that
// rendered renders on, bit for bit as if it had not been asked.
TEST_F(AllocationFailure, MemoryRunningOutAnywhereLeavesARenderingUnitAsItWas) {
    auto pair = std::make_unique<Rendering>();
    settle();
    std::string rows;
    std::size_t allocations = 0;
    for (std::size_t nth = 1; nth < kMostAllocations; ++nth) {
        const auto answer = allocateRunningOutAt(*pair->host.unit, nth);
        settle();
        if (!answer.reached) {
            EXPECT_TRUE(answer.returned) << "with memory to spare";
            break;
        }
        allocations = nth;
        std::string wrong = answer.wrongAnswer();
        if (!pair->host.unit->renderResourcesAllocated())
            alsoWrong(wrong, "says it is not allocated");
        alsoWrong(wrong, pair->renderOnAsTwin());
        if (!wrong.empty()) {
            rows += "allocation " + std::to_string(nth) + ": " + wrong + "\n";
            pair = std::make_unique<Rendering>();  // the next row starts from a sound unit
            settle();
        }
    }
    EXPECT_GT(allocations, 20u);
    EXPECT_EQ(rows, "") << "of " << allocations << " allocations";
}

// The same for a unit without resources: it stays without, says so, and renders nothing.
TEST_F(AllocationFailure, MemoryRunningOutAnywhereLeavesAnIdleUnitIdle) {
    const auto idle = registeredUnit();
    settle();
    std::string rows;
    std::size_t allocations = 0;
    for (std::size_t nth = 1; nth < kMostAllocations; ++nth) {
        const auto answer = allocateRunningOutAt(*idle, nth);
        settle();
        if (!answer.reached) {
            EXPECT_TRUE(answer.returned) << "with memory to spare";
            break;
        }
        allocations = nth;
        std::string wrong = answer.wrongAnswer();
        if (idle->renderResourcesAllocated())
            alsoWrong(wrong, "says it is allocated");
        if (idle->wrapped()->renderResourcesAllocated())
            alsoWrong(wrong, "its limiter holds resources");
        const RenderAnswers answers = renderAnswers(*idle);
        if (answers.host != kAudioUnitErr_Uninitialized || answers.own != kAudioUnitErr_Uninitialized)
            alsoWrong(wrong,
                 "render calls answer " + std::to_string(answers.host) + " / " + std::to_string(answers.own));
        if (!wrong.empty()) {
            rows += "allocation " + std::to_string(nth) + ": " + wrong + "\n";
            idle->deallocateRenderResources();
        }
    }
    EXPECT_GT(allocations, 20u);
    EXPECT_EQ(rows, "") << "of " << allocations << " allocations";
    const RenderAnswers answers = renderAnswers(*idle);
    EXPECT_EQ(answers.host, noErr);
    EXPECT_EQ(answers.own, noErr);
    idle->deallocateRenderResources();
    settle();
}
