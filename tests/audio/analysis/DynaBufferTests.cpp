/*
 * Checks a resizable float buffer and a per-read value glide, each on its own and without audio.
 * The buffer tests write known values, resize, then read back to tell kept contents from zeroed
 * ones. The glide tests set a start and a destination, then read repeatedly, because each read
 * advances the glide by one step. Two small numeric helpers are checked last.
 */
#include "audio/DynaBuffer.h"
#include "audio/Interpolator2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

bool aligned(const float* p)
{
    return reinterpret_cast<std::uintptr_t>(p) % DynaBuffer::kAlignment == 0;
}

} // namespace

TEST(DynaBuffer, EmptyBufferHoldsNothing)
{
    // Size 0 gives a null pointer, so clear() has to cope with having no storage.
    DynaBuffer buffer(0);
    EXPECT_EQ(buffer.getBuffer(), nullptr);
    EXPECT_EQ(buffer.getSize(), 0);
    buffer.clear();
    EXPECT_EQ(buffer.getBuffer(), nullptr);
}

TEST(DynaBuffer, AllocateOnlyGrowsReadjustAlsoShrinks)
{
    DynaBuffer buffer(16);
    ASSERT_NE(buffer.getBuffer(), nullptr);
    EXPECT_TRUE(aligned(buffer.getBuffer()));
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(*buffer[i], 0.0f);
        *buffer[i] = static_cast<float>(i + 1);
    }

    // The old address is kept to show that requests at or below the current size return the same
    // storage and leave the size at 16.
    float* before = buffer.getBuffer();
    EXPECT_EQ(buffer.allocate(8), before);
    EXPECT_EQ(buffer.ensure(16), before);
    EXPECT_EQ(buffer.getSize(), 16);
    EXPECT_EQ(*buffer[15], 16.0f); // contents kept

    // Elements 0 to 7 held 1 to 8 just before, so the zeros below show that shrinking discards the
    // contents too.
    buffer.readjust(8);
    EXPECT_EQ(buffer.getSize(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(*buffer[i], 0.0f);

    *buffer[0] = 5.0f;
    buffer.ensure(1000); // a growth discards and zeroes
    EXPECT_EQ(buffer.getSize(), 1000);
    EXPECT_TRUE(aligned(buffer.getBuffer()));
    EXPECT_EQ(*buffer[0], 0.0f);
    EXPECT_EQ(*buffer[999], 0.0f);

    *buffer[3] = 2.0f;
    buffer.clear();
    EXPECT_EQ(*buffer[3], 0.0f);
}

TEST(DynaBuffer, NonPositiveSizesEmptyTheBuffer)
{
    for (int n : {0, -1, -100}) {
        SCOPED_TRACE(n);
        // Each call gets a fresh buffer of 8, since one already emptied by allocate() would meet
        // the readjust() checks without any work being done.
        DynaBuffer a(8);
        EXPECT_EQ(a.allocate(n), nullptr);
        EXPECT_EQ(a.getSize(), 0);
        DynaBuffer b(8);
        EXPECT_EQ(b.readjust(n), nullptr);
        EXPECT_EQ(b.getSize(), 0);
    }
}

TEST(Interpolator2, GlidesLinearlyAndNeverOvershoots)
{
    struct Case {
        float from, to;
        long steps;
        std::vector<float> values;
    };
    // The values are successive reads, the first already one step along: 1 to 2 in 4 steps adds
    // 0.25 per read. The repeated last value shows the glide holding its destination.
    const Case cases[] = {
        {1.0f, 2.0f, 4, {1.25f, 1.5f, 1.75f, 2.0f, 2.0f}},
        {2.0f, 1.0f, 2, {1.5f, 1.0f, 1.0f}},
        {1.0f, 1.00005f, 100, {1.00005f, 1.00005f}}, // below 0.0001: taken at once
        {0.0f, 3.0f, 0, {3.0f, 3.0f}},               // fewer than one step: one
        {0.0f, -3.0f, -5, {-3.0f}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(testing::Message() << test.from << " -> " << test.to << " in " << test.steps);
        Interpolator2 glide;
        glide.setInitialValue(test.from);
        glide.setDestinationValue(test.to, test.steps);
        for (float expected : test.values)
            EXPECT_FLOAT_EQ(glide.getValue(), expected);
        EXPECT_EQ(glide.getStep(), 0.0f);
    }
}

TEST(Interpolator2, StartsAtHalfAndKeepsARunningGlide)
{
    Interpolator2 glide;
    EXPECT_EQ(glide.getValue(), 0.5f);
    EXPECT_EQ(glide.getSteps(), 1024);

    glide.setInitialValue(0.0f);
    glide.setDestinationValue(1.0f, 4);
    EXPECT_FLOAT_EQ(glide.getValue(), 0.25f);
    glide.setDestinationValue(1.0f, 1); // same destination: the old step goes on
    EXPECT_FLOAT_EQ(glide.getValue(), 0.5f);

    // A NaN destination is ignored: the glide towards 1 carries on from 0.5 with its step of 0.25.
    glide.setDestinationValue(std::numeric_limits<float>::quiet_NaN(), 2);
    EXPECT_FLOAT_EQ(glide.getValue(), 0.75f);
    EXPECT_FLOAT_EQ(glide.getValue(), 1.0f);
}

TEST(Interpolator2, FreeHelpers)
{
    // Halves round upwards, so -2.5 gives -2 while -2.51 gives -3. NaN becomes 0, and values
    // beyond the 32-bit range stop at its limits.
    const struct {
        float x;
        std::int32_t rounded;
    } rounding[] = {{0.5f, 1}, {-0.5f, 0}, {2.49f, 2}, {-2.5f, -2}, {-2.51f, -3},
                    {std::numeric_limits<float>::quiet_NaN(), 0},
                    {1e20f, std::numeric_limits<std::int32_t>::max()},
                    {-1e20f, std::numeric_limits<std::int32_t>::min()}};
    for (const auto& test : rounding)
        EXPECT_EQ(round1(test.x), test.rounded) << test.x;

    EXPECT_EQ(getAbsVal(-2.5f), 2.5f);
    EXPECT_EQ(getAbsVal(3.0f), 3.0f);
    EXPECT_TRUE(std::signbit(getAbsVal(-0.0f))); // not below 0: unchanged
}
