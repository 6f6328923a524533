/*
 * Exercises the parameter tree through one small fixture that each test builds afresh, so
 * observers and values set in one test don't reach another. A value set on a parameter is either
 * refused or clamped, stored and then announced, first to the implementor's observer and then
 * upwards from the parameter through its enclosing groups to the root. Reading a value or its text
 * looks for a callback along that same path. The last tests cover lifetime: what observers may
 * own, and what happens when one is removed in the middle of a notification.
 */
#include "platform/audio/AUParameterTree.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr auto kReadWrite = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;

// Two groups, one nested: root { outer { a(0), inner { b(1) } }, second { c(2) } }.
struct SmallTree {
    std::shared_ptr<AUParameter> a = AUParameterTree::createParameter("a", "A", 0, 0, 1, kAudioUnitParameterUnit_Generic,
                                                                      std::nullopt, kReadWrite);
    // The range reaches below zero, so clamping at the lower end gives -1, which can't be mistaken
    // for a default of 0.
    std::shared_ptr<AUParameter> b = AUParameterTree::createParameter("b", "B", 1, -1, 127,
                                                                      kAudioUnitParameterUnit_Indexed, std::nullopt,
                                                                      kReadWrite);
    std::shared_ptr<AUParameter> c = AUParameterTree::createParameter("c", "C", 2, 0, 2, kAudioUnitParameterUnit_Boolean,
                                                                      std::string("dB"), kReadWrite);
    // Members initialise in declaration order, so each parameter or group must stand above the
    // group that lists it.
    std::shared_ptr<AUParameterGroup> inner = AUParameterTree::createGroup("inner", "Inner", {b});
    std::shared_ptr<AUParameterGroup> outer = AUParameterTree::createGroup("outer", "Outer", {a, inner});
    std::shared_ptr<AUParameterGroup> second = AUParameterTree::createGroup("second", "Second", {c});
    std::shared_ptr<AUParameterTree> tree = AUParameterTree::createTree({outer, second});
};

} // namespace

TEST(AUParameterTree, ShapeAndLookup) {
    SmallTree t;
    ASSERT_EQ(t.tree->children().size(), 2u);
    EXPECT_EQ(t.tree->children()[0], t.outer);
    std::vector<AUParameterAddress> addresses;
    for (auto& p : t.tree->allParameters())
        addresses.push_back(p->address());
    // Depth first, in child order: a level-by-level walk would give 0, 2, 1, because b lies one
    // level deeper than c.
    EXPECT_EQ(addresses, (std::vector<AUParameterAddress>{0, 1, 2}));
    EXPECT_EQ(t.outer->allParameters().size(), 2u);
    EXPECT_EQ(t.tree->parameterWithAddress(1), t.b);
    EXPECT_EQ(t.tree->parameterWithAddress(3), nullptr);
    // The path starts below the root, which adds no part of its own.
    EXPECT_EQ(t.b->keyPath(), "outer.inner.b");
    EXPECT_EQ(t.c->unitName(), "dB");
    EXPECT_EQ(t.c->flags(), 0xC0000000u);
    EXPECT_TRUE(t.inner->isGroup());
    EXPECT_FALSE(t.a->isGroup());
    EXPECT_EQ(t.b->parentNode(), t.inner.get());
}

TEST(AUParameter, RefusesNonFiniteAndClampsToItsRange) {
    SmallTree t;
    struct Case {
        float given;
        bool accepted;
        float stored;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // The rows run in order on one parameter. -5 is clamped to -1, and the three refused rows
    // after it must leave that -1 in place.
    const Case cases[] = {{64.5f, true, 64.5f},   {200.0f, true, 127.0f}, {-5.0f, true, -1.0f},
                          {NAN, false, -1.0f},    {inf, false, -1.0f},    {-inf, false, -1.0f}};
    int told = 0;
    t.tree->tokenByAddingParameterObserver([&](AUParameterAddress, AUValue) { ++told; });
    int expectedTold = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(t.b->setValue(c.given), c.accepted);
        EXPECT_EQ(t.b->value(), c.stored);
        // A clamped value counts as accepted and is announced; a refused one is not. The count is
        // compared right after each setValue, so observers must have run before it returns.
        expectedTold += c.accepted;
        EXPECT_EQ(told, expectedTold);
    }
}

