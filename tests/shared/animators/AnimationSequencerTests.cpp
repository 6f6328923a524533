/*
 * Runs AnimationSequencer on a manual clock and checks on which ticks it advances the animators
 * placed on its timeline. The fixture's callbacks file the tick of each advance under its animator
 * and note the tick of the end; a test adds animators at start frames, starts the sequencer, moves
 * the clock with runToTick() and compares the ticks. Pausing, seeking, removal, an empty timeline
 * and start frames at the limits of the integer range are covered as well. An animator of N frames
 * needs N + 1 calls to finish, and most expected numbers follow from that.
 */
#include "shared/Common/Animators/AnimationSequencer.h"

#include "tests/shared/animators/ManualClockFixture.h"

#include "platform/foundation/Console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <vector>

namespace {

class SequencerRun : public ManualClockTest {
protected:
    // The callbacks write into the fixture, so the records of one run stay there until a test
    // clears them.
    std::shared_ptr<AnimationSequencer> makeSequencer() {
        auto sequencer = track(std::make_shared<AnimationSequencer>());
        sequencer->onAnimation = [this](AnimationSequencer& reporter, const std::shared_ptr<Animator>& item) {
            advancedOn[item.get()].push_back(currentTick(reporter.interval, origin));
        };
        sequencer->onFinished = [this](AnimationSequencer& reporter) {
            // Fails on a second end. A test that lets the timeline end more than once has to set
            // finishedCount back to 0 before each further run.
            EXPECT_EQ(++finishedCount, 1);
            finishedOnTick = currentTick(reporter.interval, origin);
        };
        return sequencer;
    }

    static std::shared_ptr<Animator> animator(std::int64_t frames, EnumEasing type = EnumEasing::EASING_easeNone) {
        return std::make_shared<Animator>(0.0f, 1.0f, frames, 0.009f, type);
    }

    // Keyed by address, so a test must keep its animators alive until it has compared the ticks.
    std::map<Animator*, std::vector<std::int64_t>> advancedOn;
    std::int64_t finishedOnTick = -1;
    int finishedCount = 0;
    // Clock time from which the recording callbacks count ticks. A test that restarts later sets
    // it to the current time, so that the ticks begin at 1 again.
    double origin = 0.0;
};

// Both ends are included: range(4, 6) gives 4, 5, 6. If first is greater than last, the list is
// empty.
std::vector<std::int64_t> range(std::int64_t first, std::int64_t last) {
    std::vector<std::int64_t> ticks;
    for (auto tick = first; tick <= last; ++tick)
        ticks.push_back(tick);
    return ticks;
}

} // namespace

TEST_F(SequencerRun, AnAnimatorRunsFromItsStartFrameAndTheTimelineEndsAtTheLatestEnd) {
    struct Case {
        std::int64_t at;
        // The end tick is the start frame plus the frames of the animator: 1 + 4 = 5, 0 + 4 = 4
        // and 3 + 4 = 7.
        std::int64_t firstTick, lastTick, endTick;
        bool finishedAtEnd;
    };
    // Four frames need five calls; placed at 0 the timeline (4 frames long) ends first.
    const std::vector<Case> cases{{1, 1, 5, 5, true}, {0, 1, 4, 4, false}, {3, 3, 7, 7, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.at);
        // The cases share one fixture, so clock and records go back to their starting state for
        // each.
        clock->setNow(0.0);
        advancedOn.clear();
        finishedCount = 0;
        auto sequencer = makeSequencer();
        auto item = animator(4);
        sequencer->add(item, c.at);
        sequencer->start();
        runToTick(20, sequencer->interval);
        EXPECT_EQ(advancedOn[item.get()], range(c.firstTick, c.lastTick));
        EXPECT_EQ(finishedOnTick, c.endTick);
        EXPECT_EQ(item->isFinished(), c.finishedAtEnd);
        // An animator cut off by the end of the timeline is still counted as active; one that
        // finished has left.
        EXPECT_EQ(sequencer->getCurrentCount(), c.finishedAtEnd ? 0 : 1);
        EXPECT_EQ(sequencer->getCurrentFrame(), 0);
        EXPECT_EQ(runningTimers(), 0u);
    }
}

