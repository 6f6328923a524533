/*
 * Checks Animator frame by frame: the values it reports, the tick each one comes on, and when it
 * ends, turns, rewinds or is freed. A Recorder hooked into the callbacks stores the events in the
 * order they arrive, while the manual clock or direct calls of animate() drive the movement. A
 * movement of N frames reports N values beginning with the source, then reports the destination
 * once through onFinished on tick N + 1. The last tests turn to ownership: a running timer keeps
 * its object alive, for the animator as well as for the stack, the chain, the sequencer and the
 * impulse.
 */
#include "shared/Common/Animators/AnimationSequencer.h"
#include "shared/Common/Animators/Animator.h"
#include "shared/Common/Animators/AnimatorChain.h"
#include "shared/Common/Animators/AnimatorStack.h"
#include "shared/Common/Animators/Impulse.h"

#include "tests/shared/animators/ManualClockFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

class AnimatorRun : public ManualClockTest {};

// Everything an animator reports, with the tick of the main loop it came on.
struct Recorder {
    struct Event {
        std::string kind;
        float value;
        std::int64_t tick;
    };
    std::vector<Event> events;

    // Replaces callbacks set before. They hold a pointer to this recorder, so it must live as long
    // as the animator can still report. tickNow is copied into each of them; tests that don't care
    // about time pass one that returns 0.
    void attach(Animator& animator, const std::function<std::int64_t()>& tickNow) {
        animator.onAnimation = [this, tickNow](Animator&, float value) { events.push_back({"animation", value, tickNow()}); };
        animator.onFinished = [this, tickNow](Animator& reporter, float value) {
            EXPECT_TRUE(reporter.isFinished());  // already stopped when told
            events.push_back({"finished", value, tickNow()});
        };
        animator.onLoop = [this, tickNow](Animator& reporter) {
            // onLoop passes no value, so the one reached at the turn is read from the animator.
            events.push_back({"loop", reporter.getValue(), tickNow()});
        };
    }

    std::vector<float> values(const std::string& kind) const {
        std::vector<float> found;
        for (const auto& event : events)
            if (event.kind == kind)
                found.push_back(event.value);
        return found;
    }
};

// The end is set apart because the formula does not reach it: at t = 1 it gives 1 - 2^-10, about
// 0.99902.
double expoOut(double t) { return t >= 1.0 ? 1.0 : 1.0 - std::pow(2.0, -10.0 * t); }
// Likewise at the start, where the formula would give 2^-10, about 0.00098, and not 0.
double expoIn(double t) { return t <= 0.0 ? 0.0 : std::pow(2.0, 10.0 * (t - 1.0)); }

} // namespace

