/*
 * Checks AnimatorStack, which advances all its members on the same tick and drops each one when it
 * finishes. The tests count advances, removals and ends through the stack's callbacks, either on
 * the manual clock or by calling animate() directly on a stack without a timer. Once there is
 * nothing left to advance, the next tick reports the end and empties the stack.
 */
#include "shared/Common/Animators/AnimatorStack.h"

#include "tests/shared/animators/ManualClockFixture.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

class AnimatorStackRun : public ManualClockTest {
protected:
    // The value rises from 0 to 1 in equal steps, so after k of N ticks it stands at k / N.
    static std::shared_ptr<Animator> member(std::int64_t frames) {
        return std::make_shared<Animator>(0.0f, 1.0f, frames);
    }
};

} // namespace

TEST_F(AnimatorStackRun, MembersFinishIndependentlyAndTheStackEndsOneTickLater) {
    auto stack = track(std::make_shared<AnimatorStack>());
    const float interval = stack->interval;
    const std::vector<std::int64_t> frames{3, 1, 5};
    std::vector<std::shared_ptr<Animator>> members;
    for (auto count : frames) {
        members.push_back(member(count));
        stack->add(members.back());
    }
    stack->add(nullptr);
    // The null pointer was not taken in.
    EXPECT_EQ(stack->getCount(), 3);

    std::map<Animator*, int> advanced;
    std::map<Animator*, std::int64_t> removedOnTick;
    std::int64_t finishedOnTick = -1;
    stack->onAnimation = [&](AnimatorStack&, const std::shared_ptr<Animator>& item) { ++advanced[item.get()]; };
    stack->onRemovedItem = [&](AnimatorStack& reporter, const std::shared_ptr<Animator>& item) {
        EXPECT_TRUE(item->isFinished());
        // The member has already left the stack when this is called. At the first removal the map
        // is still empty, which gives 3 - 0 - 1 = 2; the entry is therefore written only after the
        // check.
        EXPECT_EQ(reporter.getCount(), static_cast<std::int64_t>(3 - removedOnTick.size() - 1));
        removedOnTick[item.get()] = currentTick(interval);
    };
    stack->onFinished = [&](AnimatorStack&) { finishedOnTick = currentTick(interval); };
    stack->start();
    EXPECT_EQ(runningTimers(), 1u);  // the members' own timers stay unused
    runToTick(20, interval);

    // A member of N frames is advanced on N + 1 ticks and leaves on the last.
    for (std::size_t index = 0; index < members.size(); ++index) {
        EXPECT_EQ(advanced[members[index].get()], frames[index] + 1) << index;
        EXPECT_EQ(removedOnTick[members[index].get()], frames[index] + 1) << index;
        EXPECT_EQ(members[index]->getValue(), 1.0f);
    }
    // The member with five frames leaves on tick 6, and tick 7 finds the stack empty and ends it.
    EXPECT_EQ(finishedOnTick, 7);
    EXPECT_EQ(stack->getCount(), 0);
    EXPECT_EQ(runningTimers(), 0u);
}

TEST_F(AnimatorStackRun, NothingToAdvanceEndsOnTheFirstTick) {
    struct Case {
        const char* name;
        std::vector<std::shared_ptr<Animator>> members;
    };
    auto finishedMember = member(2);
    finishedMember->stop();
    // An animator that was stopped and one built without arguments both count as finished, so
    // neither is advanced or reported as removed.
    const std::vector<Case> cases{{"empty", {}}, {"only finished members", {finishedMember, std::make_shared<Animator>()}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clock->setNow(0.0);
        auto stack = track(std::make_shared<AnimatorStack>());
        for (const auto& item : c.members)
            stack->add(item);
        int callbacks = 0;
        std::int64_t finishedOnTick = -1;
        stack->onAnimation = [&](AnimatorStack&, const std::shared_ptr<Animator>&) { ++callbacks; };
        stack->onRemovedItem = [&](AnimatorStack&, const std::shared_ptr<Animator>&) { ++callbacks; };
        stack->onFinished = [&](AnimatorStack& reporter) {
            // Finished members are still in the stack when the end is reported; the count is 0
            // only afterwards.
            EXPECT_EQ(reporter.getCount(), static_cast<std::int64_t>(c.members.size()));
            finishedOnTick = currentTick(stack->interval);
        };
        stack->start();
        runToTick(5, stack->interval);
        EXPECT_EQ(finishedOnTick, 1);
        EXPECT_EQ(callbacks, 0);
        EXPECT_EQ(stack->getCount(), 0);
        EXPECT_EQ(runningTimers(), 0u);
    }
}

TEST_F(AnimatorStackRun, AMemberAddedTwiceMovesTwicePerTickAndLeavesOnce) {
    // No timer is started here, so each call of animate() below stands for one tick.
    AnimatorStack stack;
    auto twice = member(4);
    stack.add(twice);
    stack.add(twice);
    int removed = 0;
    int finished = 0;
    stack.onRemovedItem = [&](AnimatorStack&, const std::shared_ptr<Animator>&) { ++removed; };
    stack.onFinished = [&](AnimatorStack&) { ++finished; };
    stack.animate();
    stack.animate();
    EXPECT_FALSE(twice->isFinished());
    // Four frames need five calls. The first two ticks gave four of them, two per tick.
    stack.animate();  // the fifth call of its animate() ends it
    EXPECT_TRUE(twice->isFinished());
    EXPECT_EQ(removed, 1);
    // One of the two entries is gone. The other holds a finished animator, which leaves nothing to
    // advance, so the next tick ends the stack.
    EXPECT_EQ(stack.getCount(), 1);
    EXPECT_EQ(finished, 0);
    stack.animate();
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(stack.getCount(), 0);
}

TEST_F(AnimatorStackRun, MembersAddedDuringATickWaitForTheNextAndStopIsSilent) {
    AnimatorStack stack;
    auto first = member(5);
    auto late = member(5);
    stack.add(first);
    std::vector<Animator*> visited;
    stack.onAnimation = [&](AnimatorStack& reporter, const std::shared_ptr<Animator>& item) {
        visited.push_back(item.get());
        // Adds a member while the stack is going through its list; that must neither disturb the
        // tick nor take in `late` before the next one.
        if (visited.size() == 1)
            reporter.add(late);
    };
    // Counts calls of both callbacks below. It must stay 0, because stop() empties the stack
    // without reporting removals or an end.
    int silent = 0;
    stack.onFinished = [&](AnimatorStack&) { ++silent; };
    stack.onRemovedItem = [&](AnimatorStack&, const std::shared_ptr<Animator>&) { ++silent; };
    stack.animate();
    EXPECT_EQ(visited, std::vector<Animator*>{first.get()});
    stack.animate();
    EXPECT_EQ(visited, (std::vector<Animator*>{first.get(), first.get(), late.get()}));
    stack.stop();
    EXPECT_EQ(stack.getCount(), 0);
    EXPECT_EQ(silent, 0);
    EXPECT_FALSE(first->isFinished());  // members keep the state they reached
}

TEST_F(AnimatorStackRun, ASecondStartReplacesTheTimer) {
    auto stack = track(std::make_shared<AnimatorStack>());
    auto item = member(10);
    stack->add(item);
    stack->start();
    stack->start();
    EXPECT_EQ(runningTimers(), 1u);
    runToTick(4, stack->interval);
    // One timer gives four steps of 0.1. If the timer of the first start were still running, the
    // value would have moved further.
    EXPECT_FLOAT_EQ(item->getValue(), 0.4f);
    stack->stop();
    EXPECT_EQ(runningTimers(), 0u);
}
