#include "tests/extension/unit/UnitTestSupport.h"

#include "tests/support/RefusedAllocation.h"

#include "platform/audio/AudioComponent.h"
#include "platform/audio/PeakLimiterUnit.h"

#include <cstring>
#include <memory>
#include <string>

using namespace unit_test;
using test_support::allocateRunningOutAt;
using test_support::alsoWrong;
using test_support::tabulateAllocationFailures;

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

// The platform's limiter behind a unit of its own, which refuses to allocate when told
// to, keeping its resources or letting go of them first.
class RefusingLimiter final : public AUAudioUnit {
public:
    enum class Refusal { none, keeping, releasing };
    Refusal refusal = Refusal::none;

    static std::shared_ptr<AUAudioUnit> create(const AudioComponentDescription& description,
                                               AudioComponentInstantiationOptions options, NSError* outError) {
        std::shared_ptr<RefusingLimiter> unit(new RefusingLimiter);
        if (!unit->init(description, options, outError))
            return nullptr;
        return unit;
    }

    std::shared_ptr<AUAudioUnitBusArray> inputBusses() override { return limiter_->inputBusses(); }
    std::shared_ptr<AUAudioUnitBusArray> outputBusses() override { return limiter_->outputBusses(); }
    std::shared_ptr<AUParameterTree> parameterTree() override { return limiter_->parameterTree(); }
    AUInternalRenderBlock internalRenderBlock() override { return limiter_->internalRenderBlock(); }
    void setMaximumFramesToRender(AUAudioFrameCount frames) override {
        AUAudioUnit::setMaximumFramesToRender(frames);
        limiter_->setMaximumFramesToRender(frames);
    }
    bool allocateRenderResources(NSError* outError) override {
        if (refusal != Refusal::none) {
            if (refusal == Refusal::releasing)
                deallocateRenderResources();
            if (outError)
                *outError = NSError::status(kAudioUnitErr_FailedInitialization, "The limiter refuses.");
            return false;
        }
        return limiter_->allocateRenderResources(outError) && AUAudioUnit::allocateRenderResources(outError);
    }
    void deallocateRenderResources() override {
        limiter_->deallocateRenderResources();
        AUAudioUnit::deallocateRenderResources();
    }
    void reset() override { limiter_->reset(); }

private:
    RefusingLimiter() = default;
    std::shared_ptr<PeakLimiterUnit> limiter_ =
        PeakLimiterUnit::create(PeakLimiterUnit::kComponentDescription, 0);
};

// While alive, units made through the registry get a RefusingLimiter as their limiter.
struct RefusingLimiterRegistered {
    RefusingLimiterRegistered() {
        AudioComponentRegistry::shared().registerComponent(PeakLimiterUnit::kComponentDescription,
                                                           "Test: Refusing Limiter", 0, &RefusingLimiter::create);
    }
    ~RefusingLimiterRegistered() { PeakLimiterUnit::registerComponent(AudioComponentRegistry::shared()); }
};

} // namespace

// A rendering unit whose limiter refuses to allocate is refused with the limiter's
// error. It renders on when the limiter kept its resources; when the limiter let go
// of them, nothing is left to render with, and the unit says it is not allocated.
TEST_F(AllocationFailure, ALimiterThatRefusesLeavesTheUnitRenderingOnlyWhileItKeepsItsResources) {
    using Refusal = RefusingLimiter::Refusal;
    for (const Refusal refusal : {Refusal::keeping, Refusal::releasing}) {
        SCOPED_TRACE(refusal == Refusal::keeping ? "keeping" : "releasing");
        const RefusingLimiterRegistered registered;
        SineHost host(registeredUnit());
        const auto limiter = std::dynamic_pointer_cast<RefusingLimiter>(host.unit->wrapped());
        ASSERT_NE(limiter, nullptr);
        host.render(2);
        settle();

        limiter->refusal = refusal;
        NSError error;
        EXPECT_FALSE(host.unit->allocateRenderResources(&error));
        EXPECT_EQ(error.code(), kAudioUnitErr_FailedInitialization);
        const bool keeps = refusal == Refusal::keeping;
        EXPECT_EQ(limiter->renderResourcesAllocated(), keeps);
        EXPECT_EQ(host.unit->renderResourcesAllocated(), keeps);
        EXPECT_EQ(host.unit->kernelAdapter()->renderResourcesAllocated(), keeps) << "the kernel's buffer goes too";
        const RenderAnswers answers = renderAnswers(*host.unit);
        EXPECT_EQ(answers.host, keeps ? noErr : kAudioUnitErr_Uninitialized);
        EXPECT_EQ(answers.own, keeps ? noErr : kAudioUnitErr_Uninitialized);

        limiter->refusal = Refusal::none;
        ASSERT_TRUE(host.unit->allocateRenderResources());
        EXPECT_EQ(host.renderNext(), noErr);
        settle();
    }
}

// Memory may run out at any heap allocation of an allocation of render resources
// (its console lines, buses, the parameters it sends the kernel again, the
// buffers): the call refuses with a memory error, nothing escapes, and a unit that
// rendered renders on, bit for bit as if it had not been asked.
TEST_F(AllocationFailure, MemoryRunningOutAnywhereLeavesARenderingUnitAsItWas) {
    auto pair = std::make_unique<Rendering>();
    settle();
    const auto table = tabulateAllocationFailures(
        [&](std::size_t nth) {
            const auto answer = allocateRunningOutAt(*pair->host.unit, nth);
            settle();
            return answer;
        },
        [&](std::string& wrong) {
            if (!pair->host.unit->renderResourcesAllocated())
                alsoWrong(wrong, "says it is not allocated");
            alsoWrong(wrong, pair->renderOnAsTwin());
            if (!wrong.empty()) {
                pair = std::make_unique<Rendering>();  // the next row starts from a sound unit
                settle();
            }
        });
    EXPECT_TRUE(table.succeedsWithMemoryToSpare);
    EXPECT_GT(table.allocations, 20u);
    EXPECT_EQ(table.rows, "") << "of " << table.allocations << " allocations";
}

// The same for a unit without resources: it stays without, says so, and renders nothing.
TEST_F(AllocationFailure, MemoryRunningOutAnywhereLeavesAnIdleUnitIdle) {
    const auto idle = registeredUnit();
    settle();
    const auto table = tabulateAllocationFailures(
        [&](std::size_t nth) {
            const auto answer = allocateRunningOutAt(*idle, nth);
            settle();
            return answer;
        },
        [&](std::string& wrong) {
            if (idle->renderResourcesAllocated())
                alsoWrong(wrong, "says it is allocated");
            if (idle->wrapped()->renderResourcesAllocated())
                alsoWrong(wrong, "its limiter holds resources");
            const RenderAnswers answers = renderAnswers(*idle);
            if (answers.host != kAudioUnitErr_Uninitialized || answers.own != kAudioUnitErr_Uninitialized)
                alsoWrong(wrong,
                          "render calls answer " + std::to_string(answers.host) + " / " + std::to_string(answers.own));
            if (!wrong.empty())
                idle->deallocateRenderResources();
        });
    EXPECT_TRUE(table.succeedsWithMemoryToSpare);
    EXPECT_GT(table.allocations, 20u);
    EXPECT_EQ(table.rows, "") << "of " << table.allocations << " allocations";
    const RenderAnswers answers = renderAnswers(*idle);
    EXPECT_EQ(answers.host, noErr);
    EXPECT_EQ(answers.own, noErr);
    idle->deallocateRenderResources();
    settle();
}
