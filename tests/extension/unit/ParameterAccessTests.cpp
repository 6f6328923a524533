/*
 * Checks single-parameter writes and reads on a live unit at three places: the observers of its
 * parameter tree, the kernel behind its adapter, and the lines printed to the console. The fixture
 * registers one observer that appends address and value pairs to a shared vector. A test that
 * wants only the effects of its next step therefore settles the unit and clears that vector first.
 */
#include "tests/extension/unit/UnitTestSupport.h"

#include <cmath>

using namespace unit_test;

namespace {

struct ParameterAccess : UnitFixture {
    std::vector<std::pair<AUParameterAddress, AUValue>> heard;
    AUParameterObserverToken token = nullptr;

    void SetUp() override {
        UnitFixture::SetUp();
        token = unit->parameterTree()->tokenByAddingParameterObserver(
            [this](AUParameterAddress address, AUValue value) { heard.emplace_back(address, value); });
    }
    // The observer captures this fixture and its removal needs the unit, so it goes before the
    // base class tears down.
    void TearDown() override {
        unit->parameterTree()->removeParameterObserver(token);
        UnitFixture::TearDown();
    }
};

} // namespace

TEST_F(ParameterAccess, AnUnchangedValueReachesTheKernelOnceAndTellsNoObserver) {
    // 0.5 is the default mix, so this write changes nothing: one kernel write and an empty
    // `heard`. The next test writes 0.8, a change, and counts two.
    unit->setParameter(kChorusDryWet, 0.5f);
    EXPECT_TRUE(heard.empty());
    EXPECT_EQ(kernelWrites(kChorusDryWet), 1u);
}

TEST_F(ParameterAccess, ANewValueTellsObserversOnceAndReachesTheKernel) {
    unit->setParameter(kChorusDryWet, 0.8f);
    EXPECT_EQ(heard, (std::vector<std::pair<AUParameterAddress, AUValue>>{{kChorusDryWet, 0.8f}}));
    EXPECT_EQ(unit->getParameter(kChorusDryWet), 0.8f);
    EXPECT_EQ(unit->kernelAdapter()->getParameterEx(kChorusDryWet), 0.8f);
    EXPECT_EQ(kernelWrites(kChorusDryWet), 2u);
}

TEST_F(ParameterAccess, ValuesFromOutsideAreCheckedAndClamped) {
    const struct {
        const char* name;
        SInt32 address;
        AUValue value;
        AUValue stored;  // at the address, when it exists
        bool refused;
    } cases[] = {
        {"above the range", kChorusDryWet, 127.0f, 1.0f, false},
        {"below the range", kVolumeIn, -3.0f, 0.0f, false},
        {"controller to none", kChorusDepthController, -5.0f, -1.0f, false},
        {"not a number", kChorusDepth, NAN, 0.33f, true},
        {"infinite", kChorusDepth, INFINITY, 0.33f, true},
        {"beyond the tree", 29, 0.5f, 0.0f, true},
        {"negative", -1, 0.5f, 0.0f, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settle();
        heard.clear();
        unit->setParameter(c.address, c.value);
        const auto lines = drainedLines();
        if (c.refused) {
            EXPECT_TRUE(heard.empty());
            EXPECT_EQ(startingWith(lines, "unit received parameter").size(), 0u);
            EXPECT_EQ(startingWith(lines, kUnitName + "::setParameter() : ERROR: ").size(), 1u);
        }
        // Addresses 29 and -1 have no stored value to compare; for the refused NAN and INFINITY
        // the default 0.33 must still stand.
        if (c.address >= 0 && c.address < 29) {
            EXPECT_EQ(unit->kernelAdapter()->getParameterEx(c.address), c.stored);
        }
    }
}

TEST_F(ParameterAccess, GetParameterReadsTheKernelAndRefusesAddressesItLacks) {
    unit->kernelAdapter()->setParameterEx(kChorusDryWet, 0.25f);
    EXPECT_EQ(unit->getParameter(kChorusDryWet), 0.25f);
    EXPECT_EQ(unit->getParameter(40), 0.0f);
    EXPECT_EQ(unit->getParameter(-2), 0.0f);
    EXPECT_EQ(count(drainedLines(), kUnitName + "::getParameter() : ERROR: The parameter could not be found."), 2u);
}

TEST_F(ParameterAccess, UpdateParametersSendsEveryValueOnceInAddressOrderAndChangesNothing) {
    unit->setParameter(kFrequencySplitLP, 0.2f);
    settle();
    heard.clear();
    unit->updateParameters();
    EXPECT_TRUE(heard.empty());
    const auto sent = startingWith(console.lines(), "unit received parameter : ");
    ASSERT_EQ(sent.size(), 29u);
    // The fixed text before the number is 34 characters long. Address 7 compares 34 + 1 + 1 = 36
    // characters; the closing comma keeps address 1 from matching address 16.
    for (std::size_t address = 0; address < 29; ++address)
        EXPECT_EQ(sent[address].substr(0, 34 + std::to_string(address).size() + 1),
                  "unit received parameter : address:" + std::to_string(address) + ",");
    EXPECT_EQ(unit->getParameter(kFrequencySplitLP), 0.2f);
}
