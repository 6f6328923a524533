#include "extension/kernel/dsp/FiniteSamples.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

// One bad sample anywhere, in the four-sample steps or in the tail after them, is
// found and silenced, and nothing else is touched: the largest float and a subnormal
// are finite.
TEST(FiniteSamples, EveryNonFiniteSampleIsFoundAndSilencedWhereverItLies) {
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (const std::size_t count : {1u, 3u, 4u, 5u, 8u, 13u}) {
        std::vector<float> clean(count);
        for (std::size_t i = 0; i < count; ++i)
            clean[i] = i % 3 == 0   ? std::numeric_limits<float>::max()
                       : i % 3 == 1 ? -std::numeric_limits<float>::denorm_min()
                                    : 0.25f * float(i);
        std::vector<float> samples = clean;
        EXPECT_TRUE(finite_samples::allFinite(samples.data(), count));
        EXPECT_FALSE(finite_samples::silenceNonFinite(samples.data(), count));
        EXPECT_EQ(samples, clean);
        for (std::size_t at = 0; at < count; ++at)
            for (const float value : bad) {
                SCOPED_TRACE(testing::Message() << count << " samples, " << value << " at " << at);
                samples = clean;
                samples[at] = value;
                EXPECT_FALSE(finite_samples::allFinite(samples.data(), count));
                EXPECT_TRUE(finite_samples::silenceNonFinite(samples.data(), count));
                std::vector<float> expected = clean;
                expected[at] = 0.f;
                EXPECT_EQ(samples, expected);
            }
    }
}
