/*
 * Blends the untouched input back into the processed output, using the mix values that update
 * stored for the same block.
 */
#include "audio/vesk/src/bypass.h"

#include <algorithm>

namespace dsp {

void bypass::crossfade(const float* const* ins, float* const* outs, unsigned int channels, unsigned int offset,
                       unsigned int n) const noexcept
{
    if (n == 0 || mix_start + mix_end == 0.f)
        return;
    const bool full = mix_start >= 1.f && mix_end >= 1.f;
    // Fading 0 to 1 over four samples gives weights 0, 0.25, 0.5, 0.75; the next block starts at
    // 1.
    const float step = (mix_end - mix_start) / float(n);
    for (unsigned int c = 0; c < channels; ++c) {
        const float* in = ins[c] + offset;
        float* out = outs[c] + offset;
        if (full) {
            if (in != out)
                std::copy(in, in + n, out);
            continue;
        }
        for (unsigned int i = 0; i < n; ++i)
            out[i] += (in[i] - out[i]) * (mix_start + float(i) * step);
    }
}

} // namespace dsp
