/*
 * Checks the life of a hosted unit: create() attaches a node and reports in a fixed order, MIDI
 * from the unit is relayed to the delegate, and destroy(), a second create() or dropping the
 * object cuts the ties again. MIDI takes two ways in, midi() on an object and the free function
 * midi_static(), which goes to the object registered last. The relay cases run as on a render
 * thread and must not allocate. Several tests keep the unit alive past its host and then poke it,
 * to show that neither block nor observer still leads back. The last test sets a real thread
 * against objects being made and dropped.
 */
#include "shared/AudioUnits/AudioUnitBase.h"

#include "shared/AudioUnits/AudioUnitDiagnostics.h"
#include "tests/shared/audiounits/HostedUnitFixtures.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/ConsoleTexts.h"

#include "platform/foundation/RenderThread.h"
#include "platform/foundation/RunLoop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace hosted_unit_test;

namespace {

using ::testing::Contains;

// Printed both when an object has no delegate and when midi_static() finds no object at all.
const std::string kNoDelegate = "WARNING: No delegate defined for Audio Unit MIDI messages.";

struct Hosting : ::testing::Test {
    void SetUp() override { registerFakeUnits(); }
    // The test body's own objects are gone by now, but the delegate and the engine are not, so
    // work still queued for released objects runs here.
    void TearDown() override { platform::RunLoop::main().drain(); }

    // Hosts a unit and throws away what that printed, for tests that care only about what comes
    // after. Draining the run loop precedes the clearing, so output from queued work is discarded
    // too.
    std::shared_ptr<AudioUnitBase> hosted(const AudioComponentDescription& description, const std::string& name) {
        auto base = AudioUnitBase::make(engine);
        base->componentDescription = description;
        base->setDelegate(&delegate);
        base->create(name);
        platform::RunLoop::main().drain();
        console.clear();
        return base;
    }

    test_support::ConsoleTexts console;
    std::shared_ptr<AVAudioEngine> engine = std::make_shared<AVAudioEngine>();
    RecordingDelegate delegate;
};

} // namespace

TEST_F(Hosting, DefaultDescriptionHostsNoUnitAndSaysSoInOrder) {
    auto base = AudioUnitBase::make(engine);
    base->setDelegate(&delegate);
    // The default is the value-initialised description, which matches none of the registered
    // units.
    EXPECT_EQ(base->componentDescription, AudioComponentDescription{});
    base->create("Default");

    // A node is made, attached and reported to the delegate even though no unit stands behind it,
    // so code that holds avAudioUnit must still check audioUnit() for null.
    ASSERT_NE(base->avAudioUnit, nullptr);
    EXPECT_EQ(base->audioUnit(), nullptr);
    EXPECT_EQ(base->contextName, "Default");
    EXPECT_EQ(engine->attachedNodes(), std::vector<std::shared_ptr<AVAudioNode>>{base->avAudioUnit});
    // create() only attaches; connecting the node is left to others.
    EXPECT_TRUE(engine->connections().empty());
    EXPECT_EQ(delegate.created, std::vector<AudioUnitBase*>{base.get()});

    const auto texts = console.drainedTexts();
    const std::string frame = AudioUnitDiagnostics::frameLine("AudioUnitBase");
    ASSERT_GE(texts.size(), 4u);
    // The order of the steps shows in the console: the MIDI question, then the parameters, then
    // the diagnostics, which open and close with the same frame line.
    EXPECT_EQ(texts[0], "AudioUnitBase::isMIDIGenerator(): ERROR: The audio unit (Default) is nil.");
    EXPECT_EQ(texts[1], "AudioUnitBase::makeParameters(): ERROR: The audio unit (Default) is nil.");
    EXPECT_EQ(texts[2], frame);
    EXPECT_EQ(texts[3], " - node name: none");
    EXPECT_EQ(texts.back(), frame);

    // Without a unit there is nothing to ask.
    EXPECT_FALSE(base->isMIDIGenerator());
    EXPECT_FALSE(base->isMIDIReceiver());
    // Both queries answer false and say why, where a unit that merely lacks MIDI answers false in
    // silence.
    EXPECT_EQ(console.drainedTexts(),
              (std::vector<std::string>{"AudioUnitBase::isMIDIGenerator(): ERROR: The audio unit (Default) is nil.",
                                        "AudioUnitBase::isMIDIReceiver(): ERROR: The audio unit (Default) is nil."}));
}

