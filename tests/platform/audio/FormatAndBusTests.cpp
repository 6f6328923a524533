/*
 * Checks the formats, buffers and busses that audio units are wired with, from the plain value up
 * to the unit that owns a bus. A format fixes how a buffer lays out its memory, and a bus carries
 * a format that it or its unit may refuse. The factories answer an impossible request with a null
 * pointer, while setFormat returns false and fills in an NSError. The bus tests also depend on
 * order, since a unit with render resources allocated accepts no format change.
 */
#include "platform/audio/AUAudioUnit.h"
#include "platform/audio/AVAudioPCMBuffer.h"
#include "platform/audio/PeakLimiterUnit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(AVAudioFormat, StandardFormatIsDeinterleavedFloat) {
    auto format = AVAudioFormat::standardFormat(48000.0, 2);
    ASSERT_TRUE(format);
    EXPECT_EQ(format->sampleRate(), 48000.0);
    EXPECT_EQ(format->channelCount(), 2u);
    EXPECT_EQ(format->commonFormat(), AVAudioPCMFormatFloat32);
    EXPECT_FALSE(format->isInterleaved());
    EXPECT_TRUE(format->isStandard());
    EXPECT_FALSE(format->channelLayout());
    EXPECT_EQ(format->description(), "<AVAudioFormat: 2 ch, 48000 Hz, Float32, deinterleaved>");
    EXPECT_EQ(description(format->commonFormat()), "pcmFormatFloat32");
    EXPECT_EQ(format->settings().valueForKey("AVNumberOfChannelsKey"), 2.0);
    EXPECT_EQ(format->settings().valueForKey("AVSampleRateKey"), 48000.0);
    // Formats compare by value: the two sides are separate objects with the same rate and channel
    // count.
    EXPECT_EQ(*format, *AVAudioFormat::standardFormat(48000.0, 2));
    EXPECT_FALSE(*format == *AVAudioFormat::standardFormat(44100.0, 2));
}

TEST(AVAudioFormat, RefusesImpossibleFormats) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Only the first element names std::pair. It fixes the type of the list, and the bare braces
    // after it convert to that type.
    for (auto [rate, channels] : {std::pair{0.0, 2u}, {-48000.0, 2u}, {nan, 2u}, {inf, 2u}, {48000.0, 0u}}) {
        SCOPED_TRACE(rate);
        EXPECT_FALSE(AVAudioFormat::standardFormat(rate, channels));
    }
    // Beyond stereo a standard format brings a channel layout of its own, which the two-channel
    // format above does not have.
    auto wide = AVAudioFormat::standardFormat(44100.0, 6);
    ASSERT_TRUE(wide && wide->channelLayout());
    EXPECT_EQ(wide->channelLayout()->channelCount, 6u);
}

TEST(AVAudioPCMBuffer, GivesEachChannelItsOwnBuffer) {
    auto buffer = AVAudioPCMBuffer::create(AVAudioFormat::standardFormat(48000.0, 2), 256);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->frameCapacity(), 256u);
    EXPECT_EQ(buffer->frameLength(), 0u);
    // A length past the capacity is clamped, not refused: 1000 becomes 256.
    buffer->setFrameLength(1000);
    EXPECT_EQ(buffer->frameLength(), 256u);
    const AudioBufferList* list = buffer->audioBufferList();
    ASSERT_EQ(list->mNumberBuffers, 2u);
    // Deinterleaved audio has one buffer per channel, so each holds 256 frames of 4 bytes, 1024 in
    // all, and the list points at the same memory as floatChannelData().
    for (UInt32 c = 0; c < 2; ++c) {
        EXPECT_EQ(list->mBuffers[c].mNumberChannels, 1u);
        EXPECT_EQ(list->mBuffers[c].mDataByteSize, 256u * 4);
        EXPECT_EQ(list->mBuffers[c].mData, buffer->floatChannelData()[c]);
        EXPECT_EQ(buffer->mutableAudioBufferList()->mBuffers[c].mData, list->mBuffers[c].mData);
    }
    // The channels do not overlap: writing all of one leaves the other silent.
    std::fill_n(buffer->floatChannelData()[0], 256, 1.0f);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(buffer->floatChannelData()[1][i], 0.0f);

    // Interleaved stereo shares one buffer of 16 * 2 * 4 = 128 bytes. Channel 1 starts one float
    // after channel 0, and the stride of 2 leads from one frame to the next.
    auto interleaved = AVAudioPCMBuffer::create(AVAudioFormat::create(AVAudioPCMFormatFloat32, 48000.0, 2, true), 16);
    ASSERT_TRUE(interleaved);
    interleaved->setFrameLength(16);
    EXPECT_EQ(interleaved->audioBufferList()->mNumberBuffers, 1u);
    EXPECT_EQ(interleaved->audioBufferList()->mBuffers[0].mDataByteSize, 16u * 2 * 4);
    EXPECT_EQ(interleaved->stride(), 2u);
    EXPECT_EQ(interleaved->floatChannelData()[1], interleaved->floatChannelData()[0] + 1);

    EXPECT_FALSE(AVAudioPCMBuffer::create(nullptr, 16));
    EXPECT_FALSE(AVAudioPCMBuffer::create(AVAudioFormat::standardFormat(48000.0, 1), 0));
}