TEST_F(AnimatorRun, TheEditorsFadesReportEveryFrameThenTheDestinationOnce) {
    struct Case {
        float source, destination;
        std::int64_t frames;
        EnumEasing type;
        double (*shape)(double);
        // Worked out beforehand as a check besides the formula. For 320 frames, 1 - 2^(-10/320) is
        // about 0.0214; for 120 frames, 1 - 2^(-10 * 119/120) is about 0.99897.
        float secondValue;
    };
    const std::vector<Case> cases{
        {0.0f, 1.0f, 320, EnumEasing::EASING_easeOutExpo, expoOut, 0.0214f},
        {1.0f, 0.0f, 120, EnumEasing::EASING_easeInExpo, expoIn, 0.99897f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        clock->setNow(0.0);
        const float interval = 0.009f;
        auto animator = track(std::make_shared<Animator>(c.source, c.destination, c.frames, interval, c.type));
        Recorder recorder;
        recorder.attach(*animator, [&] { return currentTick(interval); });
        animator->start();
        // Runs a few ticks too long, so that a surplus frame or a second end would be recorded.
        runToTick(c.frames + 5, interval);

        const auto frames = recorder.values("animation");
        ASSERT_EQ(frames.size(), static_cast<std::size_t>(c.frames));
        EXPECT_EQ(frames.front(), c.source);
        EXPECT_NEAR(frames[1], c.secondValue, 1e-4);
        for (std::size_t k = 0; k < frames.size(); ++k) {
            const double t = static_cast<double>(k) / static_cast<double>(c.frames);
            ASSERT_NEAR(frames[k], c.source + (c.destination - c.source) * c.shape(t), 1e-5) << k;
            // The frames come before any other event, so frame k is also event k, and it belongs
            // to tick k + 1.
            ASSERT_EQ(recorder.events[k].tick, static_cast<std::int64_t>(k) + 1);
        }
        // The last frame stands at (N - 1) / N of the way; the destination is left to onFinished.
        EXPECT_NE(frames.back(), c.destination);

        ASSERT_EQ(recorder.values("finished"), std::vector<float>{c.destination});
        EXPECT_EQ(recorder.events.back().tick, c.frames + 1);
        EXPECT_TRUE(animator->isFinished());
        EXPECT_EQ(animator->getValue(), c.destination);
        EXPECT_EQ(runningTimers(), 0u);
    }
}

TEST_F(AnimatorRun, FadeInThenFadeOutFromItsOwnFinish) {
    // The information label: fade in, and from its end fade out from where it stands.
    const float interval = 0.009f;
    float opacity = 0.0f;
    std::vector<std::int64_t> finishedTicks;
    auto fadeOut = track(std::make_shared<Animator>());
    auto fadeIn = track(std::make_shared<Animator>(opacity, 1.0f, 320, interval, EnumEasing::EASING_easeOutExpo));
    fadeIn->onAnimation = [&](Animator&, float value) { opacity = value; };
    fadeIn->onFinished = [&](Animator&, float value) {
        opacity = value;
        finishedTicks.push_back(currentTick(interval));
        // The value just stored becomes the source of the second fade, so the assignment above has
        // to come first.
        fadeOut->setup(opacity, 0.0f, 120, interval, EnumEasing::EASING_easeInExpo);
        fadeOut->start();
    };
    fadeOut->onAnimation = [&](Animator&, float value) { opacity = value; };
    fadeOut->onFinished = [&](Animator&, float value) {
        opacity = value;
        finishedTicks.push_back(currentTick(interval));
    };
    fadeIn->start();
    runToTick(321 + 121 + 10, interval);
    // 320 frames end on tick 321. The second fade, started on that tick, has its first tick one
    // period later and needs 120 + 1 of them.
    EXPECT_EQ(finishedTicks, (std::vector<std::int64_t>{321, 321 + 121}));
    EXPECT_EQ(opacity, 0.0f);
    EXPECT_EQ(runningTimers(), 0u);
}

TEST_F(AnimatorRun, MovementsWithoutFramesEndOnTheirFirstTick) {
    struct Case {
        float source, destination;
        std::int64_t frames;
    };
    // Three ways to have nothing to show: source and destination are equal, there are no frames,
    // or the number of frames is negative.
    for (const auto& c : std::vector<Case>{{0.5f, 0.5f, 10}, {0.0f, 1.0f, 0}, {0.0f, 1.0f, -5}}) {
        SCOPED_TRACE(c.frames);
        Animator animator(c.source, c.destination, c.frames);
        Recorder recorder;
        recorder.attach(animator, [] { return 0; });
        EXPECT_FALSE(animator.isFinished());
        animator.animate();
        EXPECT_TRUE(recorder.values("animation").empty());
        EXPECT_EQ(recorder.values("finished"), std::vector<float>{c.destination});
        EXPECT_TRUE(animator.isFinished());
        // A further call on a finished animator reports nothing.
        animator.animate();
        EXPECT_EQ(recorder.events.size(), 1u);
    }
}

TEST_F(AnimatorRun, StopKeepsTheValueAndLaterTicksDoNothing) {
    const float interval = 0.005f;
    auto animator = track(std::make_shared<Animator>(0.0f, 10.0f, 10, interval));
    Recorder recorder;
    recorder.attach(*animator, [] { return 0; });
    animator->start();
    runToTick(5, interval);
    animator->stop();
    EXPECT_EQ(runningTimers(), 0u);
    EXPECT_TRUE(animator->isFinished());
    // Five frames reported the values 0 to 4. The animator steps on after each report, so
    // getValue() is already one step ahead at 5.
    EXPECT_FLOAT_EQ(animator->getValue(), 5.0f);
    EXPECT_EQ(recorder.events.size(), 5u);

    animator->start();  // not set up again: ticks without effect
    runToTick(20, interval);
    // start() does not make a stopped animator fresh. Its timer runs without effect and does not
    // end by itself, which is why stop() is needed again below.
    EXPECT_EQ(runningTimers(), 1u);
    EXPECT_EQ(recorder.events.size(), 5u);
    EXPECT_FLOAT_EQ(animator->getValue(), 5.0f);
    animator->stop();
    EXPECT_EQ(runningTimers(), 0u);
}

TEST_F(AnimatorRun, AStopFromTheFrameCallbackKeepsTheValueReached) {
    Animator animator(0.0f, 10.0f, 10);
    int frames = 0;
    animator.onAnimation = [&](Animator& reporter, float) {
        if (++frames == 3)
            reporter.stop();
    };
    for (int tick = 0; tick < 5; ++tick)
        animator.animate();
    EXPECT_EQ(frames, 3);
    // The third frame reports 2. The stop comes from within that report, so the step to 3 no
    // longer happens, unlike with a stop between two ticks.
    EXPECT_FLOAT_EQ(animator.getValue(), 2.0f);
    EXPECT_TRUE(animator.isFinished());
}

TEST_F(AnimatorRun, ASecondStartReplacesTheRunningTimer) {
    const float interval = 0.01f;
    auto animator = track(std::make_shared<Animator>(0.0f, 4.0f, 4, interval));
    Recorder recorder;
    recorder.attach(*animator, [&] { return currentTick(interval); });
    animator->start();
    animator->setInterval(0.02f);  // taken by the next start only
    animator->start();
    EXPECT_EQ(runningTimers(), 1u);
    runToTick(20, interval);
    EXPECT_EQ(recorder.values("animation"), (std::vector<float>{0.0f, 1.0f, 2.0f, 3.0f}));
    ASSERT_EQ(recorder.values("finished").size(), 1u);
    // Ticks are counted here in units of 0.01 s, the first interval, while the running timer uses
    // 0.02 s: 5 * 2 = 10.
    EXPECT_EQ(recorder.events.back().tick, 10);  // five ticks of 0.02 s
    EXPECT_EQ(runningTimers(), 0u);
}

TEST_F(AnimatorRun, LoopedMovementsTurnAtEveryEndUntilTheLoopIsCleared) {
    Animator animator(0.0f, 3.0f, 3);
    animator.looped = true;
    Recorder recorder;
    recorder.attach(animator, [] { return 0; });
    // Twelve calls are three movements of four calls each, so the third turn has just happened and
    // the value stands at 3.
    for (int tick = 0; tick < 12; ++tick)
        animator.animate();
    // Each movement: three frames, then the turn on tick N + 1.
    EXPECT_EQ(recorder.values("animation"), (std::vector<float>{0, 1, 2, 3, 2, 1, 0, 1, 2}));
    EXPECT_EQ(recorder.values("loop"), (std::vector<float>{3, 0, 3}));
    EXPECT_FALSE(animator.isFinished());

    // The movement under way, from 3 back to 0, is completed and then ends instead of turning.
    animator.looped = false;
    for (int tick = 0; tick < 4; ++tick)
        animator.animate();
    EXPECT_EQ(recorder.values("finished"), std::vector<float>{0.0f});
    EXPECT_TRUE(animator.isFinished());
}

TEST_F(AnimatorRun, ReverseAfterTheEndReportsTheOldSourceAtOnce) {
    Animator animator(0.0f, 1.0f, 2);
    Recorder recorder;
    // Two frames and the closing call finish the movement before the recorder is attached, so that
    // it sees only what follows reverse().
    for (int tick = 0; tick < 3; ++tick)
        animator.animate();
    ASSERT_TRUE(animator.isFinished());
    recorder.attach(animator, [] { return 0; });
    animator.reverse();
    EXPECT_FALSE(animator.isFinished());
    animator.animate();
    EXPECT_TRUE(recorder.values("animation").empty());
    // No frames are run back here. The next call ends at the old source, whereas the turns of a
    // looped movement do run their frames.
    EXPECT_EQ(recorder.values("finished"), std::vector<float>{0.0f});
}

TEST_F(AnimatorRun, RewindReplaysWithTheSameCurveAndPeriod) {
    const float interval = 0.02f;
    auto animator = track(std::make_shared<Animator>(1.0f, 5.0f, 8, interval, EnumEasing::EASING_easeOutQuad));
    Recorder first;
    first.attach(*animator, [&] { return currentTick(interval); });
    animator->start();
    runToTick(9, interval);
    ASSERT_TRUE(animator->isFinished());

    // Sets the movement back to its source but does not start it; the timer ended with the first
    // run, so start() has to follow.
    animator->rewind();
    EXPECT_EQ(animator->getType(), EnumEasing::EASING_easeOutQuad);
    EXPECT_EQ(animator->getInterval(), interval);
    EXPECT_EQ(animator->getValue(), 1.0f);
    Recorder second;
    const double restart = clock->now();
    // Takes over the callbacks, so the first recording stays as it is. Ticks are counted from the
    // restart, which makes both recordings comparable.
    second.attach(*animator, [&] { return currentTick(interval, restart); });
    animator->start();
    runToTick(30, interval);
    ASSERT_EQ(second.events.size(), first.events.size());
    for (std::size_t k = 0; k < first.events.size(); ++k) {
        // Exact equality, because the same steps from the same source must give the same floats.
        EXPECT_EQ(second.events[k].value, first.events[k].value) << k;
        EXPECT_EQ(second.events[k].tick, first.events[k].tick) << k;
    }
}

TEST_F(AnimatorRun, UndoCompletesTheMovementAtOnce) {
    Animator animator(2.0f, 6.0f, 50);
    Recorder recorder;
    recorder.attach(animator, [] { return 0; });
    animator.animate();
    animator.animate();
    // Called in the middle of the movement and without a timer: the remaining frames are skipped
    // and both reports come from within this call.
    animator.undo();
    // Two frames reported before the undo, then the source, then the end.
    EXPECT_EQ(recorder.values("animation").size(), 3u);
    EXPECT_EQ(recorder.values("animation").back(), 2.0f);
    EXPECT_EQ(recorder.values("finished"), std::vector<float>{6.0f});
    EXPECT_TRUE(animator.isFinished());

    Animator still(3.0f, 3.0f, 50);
    Recorder quiet;
    quiet.attach(still, [] { return 0; });
    still.undo();  // no change of value: the first frame already ends it
    EXPECT_TRUE(quiet.values("animation").empty());
    EXPECT_EQ(quiet.values("finished"), std::vector<float>{3.0f});
}

TEST_F(AnimatorRun, ATimerKeepsARunningAnimatorAliveUntilItStops) {
    // Only the difference is checked, as other animators may exist at this time.
    const std::int64_t countBefore = Animator::getClassCount();
    const float interval = 0.005f;
    std::weak_ptr<Animator> weak;
    int finished = 0;
    {
        auto animator = std::make_shared<Animator>(0.0f, 1.0f, 4, interval);
        EXPECT_EQ(Animator::getClassCount(), countBefore + 1);
        animator->onFinished = [&](Animator&, float) { ++finished; };
        animator->start();
        // From the end of this block on, the timer is the only owner left.
        weak = animator;
    }
    runToTick(3, interval);
    EXPECT_FALSE(weak.expired());
    runToTick(10, interval);
    // Four frames end on the fifth tick. That stops the timer, which lets go of the last
    // reference.
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(Animator::getClassCount(), countBefore);

    // The same when the run is cut short by stop().
    {
        auto animator = std::make_shared<Animator>(0.0f, 1.0f, 100, interval);
        animator->start();
        weak = animator;
    }
    runToTick(15, interval);
    // The temporary pointer from lock() keeps the object alive until the call has returned. The
    // template below does without this hold.
    weak.lock()->stop();
    platform::RunLoop::main().drain();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(runningTimers(), 0u);
}

// Stopped or restarted through a plain reference while only its own timer holds
// it: the object goes with the call's end (stop) or stays with the new timer
// (start), and nothing is freed twice or touched after it is gone.
template <class Object>
void checkTimerOnlyOwner(const char* name) {
    SCOPED_TRACE(name);
    for (const bool restart : {false, true}) {
        auto object = std::make_shared<Object>();
        const std::weak_ptr<Object> weak = object;
        Object& plain = *object;
        plain.start();
        object.reset();
        // Stops here if the object is gone, because the calls below go through a plain reference
        // that would then refer to freed memory.
        ASSERT_FALSE(weak.expired());
        if (restart) {
            // The old timer, so far the only owner, is replaced in this call; the object must pass
            // to the new one without being freed in between.
            plain.start();
            EXPECT_FALSE(weak.expired());
            plain.stop();
        } else {
            plain.stop();
        }
        // After stop() the reference `plain` is dead, so only the weak pointer may still be asked.
        EXPECT_TRUE(weak.expired());
    }
}

TEST_F(AnimatorRun, StopAndStartThroughAReferenceWhenOnlyTheTimerHoldsTheObject) {
    checkTimerOnlyOwner<Animator>("Animator");
    checkTimerOnlyOwner<AnimatorStack>("AnimatorStack");
    checkTimerOnlyOwner<AnimatorChain>("AnimatorChain");
    checkTimerOnlyOwner<AnimationSequencer>("AnimationSequencer");
    checkTimerOnlyOwner<Impulse>("Impulse");

    auto chain = std::make_shared<AnimatorChain>();
    const std::weak_ptr<AnimatorChain> weak = chain;
    AnimatorChain& plain = *chain;
    chain->add(std::make_shared<Animator>());
    chain->start();
    chain.reset();
    // For a running chain removeAll() also ends the timer and with it the last ownership, so
    // `plain` must not be used afterwards. The sequencer differs: its timer runs on after
    // removeAll().
    plain.removeAll();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(runningTimers(), 0u);
}
