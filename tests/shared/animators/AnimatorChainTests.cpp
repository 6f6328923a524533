/*
 * Checks in which order and on which ticks AnimatorChain moves its members, one after another. The
 * fixture builds a chain from a list of frame counts and records the position of the current
 * member on each tick, so a whole run can be compared as one list of numbers. In synchronous mode
 * the chain advances a member itself until it has finished; in asynchronous mode it starts one
 * member per tick and leaves it to its own timer. Turning back, removal during a run and an empty
 * chain are covered too.
 */
#include "shared/Common/Animators/AnimatorChain.h"

#include "tests/shared/animators/ManualClockFixture.h"

#include "platform/foundation/Console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

class AnimatorChainRun : public ManualClockTest {
protected:
    // A chain of members with the given frame counts; each tick's current member
    // (its position in `members`) is appended to `visits`.
    std::shared_ptr<AnimatorChain> makeChain(const std::vector<std::int64_t>& frames) {
        auto chain = track(std::make_shared<AnimatorChain>());
        for (auto count : frames) {
            members.push_back(track(std::make_shared<Animator>(0.0f, 1.0f, count)));
            chain->add(members.back());
        }
        chain->onAnimation = [this](AnimatorChain&, const std::shared_ptr<Animator>& item) {
            // The position is looked up in the fixture's list and not in the chain, so a member
            // keeps its number even after others were removed from the chain.
            const auto found = std::find(members.begin(), members.end(), item);
            visits.push_back(static_cast<int>(found - members.begin()));
        };
        chain->onFinished = [this](AnimatorChain& reporter) {
            finishedOnTick = currentTick(reporter.interval);
            // Guards against a second end within a run; tests that start again reset the counter
            // or replace this callback.
            EXPECT_EQ(++finishedCount, 1);
        };
        return chain;
    }

    // Each call of makeChain() appends here. A test that builds a second chain has to clear the
    // list first, or the recorded positions are shifted.
    std::vector<std::shared_ptr<Animator>> members;
    std::vector<int> visits;
    std::int64_t finishedOnTick = -1;
    int finishedCount = 0;
};

} // namespace

