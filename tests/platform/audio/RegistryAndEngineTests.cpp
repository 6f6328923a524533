/*
 * Exercises component lookup, unit instantiation, the checks of the base audio unit and the
 * engine's bookkeeping of attached nodes. Two components serve throughout: a bare unit registered
 * here, whose render result reveals whether it was called, and the peak limiter. A description
 * goes from the registry search to instantiation and on to an effect node, and failure comes back
 * as a null unit with an error beside it. Tests that look up the bare unit register it first
 * through a shared helper, so they can run alone or in another order.
 */
#include "platform/audio/AVAudioEngine.h"
#include "platform/audio/AudioComponent.h"
#include "platform/audio/PeakLimiterUnit.h"
#include "platform/foundation/DispatchQueue.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// A bare unit registered by the tests, with MIDI-effect flags.
class TestUnit : public AUAudioUnit {
public:
    // Has the signature the registry takes for a factory. A refused init gives null instead of a
    // half-made unit, and e goes to init so that the caller learns the cause.
    static std::shared_ptr<AUAudioUnit> make(const AudioComponentDescription& d, AudioComponentInstantiationOptions o,
                                             NSError* e) {
        auto unit = std::make_shared<TestUnit>();
        if (!unit->init(d, o, e))
            return nullptr;
        return unit;
    }
    using AUAudioUnit::init;
    // Answers with the frame count in place of a status, so a call that gets through is told apart
    // from one stopped on the way: 64 frames give 64. The lambda captures nothing and so does not
    // depend on the unit's lifetime.
    AUInternalRenderBlock internalRenderBlock() override {
        return [](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount frames, NSInteger,
                  AudioBufferList*, const AURenderEvent*, const AURenderPullInputBlock*) -> AUAudioUnitStatus {
            return OSStatus(frames);
        };
    }
};

// The flags are 2 and the mask is 0, so a search with this description compares no flag bits; the
// three codes alone decide.
constexpr AudioComponentDescription kTestDescription{kAudioUnitType_MusicEffect, fourCC("tSt1"), fourCC("TeSt"), 2, 0};

AudioComponent registerTestUnit() {
    // The static initialiser runs once in a process, so later calls return the same component and
    // register no duplicate.
    static AudioComponent component =
        AudioComponentRegister(&kTestDescription, "TeSt: Test Unit", 0x00020003, &TestUnit::make);
    return component;
}

} // namespace

TEST(AudioComponentRegistry, FindsByDescriptionWithWildcardsAndMask) {
    AudioComponent test = registerTestUnit();
    ASSERT_TRUE(test);
    AudioComponent limiter = AudioComponentFindNext(nullptr, &PeakLimiterUnit::kComponentDescription);
    ASSERT_TRUE(limiter);

    struct Case {
        const char* what;
        AudioComponentDescription wanted;
        AudioComponent expected;
    };
    // A zero subtype or manufacturer matches any. Flags count only in the bits the mask sets: the
    // unit has 2, so wanting 0 under mask 2 fails, while wanting 1 under mask 0 still matches.
    // With all three codes zero nothing is found, whatever the flags.
    const Case cases[] = {
        {"exact", kTestDescription, test},
        {"limiter", {fourCC("aufx"), fourCC("lmtr"), fourCC("appl"), 0, 0}, limiter},
        {"any subtype", {kAudioUnitType_MusicEffect, 0, fourCC("TeSt"), 0, 0}, test},
        {"flags under the mask agree", {kAudioUnitType_MusicEffect, 0, fourCC("TeSt"), 2, 2}, test},
        {"flags under the mask differ", {kAudioUnitType_MusicEffect, 0, fourCC("TeSt"), 0, 2}, nullptr},
        {"flags outside the mask ignored", {kAudioUnitType_MusicEffect, 0, fourCC("TeSt"), 1, 0}, test},
        {"wrong manufacturer", {kAudioUnitType_MusicEffect, fourCC("tSt1"), fourCC("NoNe"), 0, 0}, nullptr},
        {"wrong type", {kAudioUnitType_Effect, fourCC("tSt1"), 0, 0, 0}, nullptr},
        {"all zero", {0, 0, 0, 0, 0}, nullptr},
        {"all zero with flags", {0, 0, 0, 2, 2}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(AudioComponentFindNext(nullptr, &c.wanted), c.expected);
    }
    const AudioComponentDescription anyEffect{kAudioUnitType_Effect, 0, 0, 0, 0};
    // The search goes on after the component given, so the only match is not returned a second
    // time.
    EXPECT_EQ(AudioComponentFindNext(test, &kTestDescription), nullptr);
    // A lower bound, since the limiter is an effect and others may be registered beside it.
    EXPECT_GE(AudioComponentCount(&anyEffect), 1u);

    AudioComponentDescription read;
    ASSERT_EQ(AudioComponentGetDescription(test, &read), noErr);
    EXPECT_EQ(read, kTestDescription);
    UInt32 version = 0;
    EXPECT_EQ(AudioComponentGetVersion(test, &version), noErr);
    EXPECT_EQ(version, 0x00020003u);
    EXPECT_EQ(AudioComponentCopyName(test), "TeSt: Test Unit");
    EXPECT_EQ(kTestDescription.description(), "type: aumf, subtype: tSt1, manufacturer: TeSt, flags: 2, mask: 0");
}

TEST(AudioComponentRegistry, InstantiatesInProcess) {
    registerTestUnit();
    NSError error;
    auto unit = AUAudioUnit::instantiate(kTestDescription, 0, &error);
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->componentDescription(), kTestDescription);
    // The registered name "TeSt: Test Unit" is split at the colon, with the manufacturer before it
    // and the unit's name after it.
    EXPECT_EQ(unit->audioUnitName(), "Test Unit");
    EXPECT_EQ(unit->manufacturerName(), "TeSt");
    EXPECT_EQ(unit->componentVersion(), 0x00020003u);

    auto limiter = AUAudioUnit::instantiate(PeakLimiterUnit::kComponentDescription);
    ASSERT_TRUE(limiter);
    EXPECT_TRUE(std::dynamic_pointer_cast<PeakLimiterUnit>(limiter));
    EXPECT_EQ(limiter->parameterTree()->allParameters().size(), 3u);

    EXPECT_FALSE(AUAudioUnit::instantiate(AudioComponentDescription{}, 0, &error));
    EXPECT_EQ(error.code(), invalidComponentID);
}

