/*
 * Checks the audio unit from the host's side: how it is made, what it answers about itself, and
 * how allocation ties together the unit, the limiter it wraps and the kernel adapter. Settings
 * made on the unit are followed to those two inner parts, and a refused allocation must leave the
 * unit without resources. Much of the behaviour is pinned through console lines, often compared as
 * exact ordered lists, so one more read of a printing property can fail a test. The construction
 * tests capture the console themselves; the others work on the fixture's `unit`.
 */
#include "tests/extension/unit/UnitTestSupport.h"

#include "platform/audio/AudioComponent.h"
#include "platform/audio/PeakLimiterUnit.h"

using namespace unit_test;

TEST(AudioUnitConstruction, PrintsItsNameAndCodesBeforeAnythingElse) {
    test_support::StandardFoldersInTemporaryFolder folders;
    // Has to be in place before the unit is made, since the first lines are printed during
    // construction.
    platform::ScopedConsoleCapture console;
    auto unit = Unit::create(Unit::kComponentDescription, kAudioComponentInstantiation_LoadOutOfProcess);
    ASSERT_NE(unit, nullptr);
    const auto lines = console.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], kUnitName + "::init()");
    EXPECT_EQ(lines[1], "BRML : kQZf");
    EXPECT_EQ(unit->componentDescription(), Unit::kComponentDescription);
    EXPECT_TRUE(unit->monitor->autoClear);
    EXPECT_EQ(unit->getMonitorEvents(), nullptr);
    EXPECT_FALSE(unit->renderResourcesAllocated());
    EXPECT_EQ(unit->maximumFramesToRender(), 4096u);
    EXPECT_EQ(unit->wrapped()->maximumFramesToRender(), 4096u);
    // The limiter stage exists, carries its start values and has printed its diagnostics.
    ASSERT_NE(unit->wrapped(), nullptr);
    // 0.012 is only the start value. A successful allocation replaces it, so an attack time still
    // at 0.012 later on shows that the limiter's running values were not applied.
    EXPECT_EQ(unit->effect()->attackTime(), 0.012);
    EXPECT_EQ(count(lines, "System Peak Limiter AudioUnit created and initialized."), 1u);
    EXPECT_EQ(count(lines, "DETACHING EFFECT .."), 1u);
    // Runs what construction may have left on the main run loop while the capture is still alive,
    // so that it does not run in a later test.
    platform::RunLoop::main().drain();
}

TEST(AudioUnitConstruction, TheBaseInitialisersErrorReachesTheCaller) {
    platform::ScopedConsoleCapture console;
    NSError error;
    // A default description is not accepted; the caller sees that as a null unit together with an
    // error code in the OSStatus domain.
    auto unit = Unit::create(AudioComponentDescription{}, 0, &error);
    EXPECT_EQ(unit, nullptr);
    EXPECT_EQ(error.code(), kAudio_ParamError);
    EXPECT_EQ(error.domain(), NSOSStatusErrorDomain);
    platform::RunLoop::main().drain();
}

TEST(AudioUnitConstruction, TheRegistryMakesTheUnitFromItsDescription) {
    platform::ScopedConsoleCapture console;
    AudioComponent component = AudioComponentFindNext(nullptr, &Unit::kComponentDescription);
    ASSERT_NE(component, nullptr);
    // The component name carries the maker before the colon, while the unit's own name is just the
    // part after it.
    EXPECT_EQ(AudioComponentCopyName(component), "BRML: KOV QZ Flanger Extension");
    NSError error;
    auto unit = AUAudioUnit::instantiate(Unit::kComponentDescription, 0, &error);
    // `instantiate` returns the base type, so the cast is what proves that the registry made this
    // class and not another unit.
    ASSERT_NE(std::dynamic_pointer_cast<Unit>(unit), nullptr) << error.description();
    EXPECT_EQ(unit->audioUnitName(), "KOV QZ Flanger Extension");
    platform::RunLoop::main().drain();
}

using AudioUnitCapabilities = UnitFixture;