TEST_F(AnimatorChainRun, SynchronousRunsEachMemberForItsFramesPlusOneTick) {
    auto chain = makeChain({2, 0, 3});
    chain->start();
    runToTick(20, chain->interval);
    // A member of N frames takes N + 1 ticks, so the counts 2, 0 and 3 give 3 + 1 + 4 = 8 ticks.
    EXPECT_EQ(visits, (std::vector<int>{0, 0, 0, 1, 2, 2, 2, 2}));
    EXPECT_EQ(finishedOnTick, 8);
    EXPECT_EQ(chain->getCurrentIndex(), 0);
    EXPECT_EQ(runningTimers(), 0u);
    for (const auto& item : members)
        EXPECT_EQ(item->getValue(), 1.0f);

    // Run again without setting the members up: one tick each, then the end.
    visits.clear();
    finishedCount = 0;
    const double restart = clock->now();
    // The second run begins at a later clock time, so its ticks are counted from there.
    chain->onFinished = [&](AnimatorChain& reporter) { finishedOnTick = currentTick(reporter.interval, restart); };
    chain->start();
    runToTick(40, chain->interval);
    // The members are still finished from the first run. Each takes one tick, on which the chain
    // finds it done and goes on.
    EXPECT_EQ(visits, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(finishedOnTick, 3);
}

TEST_F(AnimatorChainRun, AsynchronousStartsOneMemberPerTickOnItsOwnTimer) {
    auto chain = makeChain({2, 2, 2});
    chain->async = true;
    std::vector<double> memberEnds;
    for (const auto& item : members)
        item->onFinished = [&](Animator&, float) { memberEnds.push_back(clock->now()); };
    chain->start();
    runToTick(3, chain->interval);
    EXPECT_EQ(visits, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(finishedOnTick, 3);
    EXPECT_EQ(runningTimers(), 3u);  // the chain has stopped, its members run on
    EXPECT_TRUE(memberEnds.empty());

    platform::RunLoop::main().advance(1.0);
    // Member i starts on chain tick i + 1 and ends three of its own periods later.
    ASSERT_EQ(memberEnds.size(), 3u);
    for (std::size_t index = 0; index < 3; ++index)
        EXPECT_NEAR(memberEnds[index], (index + 1) * period(chain->interval) + 3 * period(0.009f), 1e-9) << index;
    EXPECT_EQ(runningTimers(), 0u);
}

TEST_F(AnimatorChainRun, BackwardsFromTheStartEndsAfterMemberZero) {
    for (bool async : {false, true}) {
        SCOPED_TRACE(async);
        clock->setNow(0.0);
        members.clear();
        visits.clear();
        finishedCount = 0;
        auto chain = makeChain({2, 2});
        chain->async = async;
        chain->setBackwards(true);
        chain->start();
        runToTick(10, chain->interval);
        // There is no member before index 0, so member 1 is never reached. Synchronously member 0
        // takes its 2 + 1 ticks; asynchronously it is started on tick 1 and the chain ends at
        // once.
        EXPECT_EQ(visits, (async ? std::vector<int>{0} : std::vector<int>{0, 0, 0}));
        EXPECT_EQ(finishedOnTick, async ? 1 : 3);
        EXPECT_EQ(chain->getCurrentIndex(), 0);
        // In the asynchronous case member 0 runs on its own timer after the chain has ended; this
        // gives it time to finish.
        platform::RunLoop::main().advance(1.0);
    }
}

TEST_F(AnimatorChainRun, TurningBackDuringARunRevisitsTheFinishedMembers) {
    auto chain = makeChain({1, 1, 3});
    chain->onAnimation = [this](AnimatorChain& reporter, const std::shared_ptr<Animator>& item) {
        const int index = static_cast<int>(std::find(members.begin(), members.end(), item) - members.begin());
        // The visit is recorded further down, so the count is 0 on the first visit to member 2
        // alone and the direction is changed once.
        if (index == 2 && std::count(visits.begin(), visits.end(), 2) == 0)
            reporter.setBackwards(true);
        visits.push_back(index);
    };
    chain->start();
    runToTick(20, chain->interval);
    // Member 2 still completes its four ticks after the turn. Members 1 and 0 have already
    // finished and take one tick each on the way back: 2 + 2 + 4 + 1 + 1 = 10.
    EXPECT_EQ(visits, (std::vector<int>{0, 0, 1, 1, 2, 2, 2, 2, 1, 0}));
    EXPECT_EQ(finishedOnTick, 10);
}

TEST_F(AnimatorChainRun, RemovalShiftsTheListUnderTheCurrentIndex) {
    auto chain = makeChain({2, 2, 2, 2});
    const auto a = members[0], b = members[1], c = members[2], d = members[3];
    // Driven by hand without a timer: three calls finish `a` with its two frames and make `b`
    // current.
    for (int tick = 0; tick < 3; ++tick)
        chain->animate();
    ASSERT_EQ(chain->getCurrentItem(), b);

    chain->remove(a);
    // The index stays where it is while the list moves up under it, from a, b, c, d to b, c, d.
    EXPECT_EQ(chain->getCurrentIndex(), 1);
    EXPECT_EQ(chain->getCurrentItem(), c);  // b is skipped

    const auto stranger = std::make_shared<Animator>(0.0f, 1.0f, 2);
    chain->remove(stranger);
    chain->remove(nullptr);
    EXPECT_EQ(chain->getCount(), 3);

    chain->remove(c);
    chain->remove(d);
    EXPECT_EQ(chain->getCurrentItem(), nullptr);
    chain->animate();  // the index lies past the end: go on with the last member
    EXPECT_EQ(visits.back(), 1);
    // `b` had not been advanced before, so one call takes it one of its two steps, from 0 to 0.5.
    // Two more calls finish it and with it the chain.
    EXPECT_FLOAT_EQ(b->getValue(), 0.5f);
    chain->animate();
    chain->animate();
    EXPECT_EQ(finishedCount, 1);
    EXPECT_EQ(chain->getCurrentIndex(), 0);

    chain->removeAll();
    EXPECT_EQ(chain->getCount(), 0);
    EXPECT_EQ(chain->getCurrentItem(), nullptr);
    // Clearing the list does not report another end.
    EXPECT_EQ(finishedCount, 1);
}

TEST_F(AnimatorChainRun, AnEmptyChainWarnsOncePerRunAndWaitsForMembers) {
    platform::ScopedConsoleCapture capture;
    auto chain = makeChain({});
    chain->start();
    runToTick(50, chain->interval);
    platform::RunLoop::main().drain();
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"WARNUNG: Es sind keine Animator Objekte definiert."});
    EXPECT_EQ(finishedCount, 0);
    EXPECT_EQ(runningTimers(), 1u);

    // Also put into the fixture's list, so that the callback records it as position 0.
    members.push_back(std::make_shared<Animator>(0.0f, 1.0f, 0));
    chain->add(members.back());
    runToTick(51, chain->interval);
    EXPECT_EQ(visits, std::vector<int>{0});
    // The waiting chain takes the new member on the next tick. With no frames it needs just that
    // tick, and the chain ends on it.
    EXPECT_EQ(finishedOnTick, 51);

    chain->removeAll();
    chain->start();
    runToTick(80, chain->interval);
    platform::RunLoop::main().drain();
    // The warning is given once per run, so the new start on an empty chain adds a second line.
    EXPECT_EQ(capture.lines().size(), 2u);
    chain->stop();
    EXPECT_EQ(runningTimers(), 0u);
}
