#pragma once

#include "extension/unit/KOV_QZ_Flanger_Extension_AudioUnit.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <string>
#include <vector>

namespace unit_test {

using Unit = KOV_QZ_Flanger_Extension_AudioUnit;

// The unit's class name, with which its own console lines begin.
inline const std::string kUnitName = "KOV_QZ_Flanger_Extension_AudioUnit";

inline std::vector<std::string> startingWith(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> found;
    for (const auto& line : lines)
        if (line.rfind(prefix, 0) == 0)
            found.push_back(line);
    return found;
}

inline std::size_t count(const std::vector<std::string>& lines, const std::string& line) {
    return std::size_t(std::count(lines.begin(), lines.end(), line));
}

// A unit in temporary standard folders, its console captured.
struct UnitFixture : ::testing::Test {
    test_support::StandardFoldersInTemporaryFolder folders;
    platform::ScopedConsoleCapture console;
    std::shared_ptr<Unit> unit;

    void SetUp() override {
        unit = Unit::create(Unit::kComponentDescription);
        ASSERT_NE(unit, nullptr);
        settle();
    }
    void TearDown() override { settle(); }

    // Runs what the main queue and the render threads left for the main thread,
    // then forgets the console so far.
    void settle() {
        platform::RunLoop::main().drain();
        console.sink().clear();
    }
    std::vector<std::string> drainedLines() {
        platform::RunLoop::main().drain();
        return console.lines();
    }
    // The kernel prints each value it receives.
    std::size_t kernelWrites(std::size_t address) {
        return startingWith(console.lines(), "unit received parameter : address:" + std::to_string(address) + ",")
            .size();
    }
    platform::URL documents() const { return folders.folder() / "Documents"; }
};

// A render-event list whose events link to each other in the order added.
class EventList {
public:
    EventList& midi(AUEventSampleTime time, std::vector<UInt8> bytes, UInt8 cable = 0) {
        AURenderEvent event{};
        event.MIDI.eventSampleTime = time;
        event.MIDI.eventType = AURenderEventMIDI;
        event.MIDI.length = UInt16(bytes.size());
        event.MIDI.cable = cable;
        std::copy_n(bytes.begin(), std::min<std::size_t>(3, bytes.size()), event.MIDI.data);
        events_.push_back(event);
        link();
        return *this;
    }
    EventList& sysex(AUEventSampleTime time, std::vector<UInt8> bytes) {
        midi(time, std::move(bytes));
        events_.back().head.eventType = AURenderEventMIDISysEx;
        return *this;
    }
    EventList& parameter(AUEventSampleTime time, AUParameterAddress address, AUValue value,
                         AURenderEventType type = AURenderEventParameter) {
        AURenderEvent event{};
        event.parameter.eventSampleTime = time;
        event.parameter.eventType = type;
        event.parameter.parameterAddress = address;
        event.parameter.value = value;
        events_.push_back(event);
        link();
        return *this;
    }
    const AURenderEvent* head() const { return events_.empty() ? nullptr : &events_.front(); }

private:
    void link() {
        for (std::size_t i = 0; i + 1 < events_.size(); ++i)
            events_[i].head.next = &events_[i + 1];
    }
    std::deque<AURenderEvent> events_;
};

// Stereo input and output buffers for render calls, with a pull block that
// fills the input from the source.
struct StereoBuffers {
    explicit StereoBuffers(std::size_t frames)
        : inLeft(frames), inRight(frames), outLeft(frames), outRight(frames), output(2) {
        pull = [this](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount frameCount, NSInteger,
                      AudioBufferList* input) -> AUAudioUnitStatus {
            const std::vector<float>* source[] = {&inLeft, &inRight};
            for (UInt32 b = 0; b < input->mNumberBuffers && b < 2; ++b) {
                const std::size_t n = std::min<std::size_t>(frameCount, source[b]->size());
                if (input->mBuffers[b].mData == nullptr)
                    input->mBuffers[b].mData = const_cast<float*>(source[b]->data());
                else
                    std::copy_n(source[b]->data(), n, static_cast<float*>(input->mBuffers[b].mData));
            }
            return pullStatus;
        };
    }
    StereoBuffers(const StereoBuffers&) = delete;
    StereoBuffers& operator=(const StereoBuffers&) = delete;

    AudioBufferList* out(AUAudioFrameCount frames) {
        output->mBuffers[0] = {1, UInt32(frames * sizeof(float)), outLeft.data()};
        output->mBuffers[1] = {1, UInt32(frames * sizeof(float)), outRight.data()};
        return output.list();
    }

    std::vector<float> inLeft, inRight, outLeft, outRight;
    AudioBufferListOwner output;
    OSStatus pullStatus = noErr;
    AURenderPullInputBlock pull;
};

// A unit rendered on its own, fed a continuous sine; keeps all it rendered.
struct SineHost {
    std::shared_ptr<Unit> unit;
    AURenderBlock block;
    StereoBuffers buffers{512};
    AudioTimeStamp time{};
    double phase = 0.0;
    float level = 0.8f;
    std::vector<float> out[2];

    explicit SineHost(std::shared_ptr<Unit> u) : unit(std::move(u)) {
        EXPECT_TRUE(unit->allocateRenderResources());
        block = unit->renderBlock();
    }
    ~SineHost() {
        block = nullptr;
        unit->deallocateRenderResources();
    }
    std::size_t frames() const { return out[0].size(); }
    // Renders `calls` buffers of 512 frames of a 440 Hz sine.
    void render(int calls) {
        for (int call = 0; call < calls; ++call)
            ASSERT_EQ(renderNext(), noErr);
    }
    // The next buffer of the sine: the call's status; what it rendered is kept when it passed.
    OSStatus renderNext() {
        constexpr double kStep = 2.0 * M_PI * 440.0 / 48000.0;
        for (std::size_t i = 0; i < 512; ++i)
            buffers.inLeft[i] = buffers.inRight[i] = level * float(std::sin(phase + kStep * double(i)));
        phase = std::fmod(phase + kStep * 512.0, 2.0 * M_PI);
        AudioUnitRenderActionFlags flags = 0;
        const OSStatus status = block(&flags, &time, 512, 0, buffers.out(512), &buffers.pull);
        if (status == noErr) {
            out[0].insert(out[0].end(), buffers.outLeft.begin(), buffers.outLeft.end());
            out[1].insert(out[1].end(), buffers.outRight.begin(), buffers.outRight.end());
        }
        time.mSampleTime += 512;
        return status;
    }
};

// The unit as a host makes it, through the registry.
inline std::shared_ptr<Unit> registeredUnit() {
    return std::dynamic_pointer_cast<Unit>(AUAudioUnit::instantiate(Unit::kComponentDescription));
}

// Whether the unit's render calls pass (through the host's block and straight
// through the unit's own, which its gate guards); each is asked once.
struct RenderAnswers {
    OSStatus host;
    OSStatus own;
};

inline RenderAnswers renderAnswers(Unit& unit) {
    StereoBuffers buffers(512);
    AudioTimeStamp time{};
    AudioUnitRenderActionFlags flags = 0;
    const OSStatus host = unit.renderBlock()(&flags, &time, 512, 0, buffers.out(512), &buffers.pull);
    const OSStatus own = unit.internalRenderBlock()(&flags, &time, 512, 0, buffers.out(512), nullptr, &buffers.pull);
    return {host, own};
}

} // namespace unit_test
