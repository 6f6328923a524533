/*
 * Checks how incoming MIDI control changes move a unit's parameters, and which messages must leave
 * them alone. A table of cases goes one by one through a helper that builds a fresh unit, applies
 * the case's assignments, renders one block holding the message and drains the main run loop. It
 * then compares the parameters with a snapshot taken just before the message, so an unwanted
 * change fails as surely as a missing one.
 */
#include "tests/extension/unit/UnitTestSupport.h"

#include <map>

using namespace unit_test;

namespace {

struct Case {
    const char* name;
    std::map<SInt32, AUValue> assignments;  // set before the message
    std::vector<UInt8> message;
    std::map<SInt32, AUValue> changed;      // every other parameter keeps its value
};

// Sends one MIDI message through a render call and lets the main thread map it.
void run(const Case& c) {
    SCOPED_TRACE(c.name);
    platform::ScopedConsoleCapture quiet;
    auto unit = Unit::create(Unit::kComponentDescription);
    ASSERT_TRUE(unit->allocateRenderResources());
    for (const auto& [address, value] : c.assignments)
        unit->setParameter(address, value);
    // Taken after the assignments, so that their own effect doesn't count as a change made by the
    // message.
    std::vector<AUValue> before;
    for (SInt32 address = 0; address < 29; ++address)
        before.push_back(unit->getParameter(address));

    StereoBuffers buffers(64);
    EventList events;
    events.midi(0, c.message);
    AudioUnitRenderActionFlags flags = 0;
    AudioTimeStamp time{};
    const auto block = unit->internalRenderBlock();
    ASSERT_EQ(block(&flags, &time, 64, 0, buffers.out(64), events.head(), &buffers.pull), noErr);
    // The mapping runs on the main run loop, so the values must not be read before this drain.
    platform::RunLoop::main().drain();

    // Only addresses 0 to 28 are compared; an entry in changed beyond them would go unchecked.
    for (SInt32 address = 0; address < 29; ++address) {
        const auto expected = c.changed.count(address) ? c.changed.at(address) : before[std::size_t(address)];
        EXPECT_FLOAT_EQ(unit->getParameter(address), expected) << "address " << address;
    }
    unit->deallocateRenderResources();
    platform::RunLoop::main().drain();
}

} // namespace

TEST(ControllerMapping, EachAssignmentDrivesItsParameterOverItsRange) {
    // A value maps to value / 127, so 64 gives about 0.504. An assignment of 30.7 must answer to
    // controller 30; rounded, it would wait for 31 and miss the message.
    const Case cases[] = {
        {"split LP by default, any channel", {}, {0xB5, 13, 127}, {{kFrequencySplitLP, 1.0f}}},
        {"mix by default", {}, {0xB0, 24, 64}, {{kChorusDryWet, 64.0f / 127.0f}}},
        {"mix at the top is the top of its range", {}, {0xBF, 24, 127}, {{kChorusDryWet, 1.0f}}},
        {"bottom", {}, {0xB0, 15, 0}, {{kChorusDepth, 0.0f}}},
        {"two assignments share a controller",
         {{kChorusDepthController, 30}, {kChorusCrossController, 30}},
         {0xB0, 30, 127},
         {{kChorusDepth, 1.0f}, {kChorusCross, 1.0f}}},
        {"fractions are cut toward zero (30.7)", {{kChorusDelayController, 30.7f}}, {0xB0, 30, 0}, {{kChorusDelay, 0.0f}}},
        {"fractions are cut toward zero (29.99)", {{kChorusDelayController, 29.99f}}, {0xB0, 29, 0}, {{kChorusDelay, 0.0f}}},
        {"no assignment holds the controller", {}, {0xB0, 0, 127}, {}},
        {"-1 means no controller", {{kChorusDryWetController, -1}}, {0xB0, 24, 127}, {}},
        {"reassigned", {{kFrequencySplitLPController, 50}}, {0xB0, 50, 0}, {{kFrequencySplitLP, 0.0f}}},
        {"the old controller no longer drives it", {{kFrequencySplitLPController, 50}}, {0xB0, 13, 127}, {}},
        {"note on", {}, {0x90, 13, 127}, {}},
        {"pitch bend", {}, {0xE0, 24, 127}, {}},
        {"program change", {}, {0xC0, 24, 0}, {}},
        {"channel pressure", {}, {0xD0, 24, 0}, {}},
        {"a control change without its value", {}, {0xB0, 24}, {}},
        {"a value byte with its top bit set is no MIDI data", {}, {0xB0, 13, 0xFF}, {}},
        {"a value byte of 0x80", {}, {0xB0, 24, 0x80}, {}},
        {"a controller byte with its top bit set", {{kChorusDepthController, 0}}, {0xB0, 0x80, 64}, {}},
    };
    // A failed ASSERT returns from run alone, so the remaining cases still run.
    for (const auto& c : cases)
        run(c);
}