// The getters print as they answer, so the expected list at the end follows the order of the calls
// above it. `outputBusses` is read twice on the unit and appears twice; the reads on the wrapped
// limiter add no line of the unit's.
TEST_F(AudioUnitCapabilities, AnswerWithTheirValuesAndALineOnEveryRead) {
    EXPECT_EQ(unit->channelCapabilities(), (std::vector<NSInteger>{2, 2}));
    EXPECT_EQ(unit->latency(), 0.0);
    EXPECT_EQ(unit->tailTime(), 4.0);
    EXPECT_TRUE(unit->canProcessInPlace());
    EXPECT_TRUE(unit->canPerformInput());
    EXPECT_TRUE(unit->canPerformOutput());
    EXPECT_TRUE(unit->isMusicDeviceOrEffect());
    EXPECT_EQ(unit->virtualMIDICableCount(), 1);
    EXPECT_EQ(unit->MIDIOutputNames(), std::vector<std::string>{"KOV QZ Flanger MIDI Out"});
    EXPECT_TRUE(unit->supportsUserPresets());
    EXPECT_EQ(unit->outputBusses()->count(), 1u);
    EXPECT_EQ(unit->outputBusses().get(), unit->wrapped()->outputBusses().get());
    EXPECT_EQ(unit->inputBusses().get(), unit->wrapped()->inputBusses().get());
    EXPECT_EQ(drainedLines(), (std::vector<std::string>{
                                  kUnitName + "::channelCapabilities() [2, 2]",
                                  kUnitName + "::latency: 0.0",
                                  kUnitName + "::tailTime: 4.0",
                                  kUnitName + "::canProcessInPlace() true",
                                  kUnitName + "::canPerformInput: true",
                                  kUnitName + "::canPerformOutput: true",
                                  kUnitName + "::isMusicDeviceOrEffect: true",
                                  kUnitName + "::virtualMIDICableCount: 1",
                                  kUnitName + "::midiOutputNames: [\"KOV QZ Flanger MIDI Out\"]",
                                  kUnitName + "::supportsUserPresets: true",
                                  kUnitName + "::outputBusses: 1",
                                  kUnitName + "::outputBusses: 1",
                                  kUnitName + "::inputBusses: 1",
                              }));
}

TEST_F(AudioUnitCapabilities, OverviewIsTheMixWhateverTheCount) {
    // The count does not matter: even a request for no parameters, or for ten, gets the one
    // address.
    for (NSInteger count : {0, 1, 10})
        EXPECT_EQ(unit->parametersForOverview(count), std::vector<AUParameterAddress>{kChorusDryWet});
}

TEST_F(AudioUnitCapabilities, OnlyViewsTallerThan270Fit) {
    const struct {
        std::vector<double> heights;
        NSIndexSet expected;
    } cases[] = {
        {{270.0, 270.5, 400.0}, {1, 2}},
        {{}, {}},
        {{100.0, 270.0}, {}},
        {{800.0, 200.0, 271.0}, {0, 2}},
    };
    for (const auto& c : cases) {
        std::vector<AUAudioUnitViewConfiguration> configurations;
        for (double height : c.heights)
            configurations.push_back({1024.0, height, false});
        EXPECT_EQ(unit->supportedViewConfigurations(configurations), c.expected);
    }
}

using AudioUnitResources = UnitFixture;

TEST_F(AudioUnitResources, AllocationWithoutHostBlocksWarnsForEachMissingOneAndSucceeds) {
    NSError error;
    ASSERT_TRUE(unit->allocateRenderResources(&error)) << error.description();
    EXPECT_TRUE(unit->renderResourcesAllocated());
    const auto lines = drainedLines();
    const auto own = startingWith(lines, kUnitName);
    // Repeated lines are repeated property reads made during allocation. The list is exact, so
    // adding or removing such a read in the unit means changing it here as well.
    const std::vector<std::string> expected = {
        kUnitName + "::allocateRenderResources()",
        kUnitName + "::outputBusses: 1",
        kUnitName + "::outputBusses: 1",
        kUnitName + ": WARNING: The property 'musicalContextBlock' is NOT defined.",
        kUnitName + ": WARNING: The property 'transportStateBlock' is NOT defined.",
        // The unit schedules MIDI for itself: the platform always provides that block.
        kUnitName + ": The property 'scheduleMIDIEventBlock' is defined.",
        kUnitName + "::midiOutputEventBlock (get) ",
        kUnitName + "::midiOutputEventBlock (get) ",
        kUnitName + ": WARNING: The property 'midiOutputEventBlock' is NOT defined.",
        kUnitName + ": Native wrapped unit input samplerate (prior): 48000.0.",
        kUnitName + ": Native wrapped unit output samplerate (prior): 48000.0.",
        kUnitName + "::outputBusses: 1",
        kUnitName + "::outputBusses: 1",
        kUnitName + ": New wrapped unit input samplerate: 48000.0.",
        kUnitName + ": New wrapped unit output samplerate: 48000.0.",
    };
    EXPECT_EQ(own, expected);
    // Every parameter was applied again, in address order.
    const auto applied = startingWith(lines, "unit received parameter : ");
    ASSERT_EQ(applied.size(), 29u);
    // The first 44 characters end right after the digit before the decimal point, so the fraction
    // is left open; the last line is compared in full.
    EXPECT_EQ(applied.front().substr(0, 44), "unit received parameter : address:0, value:0");
    EXPECT_EQ(applied.back(), "unit received parameter : address:28, value:24.000000");
    // The limiter runs with its fixed values, clamped to its ranges.
    EXPECT_EQ(unit->effect()->attackTime(), 0.03);
    EXPECT_EQ(unit->effect()->decayTime(), 0.06);
    EXPECT_EQ(unit->effect()->preGain(), -0.01);
    EXPECT_TRUE(unit->wrapped()->renderResourcesAllocated());

    // Releasing the unit has to release all three holders: the unit itself, the limiter and the
    // kernel adapter.
    unit->deallocateRenderResources();
    EXPECT_FALSE(unit->renderResourcesAllocated());
    EXPECT_FALSE(unit->wrapped()->renderResourcesAllocated());
    EXPECT_FALSE(unit->kernelAdapter()->renderResourcesAllocated());
}

