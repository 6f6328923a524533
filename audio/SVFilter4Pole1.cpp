/*
 * Turns a cutoff and a resonance into section coefficients, glides them and runs buffers through
 * the section. The target is kept in cutoff, while cf and cq are what the audio uses and may lag
 * behind it during a glide. Buffer loops work on a copy of the section and store its state
 * afterwards.
 */
#include "audio/SVFilter4Pole1.h"

void SVFilter4Pole1::init() noexcept
{
    reset();
}

void SVFilter4Pole1::reset() noexcept
{
    // A cutoff of 0 never equals the clamped value, at least 0.0012, so processParameters cannot
    // return early here.
    cutoff = resonance = booster = cf = cq = 0.f;
    b1 = r1 = 0.f;
    fCutoff = 0.5f;
    fResonance = 0.f;
    processParameters();
    interpolator = Interpolator2();
    interpolator.setInitialValue(cf);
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
    setFrequencyCoefficient(s);
}

void SVFilter4Pole1::setFrequencyCoefficient(float s) noexcept
{
    const float q = 0.05f + resonance * resonance;
    cf = s;
    cq = 1.f / (25.f * (2.f - s) * q);
}

void SVFilter4Pole1::glideCutoff(float value, int frames) noexcept
{
    // Read first, because processParameters may overwrite cf with the target.
    const float from = cf;
    fCutoff = value;
    processParameters();
    const float to = cutoff;
    interpolator = Interpolator2();  // a glide under way ends here
    interpolator.setInitialValue(frames > 0 ? from : to);
    interpolator.setDestinationValue(to, frames);
    // The interpolator takes a tiny move at once; otherwise start from where we were.
    setFrequencyCoefficient(gliding() ? from : to);
}

void SVFilter4Pole1::glideStep(Section& s) noexcept
{
    if (!gliding())
        return;
    setFrequencyCoefficient(interpolator.getValue());
    // The booster depends on the resonance alone, so a cutoff glide leaves it as it is.
    s.cf = cf;
    s.cq = cq;
}

void SVFilter4Pole1::processBufferHP(const float* in, float* out, float* rest, int count) noexcept
{
    Section s = section();
    for (int i = 0; i < count; ++i) {
        // Read before either write, so out or rest may be the input buffer.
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
