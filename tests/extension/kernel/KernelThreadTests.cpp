/*
 * Runs one adapter from two threads at once: a writer that keeps changing parameters, bypass and
 * the MIDI-output block, and the test's own thread, which renders 400 calls of 256 frames. Each
 * render has to succeed and each sample must be finite, whatever mix of settings it meets. An
 * atomic flag ends the writer, which is joined before the result is checked.
 */
#include "tests/extension/kernel/KernelTestSupport.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/RenderMessageQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

using namespace kernel_test;

// A control thread turns knobs, flips bypass and swaps the MIDI-output block while the
// render loop runs; under ThreadSanitizer this must stay free of data races.
TEST(KernelThreads, ParameterWriterAgainstRenderLoop)
{
    platform::ScopedConsoleCapture console;
    auto adapter = KOV_QZ_Flanger_ExtensionDSPKernelAdapter::create();
    setTreeDefaults(adapter->kernel());
    adapter->setMaximumFramesToRender(256);
    ASSERT_TRUE(adapter->allocateRenderResources());

    const std::vector<float> signal = testSignal(256, 23);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        std::uint32_t step = 0;
        while (!done.load(std::memory_order_acquire)) {
            // Walks round the addresses from `kVolumeIn` to `kChorusDryWet`, both included, with
            // values from 0 / 99 to 99 / 99.
            const AUParameterAddress address = kVolumeIn + step % (kChorusDryWet - kVolumeIn + 1);
            adapter->setParameterEx(SInt32(address), float(step % 100) / 99.f);
            adapter->setBypass(step % 97 == 0);
            if (step % 50 == 0)
                adapter->setAUMIDIOutputEventBlock(
                    [step](AUEventSampleTime, std::uint8_t, NSInteger, const std::uint8_t*) {
                        return OSStatus(step);
                    });
            ++step;
        }
    });

    bool finite = true;
    for (int i = 0; i < 400; ++i) {
        InputSource source{signal.data(), signal.data()};
        const AURenderPullInputBlock pull = pullBlockFor(&source);
        StereoBuffers out(256);
        AudioUnitRenderActionFlags flags = 0;
        AudioTimeStamp stamp{};
        stamp.mSampleTime = 256.0 * i;
        ASSERT_EQ(adapter->render(&flags, &stamp, 256, 0, out.list.list(), nullptr, &pull), noErr);
        for (std::size_t f = 0; f < 256; ++f)
            finite = finite && std::isfinite(out.left[f]) && std::isfinite(out.right[f]);
    }
    done.store(true, std::memory_order_release);
    // The writer uses the adapter and the flag by reference, so it must have ended before they go
    // out of scope.
    writer.join();
    EXPECT_TRUE(finite);
    platform::RenderMessageQueue::shared().drain();
}
