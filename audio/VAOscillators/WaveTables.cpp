#include "audio/VAOscillators/WaveTables.h"

#include <cmath>
#include <mutex>
#include <numbers>

namespace WaveTables {
namespace {

constexpr int kNumberedCount = kLastNumbered - kFirstNumbered + 1;

struct Stored {
    float sine[kSize];
    float tri[kSize];
    float saw[kSize];
    float sqr[kSize];
    float numbered[kNumberedCount][kSize];
};

// Table n (3..64) runs m = 2..26 cycles, so it changes sign 2m = 4..52 times over one
// period, with a varying third-harmonic share for timbre. sin(a) + c sin(3a) has the
// zeros of sin(a) alone for c < 1, so the count does not depend on c. Samples sit
// half a step off the zeros, so no sample is exactly 0.
int numberedCycles(int index) { return 2 + (index * 24 + 30) / 61; }

void fill(Stored& s)
{
    constexpr double twoPi = 2.0 * std::numbers::pi;
    for (int k = 0; k < kSize; ++k) {
        const double t = double(k) / kSize;
        s.sine[k] = float(std::sin(twoPi * t + 0.0105));
        s.tri[k] = float(t < 0.25 ? 4 * t : t < 0.75 ? 2 - 4 * t : 4 * t - 4);
        s.saw[k] = float(2 * t - 1);
        s.sqr[k] = k < kSize / 2 ? 1.f : -1.f;
    }
    for (int index = 0; index < kNumberedCount; ++index) {
        const int m = numberedCycles(index);
        const double c = 0.3 * (index % 5) / 4.0;
        float* table = s.numbered[index];
        double peak = 0;
        for (int k = 0; k < kSize; ++k) {
            const double a = twoPi * m * (k + 0.5) / kSize;
            const double v = std::sin(a) + c * std::sin(3 * a);
            table[k] = float(v);
            peak = std::fmax(peak, std::fabs(v));
        }
        for (int k = 0; k < kSize; ++k)
            table[k] = float(table[k] / peak);
    }
}

const Stored& stored() noexcept
{
    static Stored tables;  // static storage, not the stack: about 1 MB
    static std::once_flag once;
    std::call_once(once, [] { fill(tables); });
    return tables;
}

} // namespace

const float* table_sine() noexcept { return stored().sine; }
const float* table_tri() noexcept { return stored().tri; }
const float* table_saw() noexcept { return stored().saw; }
const float* table_sqr() noexcept { return stored().sqr; }

const float* table_numbered(int number) noexcept
{
    if (number < kFirstNumbered || number > kLastNumbered)
        return nullptr;
    return stored().numbered[number - kFirstNumbered];
}

} // namespace WaveTables