TEST_F(Hosting, CreateWithoutEngineHostsNothing) {
    auto base = AudioUnitBase::make(engine);
    base->componentDescription = kFakeDescription;
    base->setDelegate(&delegate);
    // Only the object's own hold on the engine is dropped. The fixture keeps the engine, which
    // allows the check below that no node was attached.
    base->engine.reset();
    base->create("Fake");
    EXPECT_EQ(base->avAudioUnit, nullptr);
    // The engine is checked before anything is changed: no name, no node, no call to the delegate.
    EXPECT_TRUE(base->contextName.empty());
    EXPECT_TRUE(delegate.created.empty());
    EXPECT_TRUE(engine->attachedNodes().empty());
    EXPECT_EQ(console.drainedTexts(), std::vector<std::string>{"AudioUnitBase:create(): ERROR: Engine is nil."});
}

TEST_F(Hosting, CreateHostsTheRegisteredUnit) {
    auto base = AudioUnitBase::make(engine);
    base->componentDescription = kFakeDescription;
    base->setDelegate(&delegate);
    base->create("Fake");
    const auto unit = base->audioUnit();
    ASSERT_NE(unit, nullptr);
    EXPECT_EQ(unit->componentDescription(), kFakeDescription);
    EXPECT_EQ(unit->contextName(), "Fake");
    EXPECT_TRUE(bool(unit->MIDIOutputEventBlock()));
    EXPECT_EQ(engine->attachedNodes(), std::vector<std::shared_ptr<AVAudioNode>>{base->avAudioUnit});
    EXPECT_EQ(delegate.created, std::vector<AudioUnitBase*>{base.get()});

    const auto texts = console.drainedTexts();
    ASSERT_GE(texts.size(), 4u);
    // Asking for the MIDI output names prints them; finding some is what makes create() assign the
    // block.
    EXPECT_EQ(texts[0], " - 'Fake Out A'");
    EXPECT_EQ(texts[1], " - 'Fake Out B'");
    EXPECT_EQ(texts[2], "AudioUnitBase:create(): The audio unit reports MIDI output names. Assigning a handling block.");
    EXPECT_EQ(texts[3], "AudioUnitBase::makeParameters(): Retriving parameters from the audio unit (Fake): ");
    const auto frame = std::find(texts.begin(), texts.end(), AudioUnitDiagnostics::frameLine("AudioUnitBase"));
    ASSERT_NE(frame, texts.end());
    // The observer is connected at the very end of the parameter step, directly before the
    // diagnostics begin.
    EXPECT_EQ(*(frame - 1), "AudioUnitBase::makeParameters(): Connected parameters to the observer (Fake).");
    EXPECT_THAT(texts, Contains(" -- unit context name: 'Fake'"));
    // The diagnostics already see the block, so it was assigned before they ran.
    EXPECT_THAT(texts, Contains(" -- unit midi output event block: block"));
    EXPECT_EQ(texts.back(), *frame);

    // The block the unit now holds relays to the delegate with the hosting object.
    const std::uint8_t noteOn[] = {0x90, 60, 100};
    // The arguments are sample time 7, cable 1 and 3 bytes. The call goes through the unit, as the
    // unit itself would make it.
    EXPECT_EQ(unit->MIDIOutputEventBlock()(7, 1, 3, noteOn), noErr);
    EXPECT_EQ(delegate.midi, (std::vector<RecordingDelegate::MIDICall>{{base.get(), 7, 1, 3, noteOn}}));

    EXPECT_TRUE(base->isMIDIGenerator());
    EXPECT_TRUE(base->isMIDIReceiver());
    // The names appear once, though two questions were asked: only one of them lists the outputs.
    EXPECT_EQ(console.drainedTexts(), (std::vector<std::string>{" - 'Fake Out A'", " - 'Fake Out B'"}));
}

TEST_F(Hosting, UnitWithoutMIDIOutputsGetsNoBlock) {
    auto base = hosted(kQuietDescription, "Quiet");
    ASSERT_NE(base->audioUnit(), nullptr);
    // No output names, no block: this is the other branch of the choice create() makes.
    EXPECT_FALSE(bool(base->audioUnit()->MIDIOutputEventBlock()));
    EXPECT_FALSE(base->isMIDIGenerator());
    EXPECT_FALSE(base->isMIDIReceiver());
    EXPECT_TRUE(console.drainedTexts().empty());
}