TEST_F(AudioUnitResources, HostBlocksReachTheAdapter) {
    unit->setMusicalContextBlock([](double*, double*, NSInteger*, double*, NSInteger*, double*) { return true; });
    unit->setTransportStateBlock([](AUHostTransportStateFlags*, double*, double*, double*) { return true; });
    unit->setMIDIOutputEventBlock([](AUEventSampleTime, std::uint8_t, NSInteger, const std::uint8_t*) { return noErr; });
    settle();
    ASSERT_TRUE(unit->allocateRenderResources());
    // This prefix leaves out the lines that go on with a warning, so a block that did not arrive
    // would be missing from the list and fail the comparison.
    const auto own = startingWith(drainedLines(), kUnitName + ": The property");
    EXPECT_EQ(own, (std::vector<std::string>{kUnitName + ": The property 'musicalContextBlock' is defined.",
                                             kUnitName + ": The property 'transportStateBlock' is defined.",
                                             kUnitName + ": The property 'scheduleMIDIEventBlock' is defined.",
                                             kUnitName + ": The property 'midiOutputEventBlock' is defined."}));
    const auto& adapter = *unit->kernelAdapter();
    EXPECT_TRUE(adapter.musicalContextBlock() && adapter.transportStateBlock() && adapter.scheduleMIDIEventBlock() &&
                adapter.outputEventBlock());

    unit->deallocateRenderResources();
    // Clearing the block reaches the adapter at once, with no further allocation.
    unit->setMIDIOutputEventBlock(nullptr);
    EXPECT_FALSE(unit->MIDIOutputEventBlock());
    EXPECT_FALSE(unit->kernelAdapter()->outputEventBlock());
}

TEST_F(AudioUnitResources, TheKernelRunsAtTheHostsRate) {
    // Both buses are changed because an input rate that differs from the output's is refused.
    ASSERT_TRUE(unit->inputBusses()->objectAtIndexedSubscript(0)->setFormat(AVAudioFormat::standardFormat(44100.0, 2)));
    ASSERT_TRUE(unit->outputBusses()->objectAtIndexedSubscript(0)->setFormat(AVAudioFormat::standardFormat(44100.0, 2)));
    ASSERT_TRUE(unit->allocateRenderResources());
    EXPECT_EQ(unit->kernelAdapter()->getSamplerate(), 44100.0f);
    EXPECT_EQ(unit->inputBusses()->objectAtIndexedSubscript(0)->format()->sampleRate(), 44100.0);
    EXPECT_EQ(unit->getSamplerate(), 44100.0);
    unit->deallocateRenderResources();
}

TEST_F(AudioUnitResources, AFormatThatIsNotStereoIsRefused) {
    // Only the output is made mono. Whether the refusal comes before the limiter's allocation or
    // undoes it, neither stage may hold resources afterwards.
    ASSERT_TRUE(unit->outputBusses()->objectAtIndexedSubscript(0)->setFormat(AVAudioFormat::standardFormat(48000.0, 1)));
    NSError error;
    EXPECT_FALSE(unit->allocateRenderResources(&error));
    EXPECT_EQ(error.code(), kAudioUnitErr_FormatNotSupported);
    EXPECT_FALSE(unit->renderResourcesAllocated());
    EXPECT_FALSE(unit->wrapped()->renderResourcesAllocated());
}