TEST_F(SequencerRun, StartFramesOrderTheTimelineAndTiesKeepTheirOrder) {
    auto sequencer = makeSequencer();
    auto late = animator(2), early = animator(2), alsoEarly = animator(2), stopped = animator(2);
    stopped->stop();
    sequencer->add(late, 10);
    sequencer->add(early, 5);
    sequencer->add(alsoEarly, 5);
    sequencer->add(stopped, 14);  // never active, but its end (13) counts
    std::vector<Animator*> order;
    // Replaces the fixture's callback, so it has to file the ticks itself besides noting the order
    // in which the animators first appear.
    sequencer->onAnimation = [&](AnimationSequencer&, const std::shared_ptr<Animator>& item) {
        if (std::find(order.begin(), order.end(), item.get()) == order.end())
            order.push_back(item.get());
        advancedOn[item.get()].push_back(currentTick(sequencer->interval));
    };
    sequencer->start();
    runToTick(30, sequencer->interval);
    EXPECT_EQ(order, (std::vector<Animator*>{early.get(), alsoEarly.get(), late.get()}));
    EXPECT_EQ(advancedOn[late.get()].size(), 3u);
    EXPECT_EQ(advancedOn.count(stopped.get()), 0u);
    // Without the stopped animator the end would be 10 + 2 = 12, from `late`. Ending on 13 shows
    // that it counts although it is never advanced.
    EXPECT_EQ(finishedOnTick, 13);
}

TEST_F(SequencerRun, PausedFramesAreCountedAndTheirAnimatorsJoinOnContinue) {
    auto sequencer = makeSequencer();
    auto first = animator(1), second = animator(3);
    sequencer->add(first, 1);
    sequencer->add(second, 3);  // the timeline ends at frame 6
    sequencer->start();
    runToTick(1, sequencer->interval);
    sequencer->pause();
    // Frames go on being counted during the pause. The counter passes the start of `second` at 3
    // and the end at 6, yet nothing is taken in and the end is not reported.
    runToTick(8, sequencer->interval);
    EXPECT_EQ(sequencer->getCurrentFrame(), 8);
    EXPECT_EQ(finishedCount, 0);
    EXPECT_EQ(advancedOn[second.get()].size(), 0u);

    sequencer->continue_();
    runToTick(9, sequencer->interval);
    // The end fell in the pause: the first tick after it takes in `second`, moves
    // every active animator once, and ends the timeline.
    EXPECT_EQ(advancedOn[first.get()], (std::vector<std::int64_t>{1, 9}));
    EXPECT_EQ(advancedOn[second.get()], std::vector<std::int64_t>{9});
    EXPECT_EQ(finishedOnTick, 9);
    // `first` has one frame and got its two calls on ticks 1 and 9. `second` needs four calls and
    // has had one when the timeline ends.
    EXPECT_TRUE(first->isFinished());
    EXPECT_FALSE(second->isFinished());
}

TEST_F(SequencerRun, SeekReplaysFromAFrameWithTheSameCurves) {
    auto sequencer = makeSequencer();
    auto opening = animator(3, EnumEasing::EASING_easeOutQuad), closing = animator(2, EnumEasing::EASING_easeInCubic);
    std::map<Animator*, std::vector<float>> values;
    for (const auto& item : {opening, closing})
        item->onAnimation = [&](Animator& reporter, float value) { values[&reporter].push_back(value); };
    sequencer->add(opening, 1);
    sequencer->add(closing, 6);  // the timeline ends at frame 8
    sequencer->start();
    runToTick(20, sequencer->interval);
    ASSERT_EQ(finishedOnTick, 8);
    // A copy, because the map is cleared and filled again by the run after the seek.
    const auto firstRun = values;
    values.clear();

    sequencer->seek(4);  // before `closing`, after `opening` began
    EXPECT_EQ(sequencer->getCurrentFrame(), 4);
    // `opening` starts at frame 1 and lies behind frame 4, so the next entry to take in is
    // `closing` at index 1.
    EXPECT_EQ(sequencer->getCurrentIndex(), 1);
    EXPECT_TRUE(opening->isFinished());
    EXPECT_FALSE(closing->isFinished());
    finishedCount = 0;
    origin = clock->now();
    sequencer->start();
    runToTick(40, sequencer->interval);
    EXPECT_EQ(values.count(opening.get()), 0u);
    // Compared exactly: the seek must give `closing` back its source value, its frames and its
    // easing curve.
    EXPECT_EQ(values[closing.get()], firstRun.at(closing.get()));
    EXPECT_EQ(advancedOn[closing.get()].back(), 4);  // frames 6, 7, 8 are ticks 2, 3, 4 after frame 4
    EXPECT_EQ(finishedOnTick, 4);

    finishedCount = 0;
    // No tick is ever -1, so if the value survives the seek below, onFinished was not called.
    finishedOnTick = -1;
    sequencer->start();
    sequencer->seek(9);  // past the end: stop, silently
    EXPECT_EQ(sequencer->getCurrentFrame(), 0);
    EXPECT_EQ(runningTimers(), 0u);
    EXPECT_EQ(finishedOnTick, -1);
}

