/*
 * Drives a decaying kick, mostly through direct animate() calls. On a tick the amount is
 * multiplied by the intensity and the result is added to the value; once that step is smaller than
 * 0.001 in size the run ends, onFinished sees the last value, and the value goes back to 0. Trace
 * records the callbacks so the tests can compare values and their order. One test uses the manual
 * clock to check timers, ownership and stop().
 */
#include "shared/Common/Animators/Impulse.h"

#include "tests/shared/animators/ManualClockFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

class ImpulseRun : public ManualClockTest {};

struct Trace {
    std::vector<float> moves;     // the value after each tick that moved it
    std::vector<std::string> events;
    float finishedWith = NAN;  // the value the first end saw

    // The callbacks keep this pointer, so a trace has to stay at its address as long as the
    // impulse can report to it.
    void attach(Impulse& impulse) {
        impulse.onAnimation = [this](Impulse& reporter) {
            moves.push_back(reporter.getValue());
            events.push_back("animation");
        };
        impulse.onCollision = [this](Impulse&) { events.push_back("collision"); };
        impulse.onFinished = [this](Impulse& reporter) {
            // A later tick ends the run again with the value already back at 0, so only the first
            // end is kept.
            if (std::isnan(finishedWith))
                finishedWith = reporter.getValue();
            events.push_back("finished");
        };
    }
};

} // namespace

TEST_F(ImpulseRun, ADecayingKickMovesUntilTheStepDropsBelowTheThreshold) {
    struct Case {
        float amount, intensity;
    };
    for (const auto& c : std::vector<Case>{{1.0f, 0.75f}, {-2.0f, 0.75f}, {5.0f, 0.5f}, {0.01f, 0.9f}}) {
        SCOPED_TRACE(c.amount);
        // Moves a·kⁿ for every n with |a|·kⁿ ≥ 0.001; they sum to a·k·(1 − kⁿ)/(1 − k).
        const double a = c.amount, k = c.intensity;
        // Solves |a|·kⁿ = 0.001 for n and rounds down: amount 5 with intensity 0.5 gives 12.29, so
        // 12 moves. The magnitude is needed because a negative amount has no real logarithm.
        const auto moves = static_cast<std::size_t>(std::floor(std::log(0.001 / std::fabs(a)) / std::log(k)));
        Impulse impulse(10, c.amount, 0.009f, c.intensity);
        Trace trace;
        trace.attach(impulse);
        for (std::size_t tick = 0; tick < moves + 2; ++tick)
            impulse.animate();
        ASSERT_EQ(trace.moves.size(), moves);
        for (std::size_t n = 1; n <= moves; ++n)
            EXPECT_NEAR(trace.moves[n - 1], a * k * (1.0 - std::pow(k, n)) / (1.0 - k), 1e-5 * std::fabs(a)) << n;
        // The callback runs before the value is reset, so it sees the last move, while getValue()
        // afterwards returns 0.
        EXPECT_EQ(trace.finishedWith, trace.moves.back());
        EXPECT_TRUE(impulse.isFinished());
        EXPECT_EQ(impulse.getValue(), 0.0f);
        EXPECT_EQ(impulse.getSourceValue(), c.amount);
        // The ticks after the end stop it again (amount 0) without moving.
        EXPECT_EQ(std::count(trace.events.begin(), trace.events.end(), "finished"), 2);
    }
}

TEST_F(ImpulseRun, TheDefaultKickRestsAtThreeTimesItsAmount) {
    Impulse impulse(0, 1.0f);
    Trace trace;
    trace.attach(impulse);
    EXPECT_FALSE(impulse.isFinished());  // a frame count of 0 still marks it set up
    // 0.75^24 is about 0.001003 and still moves; 0.75^25 is about 0.00075, so tick 25 ends the
    // run. The sum approaches 0.75 / 0.25 = 3.
    for (int tick = 0; tick < 25; ++tick)
        impulse.animate();
    EXPECT_EQ(trace.moves.size(), 24u);
    EXPECT_EQ(trace.moves.front(), 0.75f);
    EXPECT_NEAR(trace.finishedWith, 2.99699, 1e-5);
    EXPECT_EQ(trace.events.back(), "finished");
}

TEST_F(ImpulseRun, KicksTooSmallToMoveEndOnTheFirstTick) {
    // The intensity applies before the first move: 0.001 becomes 0.00075, already below the
    // threshold. For 0 the impulse keeps its default state, without setup().
    for (float amount : {0.0f, 0.001f}) {
        SCOPED_TRACE(amount);
        Impulse impulse;
        if (amount != 0.0f)
            impulse.setup(5, amount);
        Trace trace;
        trace.attach(impulse);
        impulse.animate();
        EXPECT_EQ(trace.events, std::vector<std::string>{"finished"});
        EXPECT_TRUE(impulse.isFinished());
    }
}

