#include "platform/audio/AVAudioEngine.h"
#include "platform/audio/AudioOutputDevice.h"
#include "platform/foundation/RenderMessageQueue.h"
#include "platform/foundation/RenderThread.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/MainLoopPump.h"
#include "tests/support/ConsoleTexts.h"
#include "tests/support/QtApplication.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

using platform::MainLoopPump;
using platform::RunLoop;

namespace {

using PumpClock = std::chrono::steady_clock;

double secondsSince(PumpClock::time_point start) {
    return std::chrono::duration<double>(PumpClock::now() - start).count();
}

// Something sent to the main run loop, and when it arrived: run on Qt's event
// loop, as the application runs it.
struct PumpDelivery {
    PumpClock::time_point sent;
    double latency = std::numeric_limits<double>::infinity();
    QEventLoop loop;
    void mark() { sent = PumpClock::now(); }
    void arrive() {
        latency = secondsSince(sent);
        loop.quit();
    }
};

// Runs Qt's event loop until the delivery arrives or `giveUpMilliseconds` pass;
// `send` runs on the loop after `afterMilliseconds`, once the pump has gone idle.
// Returns the seconds from the delivery's mark to its arrival, or infinity.
double deliverOnTheLoop(int afterMilliseconds, const std::function<void(PumpDelivery&)>& send,
                        int giveUpMilliseconds = 2000) {
    PumpDelivery delivery;
    QTimer::singleShot(afterMilliseconds, &delivery.loop, [&] { send(delivery); });
    QTimer::singleShot(giveUpMilliseconds, &delivery.loop, &QEventLoop::quit);
    delivery.loop.exec();
    // Whatever was not delivered runs now, while `delivery` still exists.
    RunLoop::main().drain();
    platform::RenderMessageQueue::shared().drain();
    return delivery.latency;
}

// Work queued from another thread once the pump has gone idle.
double queuedFromAThread() {
    std::thread producer;
    const double latency = deliverOnTheLoop(100, [&](PumpDelivery& delivery) {
        producer = std::thread([&delivery] {
            delivery.mark();
            RunLoop::main().enqueue([&delivery] { delivery.arrive(); });
        });
    });
    producer.join();
    return latency;
}

void arriveFromTheRenderThread(void* delivery, const PumpClock::time_point& sent) {
    auto& arrived = *static_cast<PumpDelivery*>(delivery);
    arrived.sent = sent;
    arrived.arrive();
}

// Qt's event loop for real: an idle pump sleeps for up to RunLoop::kIdleSeconds
// between turns, so whatever arrives much sooner than that came through a wake-up
// or a poll, not through the idle turn.
class PumpedLoop : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::qtApplication();
        RunLoop::main().bindToCurrentThread();
        RunLoop::main().useSystemClock();
        RunLoop::main().drain();
    }

    static void runFor(int milliseconds) {
        QEventLoop loop;
        QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
        loop.exec();
    }
};

TEST_F(PumpedLoop, WorkQueuedFromAnotherThreadWakesTheIdleLoop) {
    MainLoopPump pump;
    EXPECT_LT(queuedFromAThread(), 0.1) << "the work waited for the idle turn";
}

TEST_F(PumpedLoop, AnIdleLoopTurnsOnlyAFewTimesASecond) {
    MainLoopPump pump;
    runFor(1000);
    EXPECT_GE(pump.turns(), 1u);
    EXPECT_LE(pump.turns(), 6u);
}

// The run loop has one wake-up: a second pump (a nested UIApplicationMain, a
// benchmark beside the application) neither takes it over nor clears it when it goes.
TEST_F(PumpedLoop, ASecondPumpLeavesTheFirstOneServing) {
    MainLoopPump first;
    {
        MainLoopPump second;
        EXPECT_TRUE(first.isServing());
        EXPECT_FALSE(second.isServing());
        EXPECT_LT(queuedFromAThread(), 0.1);
        EXPECT_EQ(second.turns(), 0u) << "the second pump served the loop";
    }
    const auto turnsBefore = first.turns();
    EXPECT_LT(queuedFromAThread(), 0.1) << "the second pump took the wake-up with it";
    EXPECT_GT(first.turns(), turnsBefore);
}