TEST_F(SequencerRun, RemovingKeepsTheEndAndNeverSearchesPastTheList) {
    auto sequencer = makeSequencer();
    auto a = animator(1), b = animator(5), c = animator(5);
    sequencer->add(a, 1);
    sequencer->add(b, 2);
    sequencer->add(c, 3);  // ends at frame 8
    sequencer->start();
    runToTick(3, sequencer->interval);
    EXPECT_EQ(sequencer->getCurrentIndex(), 2);
    // `a` has one frame and finished with its second call on tick 2, which leaves `b` and `c`
    // active.
    EXPECT_EQ(sequencer->getCurrentCount(), 2);

    sequencer->remove(std::make_shared<Animator>());  // not on the timeline
    sequencer->remove(nullptr);
    EXPECT_EQ(sequencer->getCount(), 3);
    sequencer->remove(c);
    sequencer->remove(b);  // the search index now lies past the list
    runToTick(20, sequencer->interval);
    // Active animators run on; the end frame stays where the last one put it.
    EXPECT_EQ(advancedOn[b.get()], range(2, 7));
    EXPECT_EQ(advancedOn[c.get()], range(3, 8));
    // The end is still 3 + 5 = 8, set by `c`, although `c` is no longer on the timeline.
    EXPECT_EQ(finishedOnTick, 8);
}

TEST_F(SequencerRun, AnAnimatorPlacedTwiceIsActiveOnce) {
    auto sequencer = makeSequencer();
    auto twice = animator(2);
    sequencer->add(twice, 2);
    sequencer->add(twice, 4);
    EXPECT_EQ(sequencer->getCount(), 2);
    sequencer->start();
    runToTick(20, sequencer->interval);
    // The later start frame holds for both entries, so nothing moves on ticks 2 and 3. Three calls
    // on three ticks finish the two frames, which shows one advance per tick.
    EXPECT_EQ(advancedOn[twice.get()], range(4, 6));
    EXPECT_EQ(finishedOnTick, 6);
}

TEST_F(SequencerRun, AnEmptyTimelineWarnsOncePerRunAndNeverEnds) {
    platform::ScopedConsoleCapture capture;
    auto sequencer = makeSequencer();
    sequencer->add(nullptr, 3);
    auto item = animator(3);
    sequencer->add(item, 1);
    sequencer->start();
    runToTick(2, sequencer->interval);
    // Unlike remove(), this also drops the active animators: `item` gets no third call.
    sequencer->removeAll();
    runToTick(60, sequencer->interval);
    platform::RunLoop::main().drain();
    // The first line comes from adding the null pointer, the second from the ticks on the emptied
    // timeline, which warn once and not on every tick.
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"FEHLER: Das Animator Objekt ist ungültig.",
                                                         "WARNUNG: Es sind keine Animator Objekte definiert."}));
    EXPECT_EQ(advancedOn[item.get()].size(), 2u);
    EXPECT_EQ(finishedCount, 0);
    // An empty timeline keeps its timer and goes on waiting; stop() is needed to end it.
    EXPECT_EQ(runningTimers(), 1u);
    sequencer->stop();
    EXPECT_EQ(runningTimers(), 0u);
}

TEST_F(SequencerRun, StartFramesAtTheEdgeOfTheRangeEndThere) {
    constexpr std::int64_t last = std::numeric_limits<std::int64_t>::max();
    auto sequencer = makeSequencer();
    // The sum of this start frame and 10 frames does not fit into 64 bits, so the end has to stay
    // at the largest value. If it wrapped to a negative number, the seek below would lie past the
    // end and leave the current frame at 0.
    sequencer->add(animator(10), last);
    // This one ends far below zero and must not pull the end of the timeline down.
    sequencer->add(animator(10), std::numeric_limits<std::int64_t>::min());
    sequencer->seek(last);  // within the timeline: it ends at the last frame, not before frame 0
    EXPECT_EQ(sequencer->getCurrentFrame(), last);
}
