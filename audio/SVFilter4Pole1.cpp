#include "audio/SVFilter4Pole1.h"

void SVFilter4Pole1::init() noexcept
{
    reset();
}

void SVFilter4Pole1::reset() noexcept
{
    cutoff = resonance = booster = cf = cq = 0.f;
    b1 = r1 = 0.f;
    fCutoff = 0.5f;
    fResonance = 0.f;
    processParameters();
}

void SVFilter4Pole1::processParameters() noexcept
{
    float s = Modulator::getValueFrequencyScaled(fCutoff);
    if (double(s) < 0.0012)
        s = 0.0012f;
    if (s > 1.f)
        s = 1.f;
    const float r = fResonance > 0.f ? (fResonance < 1.f ? fResonance : 1.f) : 0.f;  // NaN gives 0
    if (s == cutoff && r == resonance)
        return;
    cutoff = s;
    resonance = r;
    const float q = 0.05f + r * r;
    booster = 0.7f + (1.f - q);
    cf = s;
    cq = 1.f / (25.f * (2.f - s) * q);
}

void SVFilter4Pole1::processBufferHP(const float* in, float* out, float* rest, int count) noexcept
{
    Section s = section();
    for (int i = 0; i < count; ++i) {
        const float x = in[i];
        const float h = s.highPass(x);
        out[i] = h;
        rest[i] = x - h;
    }
    store(s);
}

void SVFilter4Pole1::processBufferLP(const float* in, float* out, float* rest, int count) noexcept
{
    Section s = section();
    for (int i = 0; i < count; ++i) {
        const float x = in[i];
        const float l = s.lowPass(x);
        out[i] = l;
        rest[i] = x - l;
    }
    store(s);
}