// A worker of the global queue may still be making a unit while the process ends
// (a host that instantiates asynchronously and quits): the registry, made after the
// queue and so ended before it, must still answer it.
TEST(AudioComponentRegistryDeathTest, AWorkerStillFindingAUnitAsTheProcessEndsLetsItEnd) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, with no queue yet
    // The worker is queued first and the registry is used next, which gives the order of creation
    // the test needs. Exit then begins within the worker's 200 ms sleep, so its search comes while
    // the process is ending. A hang dies by the alarm's signal and does not match exit code 0.
    EXPECT_EXIT(
        {
            ::alarm(5);  // a worker left waiting ends the process by SIGALRM
            platform::DispatchQueue::global().async([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                AudioComponentFindNext(nullptr, &PeakLimiterUnit::kComponentDescription);
            });
            AudioComponentFindNext(nullptr, &PeakLimiterUnit::kComponentDescription);
            std::exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(AudioComponentRegistry, ExtensionFoldersAreTheExecutablesThenTheVariables) {
    ::setenv("KOV_EXTENSION_PATH", "/tmp/one::/tmp/two", 1);
    // The two colons enclose an empty entry, which is dropped: the variable yields two folders,
    // and with the executable's own that makes three. The variable is unset before the first
    // assertion, so a failure cannot leave it to later tests.
    auto folders = AudioComponentRegistry::extensionFolders();
    ::unsetenv("KOV_EXTENSION_PATH");
    ASSERT_EQ(folders.size(), 3u);
    // Holds only while the test binary is named test_platform.
    EXPECT_TRUE(std::filesystem::exists(folders[0] / "test_platform"));
    EXPECT_EQ(folders[1], "/tmp/one");
    EXPECT_EQ(folders[2], "/tmp/two");
}

TEST(AUAudioUnit, BaseInitialiserAndRenderBlockChecks) {
    auto unit = std::make_shared<TestUnit>();
    NSError error;
    // A zero type is refused, and the same object may then be initialised again with a full
    // description.
    EXPECT_FALSE(unit->init(AudioComponentDescription{0, fourCC("tSt1"), fourCC("TeSt"), 0, 0}, 0, &error));
    EXPECT_EQ(error.domain(), NSOSStatusErrorDomain);
    ASSERT_TRUE(unit->init(kTestDescription, 0, &error));

    // Taken once, before any resources exist, and used to the end: the block has to look at the
    // unit's state on each call, not at the moment it was made.
    auto render = unit->renderBlock();
    AudioBufferListOwner output(2);
    const AudioTimeStamp time{};
    EXPECT_EQ(render(nullptr, &time, 16, 0, output.list(), nullptr), kAudioUnitErr_Uninitialized);
    unit->setMaximumFramesToRender(0);
    EXPECT_FALSE(unit->allocateRenderResources(&error));
    EXPECT_EQ(error.code(), kAudioUnitErr_FailedInitialization);
    // The limit is inclusive. 64 frames reach the internal block and come back as 64; 65 are
    // stopped before it, or the status would be 65.
    unit->setMaximumFramesToRender(64);
    ASSERT_TRUE(unit->allocateRenderResources());
    EXPECT_EQ(render(nullptr, &time, 64, 0, output.list(), nullptr), 64);
    EXPECT_EQ(render(nullptr, &time, 65, 0, output.list(), nullptr), kAudioUnitErr_TooManyFramesToProcess);
    unit->deallocateRenderResources();
    EXPECT_EQ(render(nullptr, &time, 16, 0, output.list(), nullptr), kAudioUnitErr_Uninitialized);
    // The block does not keep the unit alive.
    std::weak_ptr<AUAudioUnit> weak = unit;
    unit.reset();
    EXPECT_TRUE(weak.expired());
    // A call after the unit's end is allowed and answers as an unallocated unit does.
    EXPECT_EQ(render(nullptr, &time, 16, 0, output.list(), nullptr), kAudioUnitErr_Uninitialized);
}

TEST(AVAudioEngine, AttachesAnEffectMadeThroughTheRegistry) {
    auto engine = std::make_shared<AVAudioEngine>();
    auto effect = std::make_shared<AVAudioUnitEffect>(PeakLimiterUnit::kComponentDescription);
    ASSERT_TRUE(effect->auAudioUnit());
    EXPECT_EQ(effect->audioUnit(), effect->auAudioUnit().get());
    EXPECT_EQ(effect->name(), "Peak Limiter");
    EXPECT_EQ(effect->numberOfInputs(), 1u);
    EXPECT_EQ(effect->numberOfOutputs(), 1u);
    EXPECT_EQ(effect->inputFormatForBus(0)->description(), "<AVAudioFormat: 2 ch, 48000 Hz, Float32, deinterleaved>");
    // There is one output, bus 0, so bus 1 is out of range and gives null.
    EXPECT_EQ(effect->outputFormatForBus(1), nullptr);
    EXPECT_EQ(effect->nameForOutputBus(0), std::nullopt);
    EXPECT_EQ(effect->latency(), 0.0);
    EXPECT_FALSE(effect->lastRenderTime());

    EXPECT_TRUE(engine->attach(effect));
    EXPECT_EQ(effect->engine(), engine);
    auto other = std::make_shared<AVAudioEngine>();
    // A node belongs to one engine at a time, so another engine refuses it while the first holds
    // it.
    EXPECT_FALSE(other->attach(effect));

    auto second = std::make_shared<AVAudioUnitEffect>(PeakLimiterUnit::kComponentDescription);
    engine->attach(second);
    EXPECT_TRUE(engine->connect(effect, second, effect->outputFormatForBus(0)));
    EXPECT_EQ(engine->connections().size(), 1u);
    // Detaching also drops the connections that touch the node, which leaves the second effect
    // attached and unconnected.
    engine->detach(effect);
    EXPECT_EQ(effect->engine(), nullptr);
    EXPECT_TRUE(engine->connections().empty());
    EXPECT_EQ(engine->attachedNodes().size(), 1u);
    EXPECT_FALSE(engine->isRunning());

    // Bypass reaches the unit even though the node is in no engine by now.
    effect->setBypass(true);
    EXPECT_TRUE(effect->auAudioUnit()->shouldBypassEffect());
}

TEST(AVAudioEngine, EffectFromAnAllZeroDescriptionHasNoUnit) {
    // A constructor cannot return null, so the node exists without a unit and keeps the error for
    // the caller to ask for. Its bus counts are then zero and its formats null.
    AVAudioUnitEffect effect(AudioComponentDescription{});
    EXPECT_EQ(effect.auAudioUnit(), nullptr);
    EXPECT_EQ(effect.audioUnit(), nullptr);
    ASSERT_TRUE(effect.instantiationError());
    EXPECT_EQ(effect.instantiationError()->code(), invalidComponentID);
    EXPECT_EQ(effect.numberOfInputs(), 0u);
    EXPECT_EQ(effect.inputFormatForBus(0), nullptr);
    // A null unit is answered with a parameter error and not dereferenced.
    EXPECT_EQ(AudioUnitSetParameter(effect.audioUnit(), 0, kAudioUnitScope_Global, 0, 1.0f, 0), kAudio_ParamError);
}
