#pragma once

#include "audio/Interpolator2.h"
#include "audio/VAOscillators/Modulator.h"

// One state-variable section, used as high-pass or low-pass with its complement:
//
//   L = r1 + cf * b1
//   H = 0.5 * x - L - cq * b1
//   b1 += cf * H;  r1 = L
//   high-pass out = booster * H,  low-pass out = booster * L,  rest = x - out
//
// cf = S, the cutoff mapped through Modulator::getValueFrequencyScaled (clamped to
// 0.0012 .. 1), cq = 1 / (25 (2 - S) Q), Q = 0.05 + R^2, booster = 1.7 - Q. The
// coefficients do not depend on the sample rate: cutoffs are fractions of it.
// setCutoff recomputes the coefficients (no allocation); process* run per sample.
class SVFilter4Pole1 {
public:
    SVFilter4Pole1() noexcept { init(); }

    void init() noexcept;
    void reset() noexcept;

    // 0..1 cutoff scale; jumps, ending any glide.
    void setCutoff(float value) noexcept { glideCutoff(value, 0); }
    // Moves to a new cutoff over `frames` samples (0: at once). The frequency coefficient
    // glides linearly through `interpolator`, the damping follows it; a glide starts from
    // the coefficients in use, mid-glide too, and lands exactly on those of a jump.
    void glideCutoff(float value, int frames) noexcept;
    bool gliding() const noexcept { return interpolator.getStep() != 0.f; }
    float getCutoff() const noexcept { return fCutoff; }
    // Stored only: the coefficients do not use it.
    void setSamplerate(float rate) noexcept { fSamplerate = rate; }
    float getSamplerate() const noexcept { return fSamplerate; }

    // The coefficients in use.
    float getCoefficientF() const noexcept { return cf; }
    float getCoefficientQ() const noexcept { return cq; }
    float getBooster() const noexcept { return booster; }

    // A working copy of the coefficients and state for tight loops: take it, run
    // samples through it, put it back. Holds the one definition of the per-sample step.
    // V is float, or a vector of floats that runs independent sections side by side
    // with the very same arithmetic in each element.
    template <class V>
    struct BasicSection {
        V cf, cq, booster, b1, r1;

        struct Outputs {
            V high;
            V low;
        };
        Outputs step(V x) noexcept
        {
            // Both outputs and the next state are read off the current state, so that the
            // recursion passes two or three operations a sample instead of four (the
            // split's loops are bound by this chain's latency):
            //   booster H = booster (0.5 x) - booster r1 - (booster (cf + cq)) b1
            //   booster L = booster r1 + (booster cf) b1
            //   b1 + cf H = (1 - cf (cf + cq)) b1 + cf (0.5 x - r1),   r1 + cf b1 = L
            // Equal to the form above up to rounding; see weightedStep for the lane form.
            const V k = cf + cq;
            const V hx = 0.5f * x;
            const V high = (booster * hx - booster * r1) - (booster * k) * b1;
            const V low = booster * r1 + (booster * cf) * b1;
            const V nextB1 = (1.f - cf * k) * b1 + cf * (hx - r1);
            r1 = r1 + cf * b1;
            b1 = nextB1;
            return {high, low};
        }
        V highPass(V x) noexcept { return step(x).high; }
        V lowPass(V x) noexcept { return step(x).low; }
    };
    using Section = BasicSection<float>;
    Section section() const noexcept { return {cf, cq, booster, b1, r1}; }
    void store(const Section& s) noexcept
    {
        b1 = s.b1;
        r1 = s.r1;
    }
    // One glide step: advances the coefficients and copies them into the working copy.
    void glideStep(Section& s) noexcept;

    // `rest` may be the same location as `in`.
    void processSampleHP(const float* in, float* out, float* rest) noexcept
    {
        Section s = section();
        const float x = *in;
        const float h = s.highPass(x);
        store(s);
        *out = h;
        *rest = x - h;
    }
    void processSampleLP(const float* in, float* out, float* rest) noexcept
    {
        Section s = section();
        const float x = *in;
        const float l = s.lowPass(x);
        store(s);
        *out = l;
        *rest = x - l;
    }

    void processBufferHP(const float* in, float* out, float* rest, int count) noexcept;
    void processBufferLP(const float* in, float* out, float* rest, int count) noexcept;

private:
    void processParameters() noexcept;
    void setFrequencyCoefficient(float s) noexcept;

    float fCutoff = 0.5f;
    float fResonance = 0.f;
    float cutoff = 0.f;
    float resonance = 0.f;
    float booster = 0.f;
    float cf = 0.f;
    float cq = 0.f;
    float b1 = 0.f;
    float r1 = 0.f;
    float fSamplerate = 48000.f;
    Interpolator2 interpolator;  // the frequency coefficient's glide
    // Not played; its construction makes sure the shared tables exist before the
    // first coefficient computation, off the render thread.
    Modulator modulator;
};