TEST_F(ImpulseRun, BoundsTakeTheMoveBackAndTurnTheAmount) {
    Impulse impulse(1, 4.0f);
    impulse.setMinMax(true, -10.0f, 10.0f);
    Trace trace;
    trace.attach(impulse);
    // Step 7 would carry 9.864 to about 10.398, so it is undone and the amount changes sign; step
    // 8 then moves by about -0.400.
    for (int tick = 0; tick < 8; ++tick)
        impulse.animate();
    // Exact binary fractions: 4·0.75ⁿ summed.
    EXPECT_EQ(trace.moves, (std::vector<float>{3.0f, 5.25f, 6.9375f, 8.203125f, 9.15234375f, 9.8642578125f,
                                               9.8642578125f, 9.46380615234375f}));
    EXPECT_EQ(trace.events[6], "collision");
    EXPECT_EQ(trace.events[7], "animation");
    EXPECT_EQ(std::count(trace.events.begin(), trace.events.end(), "collision"), 1);

    // A value landing exactly on a bound counts as reaching it.
    Impulse exact(1, 4.0f);
    exact.setMinMax(true, -10.0f, 3.0f);
    Trace touched;
    touched.attach(exact);
    exact.animate();
    EXPECT_EQ(touched.events, (std::vector<std::string>{"collision", "animation"}));
    EXPECT_EQ(touched.moves, std::vector<float>{0.0f});
}

TEST_F(ImpulseRun, AValueOutsideTheBoundsStaysPutWhileTheKickDecays) {
    Impulse impulse(1, 2.0f);
    impulse.setMinMax(true, 10.0f, 20.0f);
    Trace trace;
    trace.attach(impulse);
    // The amount turns on each collision but keeps shrinking: 2·0.75^26 still counts as a move, so
    // the end comes on tick 27, inside the limit of 40.
    for (int tick = 0; tick < 40 && !impulse.isFinished(); ++tick)
        impulse.animate();
    ASSERT_FALSE(trace.moves.empty());
    for (float value : trace.moves)
        EXPECT_EQ(value, 0.0f);
    EXPECT_EQ(std::count(trace.events.begin(), trace.events.end(), "collision"),
              static_cast<std::ptrdiff_t>(trace.moves.size()));
}

TEST_F(ImpulseRun, RunsOnItsTimerAndStopsSilently) {
    const float interval = 0.009f;
    std::weak_ptr<Impulse> weak;
    std::int64_t finishedOnTick = -1;
    {
        auto impulse = track(std::make_shared<Impulse>(3, 1.0f));
        impulse->onFinished = [&](Impulse&) { finishedOnTick = currentTick(interval); };
        impulse->start();
        impulse->start();  // replaces the timer: one tick per period
        weak = impulse;
    }
    // The test's own pointer is gone by now, so an object still alive at tick 24 shows that the
    // running timer keeps it, and its expiry after the end shows that it is let go.
    EXPECT_EQ(runningTimers(), 1u);
    runToTick(24, interval);
    EXPECT_FALSE(weak.expired());
    runToTick(40, interval);
    EXPECT_EQ(finishedOnTick, 25);
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(runningTimers(), 0u);

    auto impulse = track(std::make_shared<Impulse>(3, 1.0f));
    Trace trace;
    trace.attach(*impulse);
    impulse->start();
    // Time advances relative to the present, so a timer started now ticks five times; stop() then
    // resets the value without calling onFinished.
    platform::RunLoop::main().advance(5.5 * period(interval));
    impulse->stop();
    EXPECT_EQ(trace.events.size(), 5u);
    EXPECT_EQ(impulse->getValue(), 0.0f);
    EXPECT_TRUE(impulse->isFinished());
    EXPECT_EQ(runningTimers(), 0u);
}

// NaN never compares below the threshold and infinity times the intensity stays
// infinite: such a kick is no kick, and it ends on its first tick without a move.
TEST_F(ImpulseRun, AKickThatIsNoNumberEndsOnTheFirstTick) {
    struct Case {
        float amount, intensity;
    };
    // Either factor alone spoils the first step, and no later multiplication would shrink it, so
    // decay could not end such a run.
    for (const auto& c : std::vector<Case>{{NAN, 0.75f}, {INFINITY, 0.75f}, {-INFINITY, 0.5f}, {1.0f, NAN},
                                           {1.0f, INFINITY}}) {
        SCOPED_TRACE(::testing::Message() << c.amount << " by " << c.intensity);
        Impulse impulse(10, c.amount, 0.009f, c.intensity);
        Trace trace;
        trace.attach(impulse);
        impulse.animate();
        EXPECT_TRUE(trace.moves.empty());
        EXPECT_EQ(trace.events, std::vector<std::string>{"finished"});
        EXPECT_TRUE(impulse.isFinished());
        EXPECT_EQ(impulse.getValue(), 0.0f);
    }
}
