#include "audio/analysis/ToneAssignment.h"

namespace SPECTRO {

void ToneAssignment::resize(int bins)
{
    scale.clear(); // the tones may list records that are about to move
    const std::size_t n = bins > 0 ? static_cast<std::size_t>(bins) : 0;
    map.assign(n, 0);
    records.assign(n, SpectrumRecord{});
    if (n == 0) {
        map.shrink_to_fit();
        records.shrink_to_fit();
        return;
    }
    scale.reserve(bins);
}

void ToneAssignment::assign(const float* magn, const float* freq, const float* phase)
{
    if (!magn || !freq || !phase || map.empty())
        return;

    scale.clear();
    constexpr int kLast = Scala::kTones - 1;
    const int bins = getSize();
    int t = 0;
    for (int k = 0; k < bins; ++k) {
        const float f = freq[k];
        int n = kLast;
        // The tone index only moves upwards; a bin below the current tone's
        // band goes to the tone just below it.
        for (;;) {
            const Tone& tone = scale.tone(t);
            if (f <= tone.lower) {
                n = t > 0 ? t - 1 : 0;
                break;
            }
            if (f <= tone.upper) {
                n = t;
                if (t < kLast)
                    ++t;
                break;
            }
            if (t < kLast) {
                ++t;
                continue;
            }
            n = kLast; // above the last band, or not a number
            break;
        }
        SpectrumRecord& record = records[static_cast<std::size_t>(k)];
        record = SpectrumRecord{magn[k], freq[k], phase[k]};
        scale.assign(n, &record);
        map[static_cast<std::size_t>(k)] = n;
    }
}

} // namespace SPECTRO