TEST_F(Hosting, AudioNodeKeepsOnlyAudioUnitNodes) {
    struct PlainNode final : AVAudioNode {};
    auto base = hosted(kQuietDescription, "Quiet");
    // A second owner keeps the node alive while the base lets go of it.
    const auto node = base->avAudioUnit;
    base->setAudioNode(std::make_shared<PlainNode>());
    // A node of another kind clears the old one instead of being ignored, so a caller cannot count
    // on the previous unit staying.
    EXPECT_EQ(base->avAudioUnit, nullptr);
    base->setAudioNode(node);
    EXPECT_EQ(base->avAudioUnit, node);
    EXPECT_EQ(base->audioNode(), node);
}

// midi() and midi_static() as the hosted unit's render thread calls them.
TEST_F(Hosting, MIDIRelay) {
    enum class Entry { Member, Static };
    // The object made last is the registered one. SecondOfTwo checks that it receives and the
    // older one does not; FirstAfterSecondGone drops it and checks that the older one does not
    // step in.
    enum class Registered { One, NoDelegate, None, SecondOfTwo, FirstAfterSecondGone };
    // bytes and length are separate so that the length can disagree with the buffer. nullData is a
    // flag of its own because data() of an empty vector need not be null.
    struct Case {
        const char* name;
        Entry entry;
        Registered registered;
        std::vector<std::uint8_t> bytes;
        NSInteger length;
        bool nullData;
        bool delivered;
        bool warns;
    };
    // A null pointer or a length below 1 ends quietly, even where a missing delegate would warn.
    // After that the two ways differ: midi_static() drops a first byte of 0 itself, before it
    // looks for an object, while 0x40 gets past that and warns if there is none. With an object,
    // midi() stops 0x40 in silence, as the first row shows, and lets 0x90 and 0xB0 through.
    const Case cases[] = {
        {"data byte first", Entry::Member, Registered::One, {0x40, 1, 2}, 3, false, false, false},
        {"note on", Entry::Member, Registered::One, {0x90, 60, 100}, 3, false, true, false},
        {"note on without delegate", Entry::Member, Registered::NoDelegate, {0x90, 60, 100}, 3, false, false, true},
        {"length 0", Entry::Member, Registered::One, {0x90, 60, 100}, 0, false, false, false},
        {"negative length", Entry::Member, Registered::NoDelegate, {0x90}, -1, false, false, false},
        {"null bytes", Entry::Member, Registered::NoDelegate, {}, 3, true, false, false},
        {"static, first byte 0", Entry::Static, Registered::None, {0x00, 1, 2}, 3, false, false, false},
        {"static, note on", Entry::Static, Registered::One, {0x90, 60, 100}, 3, false, true, false},
        {"static, data byte reaches the object and stops", Entry::Static, Registered::One, {0x40}, 1, false,
         false, false},
        {"static, no object registered", Entry::Static, Registered::None, {0x40}, 1, false, false, true},
        {"static, length 0", Entry::Static, Registered::None, {0x90}, 0, false, false, false},
        {"static, null bytes", Entry::Static, Registered::None, {}, 3, true, false, false},
        {"static, second of two receives", Entry::Static, Registered::SecondOfTwo, {0xB0, 7, 1}, 3, false, true,
         false},
        {"static, registered object gone", Entry::Static, Registered::FirstAfterSecondGone, {0x90, 60, 100}, 3,
         false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each case and declared ahead of the objects that point to them, so they are
        // destroyed after them.
        RecordingDelegate first, second;
        std::shared_ptr<AudioUnitBase> registered, other;
        switch (c.registered) {
        case Registered::One:
        case Registered::NoDelegate:
            registered = AudioUnitBase::make(engine);
            break;
        case Registered::None:
            break;
        case Registered::SecondOfTwo:
        case Registered::FirstAfterSecondGone:
            other = AudioUnitBase::make(engine);
            registered = AudioUnitBase::make(engine);
            // The older object gets a delegate of its own, so that a message sent to the wrong
            // object is recorded and not lost.
            other->setDelegate(&first);
            break;
        }
        if (registered && c.registered != Registered::NoDelegate)
            registered->setDelegate(&second);
        // Taken before the object may be dropped; it serves only for comparing addresses and is
        // not dereferenced.
        AudioUnitBase* const target = registered.get();
        if (c.registered == Registered::FirstAfterSecondGone)
            registered.reset();

        // Makes room ahead of the measured stretch, so that recording a message does not count as
        // an allocation of the relay.
        second.midi.reserve(4);
        const std::uint8_t* data = c.nullData ? nullptr : c.bytes.data();
        std::size_t allocations = 0;
        {
            platform::RenderThreadScope renderThread;
            test_support::AllocationCounter counter;
            const OSStatus status = c.entry == Entry::Static ? midi_static(-5, 2, c.length, data)
                                    : (registered ? registered->midi(-5, 2, c.length, data) : noErr);
            // Read before the next check, whose own machinery may allocate. The status is noErr in
            // all cases, refused messages included, so a caller cannot learn from it whether
            // anything was delivered.
            allocations = counter.count();
            EXPECT_EQ(status, noErr);
        }
        // Holds for the warning cases too: reporting a missing delegate must not allocate on the
        // render thread either.
        EXPECT_EQ(allocations, 0u);
        if (c.delivered) {
            EXPECT_EQ(second.midi, (std::vector<RecordingDelegate::MIDICall>{{target, -5, 2, c.length, data}}));
        } else {
            EXPECT_TRUE(second.midi.empty());
        }
        EXPECT_TRUE(first.midi.empty());
        // A warning is printed exactly once per message, and the other cases print nothing at all.
        EXPECT_EQ(console.drainedTexts(), c.warns ? std::vector<std::string>{kNoDelegate} : std::vector<std::string>{});
    }
}

TEST_F(Hosting, BlockKeptByTheUnitOutlivesTheObjectHarmlessly) {
    auto base = hosted(kFakeDescription, "Fake");
    const auto unit = base->audioUnit();
    // A copy of the block, as a unit might hold on to one; clearing the unit's own block does not
    // reach it.
    const AUMIDIOutputEventBlock kept = unit->MIDIOutputEventBlock();
    std::weak_ptr<AudioUnitBase> watch = base;
    base.reset();
    EXPECT_TRUE(watch.expired()) << "the MIDI block must not own the object";
    // Dropping the object takes its block off the unit without a call to destroy().
    EXPECT_FALSE(bool(unit->MIDIOutputEventBlock()));
    const std::uint8_t noteOn[] = {0x90, 60, 100};
    EXPECT_EQ(kept(0, 0, 3, noteOn), noErr);
    EXPECT_TRUE(delegate.midi.empty());
    // The registration went with the object: midi_static has no one to reach.
    EXPECT_EQ(midi_static(0, 0, 3, noteOn), noErr);
    // One warning for two calls: it belongs to midi_static(). The kept block found its object gone
    // and returned noErr silently.
    EXPECT_EQ(console.drainedTexts(), std::vector<std::string>{kNoDelegate});
}

TEST_F(Hosting, DestroyDetachesAndLetsGoOfTheUnit) {
    {
        // Before create and twice after it: silent.
        auto idle = AudioUnitBase::make(engine);
        idle->destroy();
        idle->destroy();
        EXPECT_TRUE(console.drainedTexts().empty());
    }
    auto base = hosted(kFakeDescription, "Fake");
    const auto unit = base->audioUnit();
    // Held so that a parameter can be changed behind the object's back after destroy().
    const auto tree = unit->parameterTree();
    base->destroy();
    // The second call finds nothing left to release and stays silent; the engine is still there,
    // so there is nothing to complain of.
    base->destroy();
    EXPECT_EQ(base->avAudioUnit, nullptr);
    EXPECT_TRUE(engine->attachedNodes().empty());
    EXPECT_FALSE(bool(unit->MIDIOutputEventBlock()));

    // Set on the tree directly. An observer still connected would react to this change.
    tree->parameterWithAddress(2)->setValue(50.0f);
    EXPECT_TRUE(console.drainedTexts().empty());
    EXPECT_TRUE(delegate.parameters.empty());

    // Without an engine destroy() only says so.
    base->engine.reset();
    // The engine is looked at even when no unit is left, so this call prints where the two above
    // were silent.
    base->destroy();
    EXPECT_EQ(console.drainedTexts(), std::vector<std::string>{"AudioUnitBase::destroy(): ERROR: Engine is nil."});

    std::weak_ptr<AudioUnitBase> watch = base;
    base.reset();
    // Nothing handed to the unit or the engine may own the object; otherwise it would outlive its
    // last user here.
    EXPECT_TRUE(watch.expired());
}

TEST_F(Hosting, DroppedObjectLeavesNoObserverOrBlockBehind) {
    auto base = hosted(kFakeDescription, "Fake");
    const auto unit = base->audioUnit();
    std::weak_ptr<AudioUnitBase> watch = base;
    // Same expectations as after destroy(), but here the destructor alone has to do the work.
    base.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(bool(unit->MIDIOutputEventBlock()));
    unit->parameterTree()->parameterWithAddress(0)->setValue(1.0f);
    EXPECT_TRUE(console.drainedTexts().empty()) << "no observer may be left to print";
    EXPECT_TRUE(delegate.parameters.empty());
}

TEST_F(Hosting, SecondCreateReleasesTheFirstUnit) {
    auto base = hosted(kFakeDescription, "First");
    const auto first = base->audioUnit();
    // No destroy() in between: create() itself must cut the first unit off before it takes on the
    // second.
    base->create("Second");
    platform::RunLoop::main().drain();
    const auto second = base->audioUnit();
    ASSERT_NE(second, first);
    EXPECT_EQ(base->contextName, "Second");
    EXPECT_FALSE(bool(first->MIDIOutputEventBlock()));
    EXPECT_TRUE(bool(second->MIDIOutputEventBlock()));
    // The first node stays attached to the engine. Only its block and observer are gone, unlike
    // after destroy(), which leaves no attached node.
    EXPECT_EQ(engine->attachedNodes().size(), 2u);

    first->parameterTree()->parameterWithAddress(0)->setValue(1.0f);
    second->parameterTree()->parameterWithAddress(0)->setValue(1.5f);
    platform::RunLoop::main().drain();
    // The 1.0 set on the first unit reaches no one; only the second unit's 1.5 arrives, under the
    // same hosting object.
    EXPECT_EQ(delegate.parameters, (std::vector<RecordingDelegate::ParameterCall>{{base.get(), 0, 1.5f}}));
}

// Run under the tsan preset: a render thread relays through midi_static while
// objects are made and dropped on this one.
TEST_F(Hosting, StaticRelayWhileObjectsComeAndGo) {
    // Called from the render thread while the main thread goes on, so all it touches is an atomic
    // counter. Relaxed order is enough, since the count guards no other data.
    struct CountingDelegate final : AudioUnitBaseDelegate {
        void onAudioUnitCreated(AudioUnitBase&) override {}
        void onMIDIOutput(AudioUnitBase&, AUEventSampleTime, std::uint8_t, NSInteger length,
                          const std::uint8_t* data) override {
            if (length == 3 && data[0] == 0x90)
                received.fetch_add(1, std::memory_order_relaxed);
        }
        void onParameterChanged(AudioUnitBase&, AUParameterAddress, AUValue) override {}
        std::atomic<int> received{0};
    } counting;
    std::atomic<bool> running{true};
    std::thread render([&running] {
        platform::RenderThreadScope scope;
        const std::uint8_t noteOn[] = {0x90, 60, 100};
        // Pairs with the release store below. Until then the thread keeps calling, whether or not
        // an object is registered at the moment.
        while (running.load(std::memory_order_acquire))
            midi_static(0, 0, 3, noteOn);
    });
    // Each object dies at the end of its round. Even rounds clear the delegate first and odd ones
    // go with it still set, so both ways of letting go run against the relay.
    for (int i = 0; i < 2000; ++i) {
        auto base = AudioUnitBase::make(engine);
        base->setDelegate(&counting);
        if (i % 2 == 0)
            base->setDelegate(nullptr);
    }
    // The loop may end before the thread has relayed a single message. This object stays
    // registered until one arrives, so the final count does not depend on timing.
    auto last = AudioUnitBase::make(engine);
    last->setDelegate(&counting);
    while (counting.received.load(std::memory_order_relaxed) == 0)
        std::this_thread::yield();
    running.store(false, std::memory_order_release);
    // The thread refers to running and may be inside the delegate, so it must have ended before
    // the last object and these locals go.
    render.join();
    last.reset();
    EXPECT_GT(counting.received.load(), 0);
    platform::RunLoop::main().drain();
}