// The host's audio is never read at another rate or channel count than it has.
TEST_F(AudioUnitResources, AnInputFormatTheUnitCannotTakeIsRefusedSayingWhy) {
    // The output bus is left alone throughout, at 48000 Hz, so each row varies the input only. At
    // 96000 Hz mono both rate and channel count are wrong, and the channel count is the reason
    // given.
    const struct {
        double rate;
        AVAudioChannelCount channels;
        const char* why;  // null: taken
    } cases[] = {
        {48000.0, 1, "the unit takes stereo"},
        {44100.0, 2, "at the output's rate of 48000.0 Hz"},
        {96000.0, 1, "the unit takes stereo"},
        {48000.0, 2, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
        auto input = unit->inputBusses()->objectAtIndexedSubscript(0);
        ASSERT_TRUE(input->setFormat(AVAudioFormat::standardFormat(c.rate, c.channels)));
        settle();
        NSError error;
        EXPECT_EQ(unit->allocateRenderResources(&error), c.why == nullptr);
        EXPECT_EQ(input->format()->sampleRate(), c.rate) << "the host's format stays";
        EXPECT_EQ(input->format()->channelCount(), c.channels);
        if (c.why) {
            EXPECT_EQ(error.code(), kAudioUnitErr_FormatNotSupported);
            EXPECT_NE(error.localizedDescription().find(c.why), std::string::npos) << error.localizedDescription();
            // The host's error and the console carry the same text, printed once per refused
            // attempt.
            EXPECT_EQ(count(drainedLines(), kUnitName + ": ERROR: " + error.localizedDescription()), 1u);
            EXPECT_FALSE(unit->renderResourcesAllocated());
            EXPECT_FALSE(unit->wrapped()->renderResourcesAllocated());
        } else {
            unit->deallocateRenderResources();
        }
    }
}

TEST_F(AudioUnitResources, TheLimitersAllocationErrorReachesTheHostAndItsValuesStay) {
    // The limiter refuses more frames than it can hold.
    unit->setMaximumFramesToRender(PeakLimiterUnit::kMaximumFramesLimit + 1);
    NSError error;
    EXPECT_FALSE(unit->allocateRenderResources(&error));
    EXPECT_EQ(error.code(), kAudioUnitErr_TooManyFramesToProcess);
    // A successful allocation would have moved this to 0.03; a refused one must not leave the new
    // limiter values behind.
    EXPECT_EQ(unit->effect()->attackTime(), 0.012);
    EXPECT_FALSE(unit->renderResourcesAllocated());
}

TEST_F(AudioUnitResources, SettersForwardAndPrint) {
    // One call has to set the maximum in three places, because the unit, the adapter and the
    // limiter each report their own.
    unit->setMaximumFramesToRender(1024);
    EXPECT_EQ(unit->maximumFramesToRender(), 1024u);
    EXPECT_EQ(unit->kernelAdapter()->maximumFramesToRender(), 1024u);
    EXPECT_EQ(unit->wrapped()->maximumFramesToRender(), 1024u);

    unit->setShouldBypassEffect(true);
    EXPECT_TRUE(unit->shouldBypassEffect());
    EXPECT_TRUE(unit->kernelAdapter()->shouldBypassEffect());
    unit->setShouldBypassEffect(false);
    EXPECT_FALSE(unit->kernelAdapter()->shouldBypassEffect());

    const auto tree = unit->parameterTree();
    // The setter only prints its line: the tree read before stays in use and the new, empty one is
    // not taken.
    unit->setParameterTree(AUParameterTree::createTree({}));
    EXPECT_EQ(unit->parameterTree(), tree);

    // Just the setters show up here. The getters used in between print nothing, in contrast to the
    // capability getters.
    EXPECT_EQ(drainedLines(), (std::vector<std::string>{kUnitName + "::maximumFramesToRender (did set): 1024",
                                                        kUnitName + "::shouldBypassEffect (did set)",
                                                        kUnitName + "::shouldBypassEffect (did set)",
                                                        kUnitName + "::parameterTree (set) !!!"}));
}

TEST_F(AudioUnitResources, ResetEmptiesTheMonitor) {
    // A note-on (note 60, velocity 100) with no note-off after it, so that both the stored events
    // and the count of running notes have something to lose.
    const UInt8 bytes[] = {0x90, 60, 100};
    unit->monitor->addMonitoring(AUMIDIEventEx(AURenderEventMIDI, bytes, 3, 0));
    unit->reset();
    EXPECT_EQ(unit->getMonitorEvents(), nullptr);
    EXPECT_EQ(unit->monitor->getRunningNotesCount(), 0);
    EXPECT_EQ(drainedLines(), std::vector<std::string>{kUnitName + "::reset()"});
}
