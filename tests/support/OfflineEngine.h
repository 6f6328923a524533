#pragma once

// An audio engine in manual rendering mode for tests that play MIDI: nodes go
// into its main mixer, and render() pulls the graph block by block (512 frames
// unless asked otherwise) while the main run loop's manual clock follows.

#include "platform/audio/AVAudioEngine.h"
#include "platform/audio/AVAudioPCMBuffer.h"
#include "platform/foundation/RunLoop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

namespace test_support {

class OfflineEngine {
public:
    static constexpr double kRate = 48000.0;
    static constexpr AVAudioFrameCount kBlock = 512;

    explicit OfflineEngine(AVAudioFrameCount block = kBlock) : block(block) {
        engine->enableManualRenderingMode(block);
        buffer = AVAudioPCMBuffer::create(AVAudioFormat::standardFormat(kRate, 2), block);
    }

    // Attaches the node and feeds it into the main mixer.
    void add(const std::shared_ptr<AVAudioNode>& node) {
        engine->attach(node);
        engine->connect(node, engine->mainMixerNode(), AVAudioFormat::standardFormat(kRate, 2));
    }
    bool start() { return engine->start(); }

    // The left channel of `seconds` more of the graph; the run loop's clock
    // moves on by each block after it is rendered.
    std::vector<float> render(double seconds) {
        std::vector<float> out;
        const auto frames = std::size_t(std::llround(seconds * kRate));
        while (out.size() < frames) {
            const auto count = AVAudioFrameCount(std::min<std::size_t>(block, frames - out.size()));
            engine->renderOffline(count, *buffer);
            const float* left = buffer->floatChannelData()[0];
            out.insert(out.end(), left, left + count);
            platform::RunLoop::main().advance(count / kRate);
        }
        return out;
    }

    const AVAudioFrameCount block;
    std::shared_ptr<AVAudioEngine> engine = std::make_shared<AVAudioEngine>();
    std::shared_ptr<AVAudioPCMBuffer> buffer;
};

// Tests of players: the main run loop on its manual clock, back on the system
// clock afterwards (other tests share the main run loop).
class ManualClockPlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::RunLoop::main().bindToCurrentThread();
        platform::RunLoop::main().useManualClock();
    }
    void TearDown() override {
        platform::RunLoop::main().drain();
        platform::RunLoop::main().useSystemClock();
    }
};

inline double rms(std::span<const float> samples) {
    double sum = 0.0;
    for (float s : samples) sum += double(s) * s;
    return samples.empty() ? 0.0 : std::sqrt(sum / double(samples.size()));
}

inline float peak(std::span<const float> samples) {
    float top = 0.0f;
    for (float s : samples) top = std::max(top, std::fabs(s));
    return top;
}

// The samples from `from` to `to` seconds of a rendering at OfflineEngine::kRate.
inline std::span<const float> between(const std::vector<float>& samples, double from, double to) {
    const auto begin = std::min(samples.size(), std::size_t(from * OfflineEngine::kRate));
    const auto end = std::min(samples.size(), std::size_t(to * OfflineEngine::kRate));
    return std::span<const float>(samples).subspan(begin, end > begin ? end - begin : 0);
}

} // namespace test_support