TEST_F(PumpedLoop, ASecondPumpServesOnceTheFirstGoes) {
    auto first = std::make_unique<MainLoopPump>();
    MainLoopPump second;
    EXPECT_FALSE(second.isServing());
    first.reset();
    EXPECT_TRUE(second.isServing());
    EXPECT_LT(queuedFromAThread(), 0.1) << "nobody serves the loop";
    EXPECT_GT(second.turns(), 0u);
}

// A pump made while every descriptor the process may open is taken: the soft
// limit is lowered to the lowest free descriptor for its construction only.
std::unique_ptr<MainLoopPump> pumpWithoutDescriptors() {
    rlimit saved{};
    if (::getrlimit(RLIMIT_NOFILE, &saved) != 0)
        return nullptr;
    const int lowestFree = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (lowestFree < 0)
        return nullptr;
    ::close(lowestFree);
    rlimit exhausted = saved;
    exhausted.rlim_cur = static_cast<rlim_t>(lowestFree);
    if (::setrlimit(RLIMIT_NOFILE, &exhausted) != 0)
        return nullptr;
    auto pump = std::make_unique<MainLoopPump>();
    ::setrlimit(RLIMIT_NOFILE, &saved);
    return pump;
}

TEST_F(PumpedLoop, WithoutAnEventfdThePumpTurnsOnATimerAndSaysSoOnce) {
    test_support::ConsoleTexts console;
    auto pump = pumpWithoutDescriptors();
    ASSERT_NE(pump, nullptr) << "could not lower the descriptor limit";
    EXPECT_TRUE(pump->isServing());
    EXPECT_LT(queuedFromAThread(), 0.1) << "the loop waited for a wake-up that cannot come";
    EXPECT_LT(queuedFromAThread(), 0.1);
    const auto texts = console.texts();
    EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& text) { return text.starts_with("MainLoopPump: No wake-up"); }),
              1);
}

// A render thread cannot wake the loop; the engine that starts one can. Its first
// message (a MIDI line, a controller's parameter) arrives within the render poll,
// not at the idle turn up to half a second later.
TEST_F(PumpedLoop, TheFirstRenderMessageAfterAnIdleSpellArrivesWithinTheRenderPoll) {
    AudioOutputDevice::forgetWhatWasLearnedForTesting();
    AudioOutputDevice::setDeviceDisabledForTesting(true);
    MainLoopPump pump;
    auto engine = std::make_shared<AVAudioEngine>();
    engine->mainMixerNode();
    std::thread renderer;
    const double latency = deliverOnTheLoop(700, [&](PumpDelivery& delivery) {
        ASSERT_TRUE(engine->start());
        renderer = std::thread([&delivery] {
            const platform::RenderThreadScope render;
            platform::RenderMessageQueue::shared().tryPost(&arriveFromTheRenderThread,
                                                           static_cast<void*>(&delivery), PumpClock::now());
        });
    });
    if (renderer.joinable())
        renderer.join();
    engine->stop();
    AudioOutputDevice::setDeviceDisabledForTesting(false);
    EXPECT_LT(latency, 0.05);
}

// Render polling ends with the output that began it: an engine started and
// stopped leaves the loop idling as before, not polling for good.
TEST_F(PumpedLoop, AnIdleLoopTurnsOnlyAFewTimesASecondOnceTheEngineStopped) {
    AudioOutputDevice::forgetWhatWasLearnedForTesting();
    AudioOutputDevice::setDeviceDisabledForTesting(true);
    MainLoopPump pump;
    auto engine = std::make_shared<AVAudioEngine>();
    engine->mainMixerNode();
    ASSERT_TRUE(engine->start());
    engine->stop();
    AudioOutputDevice::setDeviceDisabledForTesting(false);
    const auto turnsBefore = pump.turns();
    runFor(1000);
    EXPECT_LE(pump.turns() - turnsBefore, 8u) << "the loop still polls for render messages";
}

} // namespace
