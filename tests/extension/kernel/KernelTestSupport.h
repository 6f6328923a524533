#pragma once

// Buffers, signals and host blocks for the kernel and adapter tests.

#include "extension/kernel/KOV_QZ_Flanger_ExtensionDSPKernelAdapter.h"
#include "extension/kernel/dsp/ParameterAddresses.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/RenderMessageQueue.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace kernel_test {

// The parameter tree's default values, by address.
inline const float kTreeDefaults[kKOVParameterCount] = {
    0.15f, 0.f, 1.f, 1.f, 1.f, 0.33f, 0.66f, 0.33f, 0.25f, 0.33f, 0.5f, 0.5f, 0.25f, 0.33f, 0.f, 0.5f, 0.5f,
    13.f, 14.f, 15.f, 16.f, 17.f, 18.f, 19.f, 20.f, 21.f, 22.f, 23.f, 24.f};

template <class Target>
void setTreeDefaults(Target& target)
{
    for (AUParameterAddress a = 0; a < kKOVParameterCount; ++a)
        target.setParameter(a, kTreeDefaults[a]);
}

using Kernel = KOV_QZ_Flanger_Extension_DSPKernel;

// A kernel on the heap (its work buffers are large), set up as the adapter does it.
inline std::unique_ptr<Kernel> makeKernel(int channels = 2, double rate = 48000.0)
{
    platform::ScopedConsoleCapture quiet;
    auto kernel = std::make_unique<Kernel>();
    kernel->init(channels, rate);
    setTreeDefaults(*kernel);
    return kernel;
}

inline void setQuietly(Kernel& kernel, AUParameterAddress address, AUValue value)
{
    platform::ScopedConsoleCapture quiet;
    kernel.setParameter(address, value);
}

struct KernelOutput {
    std::vector<float> left, right;
};

// Renders the two channels in place, in blocks of `block` frames; `afterBlock(kernel)` runs
// after each block.
template <class AfterBlock>
KernelOutput run(Kernel& kernel, const std::vector<float>& left, const std::vector<float>& right,
                 AUAudioFrameCount block, AfterBlock afterBlock)
{
    platform::ScopedConsoleCapture quiet;
    KernelOutput out{left, right};
    AudioBufferListOwner list(2);
    AudioTimeStamp stamp{};
    for (std::size_t at = 0; at < left.size(); at += block) {
        const AUAudioFrameCount frames = AUAudioFrameCount(std::min<std::size_t>(block, left.size() - at));
        list->mBuffers[0] = AudioBuffer{1, frames * 4, out.left.data() + at};
        list->mBuffers[1] = AudioBuffer{1, frames * 4, out.right.data() + at};
        kernel.setBuffers(list.list(), list.list(), 0);
        kernel.processWithEvents(&stamp, frames, nullptr, {});
        stamp.mSampleTime += frames;
        afterBlock(kernel);
    }
    platform::RenderMessageQueue::shared().drain();
    return out;
}

inline KernelOutput run(Kernel& kernel, const std::vector<float>& left, const std::vector<float>& right,
                        AUAudioFrameCount block)
{
    return run(kernel, left, right, block, [](Kernel&) {});
}

// A repeatable broadband test signal in -0.5..0.5 (white noise plus a 220 Hz tone).
inline std::vector<float> testSignal(std::size_t frames, std::uint32_t seed)
{
    std::vector<float> samples(frames);
    std::uint32_t state = seed;
    for (std::size_t i = 0; i < frames; ++i) {
        state = state * 1664525u + 1013904223u;
        const float noise = float(state >> 8) * (1.f / 16777216.f) - 0.5f;
        samples[i] = 0.25f * noise + 0.25f * float(std::sin(2.0 * 3.141592653589793 * 220.0 * double(i) / 48000.0));
    }
    return samples;
}

// Two channels of samples with a buffer list that points at them.
struct StereoBuffers {
    std::vector<float> left, right;
    AudioBufferListOwner list{2};

    explicit StereoBuffers(std::size_t frames, float fill = 0.f) : left(frames, fill), right(frames, fill) { point(); }

    void point()
    {
        list->mBuffers[0] = AudioBuffer{1, UInt32(left.size() * sizeof(float)), left.data()};
        list->mBuffers[1] = AudioBuffer{1, UInt32(right.size() * sizeof(float)), right.data()};
    }
    void clearPointers()
    {
        list->mBuffers[0].mData = nullptr;
        list->mBuffers[1].mData = nullptr;
    }
};

// What the host's pull block delivers: frames from two source channels, from `position` on.
struct InputSource {
    const float* left = nullptr;
    const float* right = nullptr;
    std::size_t position = 0;
    OSStatus status = noErr;
    int pulls = 0;
};

inline AURenderPullInputBlock pullBlockFor(InputSource* source)
{
    return [source](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount frames, NSInteger,
                    AudioBufferList* input) -> AUAudioUnitStatus {
        ++source->pulls;
        if (source->status != noErr)
            return source->status;
        const float* channels[2] = {source->left, source->right};
        for (UInt32 c = 0; c < input->mNumberBuffers && c < 2; ++c)
            std::memcpy(input->mBuffers[c].mData, channels[c] + source->position, frames * sizeof(float));
        source->position += frames;
        return noErr;
    };
}

} // namespace kernel_test