TEST(AUAudioUnitBus, SetFormatRefusesWhatTheBusOrItsUnitCannotTake) {
    auto unit = PeakLimiterUnit::create(PeakLimiterUnit::kComponentDescription, 0);
    ASSERT_TRUE(unit);
    auto bus = unit->inputBusses()->objectAtIndexedSubscript(0);
    ASSERT_TRUE(bus);
    EXPECT_EQ(bus->ownerAudioUnit(), unit);
    EXPECT_EQ(bus->busType(), AUAudioUnitBusTypeInput);
    EXPECT_EQ(bus->index(), 0u);

    struct Case {
        const char* what;
        std::shared_ptr<AVAudioFormat> format;
        bool accepted;
        OSStatus code;
    };
    // The accepted format comes last and stays on the input bus, which the steps after the loop
    // build on. Its error code is not read.
    const Case cases[] = {
        {"missing", nullptr, false, kAudioUnitErr_FormatNotSupported},
        {"too many channels", AVAudioFormat::standardFormat(48000.0, 17), false, kAudioUnitErr_FormatNotSupported},
        {"interleaved", AVAudioFormat::create(AVAudioPCMFormatFloat32, 48000.0, 2, true), false,
         kAudioUnitErr_FormatNotSupported},
        {"16-bit", AVAudioFormat::create(AVAudioPCMFormatInt16, 48000.0, 2, false), false,
         kAudioUnitErr_FormatNotSupported},
        {"mono 44100", AVAudioFormat::standardFormat(44100.0, 1), true, noErr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // These are shared pointers, so the comparison below asks for the very same format object
        // after a refusal, not just an equal one.
        auto before = bus->format();
        NSError error;
        EXPECT_EQ(bus->setFormat(c.format, &error), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(bus->format(), c.format);
        } else {
            EXPECT_EQ(bus->format(), before);
            EXPECT_EQ(error.code(), c.code);
            EXPECT_EQ(error.domain(), NSOSStatusErrorDomain);
        }
    }

    // Gives the output bus what the loop left on the input, 44100 Hz mono, before the resources
    // are allocated.
    ASSERT_TRUE(unit->outputBusses()->objectAtIndexedSubscript(0)->setFormat(AVAudioFormat::standardFormat(44100.0, 1)));
    ASSERT_TRUE(unit->allocateRenderResources());
    NSError error;
    // The format itself is acceptable, as the same call shows after deallocation. Only the
    // allocated resources stand in its way, hence a different code from those in the table.
    EXPECT_FALSE(bus->setFormat(AVAudioFormat::standardFormat(48000.0, 2), &error));
    EXPECT_EQ(error.code(), kAudioUnitErr_CannotDoInCurrentContext);
    unit->deallocateRenderResources();
    EXPECT_TRUE(bus->setFormat(AVAudioFormat::standardFormat(48000.0, 2)));
}

TEST(AUAudioUnitBusArray, NumbersItsBusses) {
    auto a = AUAudioUnitBus::create(AVAudioFormat::standardFormat(48000.0, 2));
    auto b = AUAudioUnitBus::create(AVAudioFormat::standardFormat(48000.0, 1));
    // The array writes the type and the index into the busses it is given, so both can be read
    // back through b.
    AUAudioUnitBusArray array(nullptr, AUAudioUnitBusTypeOutput, {a, b});
    EXPECT_EQ(array.count(), 2u);
    EXPECT_EQ(array[1], b);
    EXPECT_EQ(b->index(), 1u);
    EXPECT_EQ(b->busType(), AUAudioUnitBusTypeOutput);
    EXPECT_EQ(array[2], nullptr);
    EXPECT_EQ(array.description(), "<AUAudioUnitBusArray: output, 2 busses>");
    // Replacing the busses numbers them again from zero: b moves from index 1 to 0.
    array.replaceBusses({b});
    EXPECT_EQ(b->index(), 0u);
    EXPECT_FALSE(AUAudioUnitBus::create(nullptr));
}
