#include "extension/kernel/dsp/FiniteSamples.h"
#include "extension/kernel/dsp/FiniteSamplesLoops.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace finite_samples_tests {

using Loop = bool (*)(const float*, std::size_t) noexcept;

struct NamedLoop {
    const char* name;
    Loop loop;
    bool available;
};

// Every loop the guard may pick, so that each runs whichever the processor here would.
std::vector<NamedLoop> everyLoop() {
    std::vector<NamedLoop> loops = {{"the guard's choice", &finite_samples::allInRange, true},
                                    {"portable", &finite_samples::loops::allInRangePortable, true}};
#ifdef KOV_FINITE_SAMPLES_WIDE
    loops.push_back({"eight lanes", &finite_samples::loops::allInRangeWide, finite_samples::loops::wideAvailable()});
#endif
    return loops;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

} // namespace finite_samples_tests

using namespace finite_samples_tests;

// One bad sample anywhere, in the vector steps or in the tail after them, is found
// by every loop and silenced, and nothing else is touched: samples up to the bound,
// a subnormal and a negative zero pass bit for bit; NaNs, infinities and finite
// samples beyond the bound do not.
TEST(FiniteSamples, EveryOutOfRangeSampleIsFoundAndSilencedWhereverItLies) {
    const float largest = finite_samples::kLargestSample;
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                         -std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(),
                         std::numeric_limits<float>::max(),
                         -std::numeric_limits<float>::max(),
                         1e30f,
                         std::nextafter(largest, 2 * largest),
                         -std::nextafter(largest, 2 * largest)};
    const float good[] = {largest, -largest, -std::numeric_limits<float>::denorm_min(), -0.f, 0.25f, 1000.f};
    for (const NamedLoop& named : everyLoop()) {
        if (!named.available) {
            std::cout << "[ NOTE     ] The " << named.name << " loop is not run: this processor lacks it.\n";
            continue;
        }
        for (const std::size_t count : {1u, 3u, 4u, 5u, 8u, 9u, 13u, 16u, 17u}) {
            std::vector<float> clean(count);
            for (std::size_t i = 0; i < count; ++i)
                clean[i] = good[i % std::size(good)];
            std::vector<float> samples = clean;
            EXPECT_TRUE(named.loop(samples.data(), count)) << named.name << ", " << count;
            EXPECT_FALSE(finite_samples::silenceOutOfRange(samples.data(), count));
            EXPECT_TRUE(sameBits(samples, clean));
            for (std::size_t at = 0; at < count; ++at)
                for (const float value : bad) {
                    SCOPED_TRACE(testing::Message() << named.name << ": " << count << " samples, " << value << " at " << at);
                    samples = clean;
                    samples[at] = value;
                    EXPECT_FALSE(named.loop(samples.data(), count));
                    EXPECT_TRUE(finite_samples::silenceOutOfRange(samples.data(), count));
                    std::vector<float> expected = clean;
                    expected[at] = 0.f;
                    EXPECT_TRUE(sameBits(samples, expected));
                }
        }
    }
}