TEST(AUParameter, ImplementorObserverFirstThenAddedObserversFromTheParameterUp) {
    SmallTree t;
    std::vector<std::string> calls;
    t.tree->setImplementorValueObserver([&](AUParameter& p, AUValue v) {
        calls.push_back("implementor " + p.identifier() + " " + std::to_string(int(v)));
    });
    t.tree->tokenByAddingParameterObserver([&](AUParameterAddress a, AUValue) { calls.push_back("tree " + std::to_string(a)); });
    t.outer->tokenByAddingParameterObserver([&](AUParameterAddress, AUValue) { calls.push_back("outer"); });
    auto own = t.b->tokenByAddingParameterObserver([&](AUParameterAddress, AUValue) { calls.push_back("own"); });
    // This group is not above b, so its observer must stay silent in all three lists below.
    t.second->tokenByAddingParameterObserver([&](AUParameterAddress, AUValue) { calls.push_back("second"); });

    t.b->setValue(5);
    // The observers were added in the order tree, outer, own; the calls come in the reverse order
    // because position in the tree decides, not time of registration.
    EXPECT_EQ(calls, (std::vector<std::string>{"implementor b 5", "own", "outer", "tree 1"}));

    calls.clear();
    t.b->setValue(6, own);  // the originator is not told of its own change
    EXPECT_EQ(calls, (std::vector<std::string>{"implementor b 6", "outer", "tree 1"}));

    calls.clear();
    t.b->removeParameterObserver(own);
    // Removing a token a second time must have no effect.
    t.b->removeParameterObserver(own);
    t.b->setValue(7);
    EXPECT_EQ(calls, (std::vector<std::string>{"implementor b 7", "outer", "tree 1"}));
}

TEST(AUParameter, ProviderAndTextCallbackComeFromTheNearestNode) {
    SmallTree t;
    float kernelValue = 0.25f;
    // The provider captures the variable by reference, so the later change to 0.75 shows up in
    // value() without any setValue.
    t.tree->setImplementorValueProvider([&](AUParameter&) { return kernelValue; });
    // For c this provider is nearer than the tree's and wins; a and b still reach the tree's.
    t.second->setImplementorValueProvider([](AUParameter&) { return 1.5f; });
    EXPECT_EQ(t.a->value(), 0.25f);
    kernelValue = 0.75f;
    EXPECT_EQ(t.b->value(), 0.75f);
    EXPECT_EQ(t.c->value(), 1.5f);

    EXPECT_EQ(t.a->stringFromValue(), "0.75");
    // The pointer is null when stringFromValue gets no argument. The callback then reads the
    // parameter, where c's provider gives 1.5, cut to 1 by the int conversion.
    t.tree->setImplementorStringFromValueCallback([](AUParameter& p, const AUValue* v) {
        return p.identifier() + "=" + std::to_string(int(v ? *v : p.value()));
    });
    // 9 lies above c's maximum of 2 and must reach the callback unclamped.
    const AUValue given = 9;
    EXPECT_EQ(t.c->stringFromValue(&given), "c=9");
    EXPECT_EQ(t.c->stringFromValue(), "c=1");
}

// An owner that keeps the tree and observes it through a weak reference goes away
// when its last holder lets go: the tree holds no path back to it.
TEST(AUParameterTree, ObserversThatHoldTheirOwnerWeaklyFormNoCycle) {
    struct Owner {
        SmallTree parameters;
        int changes = 0;
    };
    auto owner = std::make_shared<Owner>();
    std::weak_ptr<Owner> weak = owner;
    // Capturing the shared pointer here would close a ring from owner to tree to observer and
    // back, and the weak pointer would never expire.
    owner->parameters.tree->tokenByAddingParameterObserver([weak](AUParameterAddress, AUValue) {
        if (auto o = weak.lock())
            ++o->changes;
    });
    owner->parameters.tree->setImplementorValueObserver([weak](AUParameter&, AUValue) {});
    owner->parameters.a->setValue(1);
    EXPECT_EQ(owner->changes, 1);
    owner.reset();
    EXPECT_TRUE(weak.expired());
}

// An observer that removes another one during a change: the removed one is not
// called for that change any more (its holder may be gone once removal returns).
TEST(AUParameter, AnObserverRemovedDuringANotificationIsNotCalled) {
    SmallTree t;
    std::vector<std::string> calls;
    // Declared ahead of the first observer, which captures it by reference and reads it only
    // during setValue, once the real token has been assigned.
    AUParameterObserverToken later = nullptr;
    // Sits on b itself, so it runs before the tree's observer and removes that one while it is
    // still waiting its turn.
    t.b->tokenByAddingParameterObserver([&](AUParameterAddress, AUValue) {
        calls.push_back("first");
        t.tree->removeParameterObserver(later);
    });
    later = t.tree->tokenByAddingParameterObserver([&](AUParameterAddress, AUValue) { calls.push_back("later"); });
    t.b->setValue(3);
    EXPECT_EQ(calls, std::vector<std::string>{"first"});
}
