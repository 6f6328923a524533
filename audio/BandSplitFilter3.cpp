#include "BandSplitFilter3.h"

#include <algorithm>

BandSplitFilter3::BandSplitFilter3() noexcept
{
    setSamplerate(48000.f);
    reset();
    setCutoff1(0.333f);
    setCutoff2(0.666f);
}

void BandSplitFilter3::clear() noexcept
{
    for (int c = 0; c < 2; ++c) {
        std::fill(std::begin(bufferLP[c]), std::end(bufferLP[c]), 0.f);
        std::fill(std::begin(bufferHP[c]), std::end(bufferHP[c]), 0.f);
        std::fill(std::begin(bufferBP[c]), std::end(bufferBP[c]), 0.f);
    }
}

void BandSplitFilter3::reset() noexcept
{
    clear();
    for (SVFilter4Pole1& f : hpf)
        f.reset();
    for (SVFilter4Pole1& f : lpf)
        f.reset();
    // A filter reset returns to its default cutoff; the split points must hold on.
    for (SVFilter4Pole1& f : lpf)
        f.setCutoff(fCutoff1);
    for (SVFilter4Pole1& f : hpf)
        f.setCutoff(fCutoff2);
}

void BandSplitFilter3::setCutoff1(float value) noexcept
{
    if (!(value >= 0.f && value <= 1.f))
        return;
    fCutoff1 = std::min(value, fCutoff2);
    for (SVFilter4Pole1& f : lpf)
        f.setCutoff(fCutoff1);
}

void BandSplitFilter3::setCutoff2(float value) noexcept
{
    if (!(value >= 0.f && value <= 1.f))
        return;
    fCutoff2 = std::max(value, fCutoff1);
    for (SVFilter4Pole1& f : hpf)
        f.setCutoff(fCutoff2);
}

void BandSplitFilter3::setSamplerate(float rate) noexcept
{
    fSamplerate = rate;
    for (SVFilter4Pole1& f : lpf)
        f.setSamplerate(rate);
    for (SVFilter4Pole1& f : hpf)
        f.setSamplerate(rate);
}

void BandSplitFilter3::split(const float* left, const float* right, int frames) noexcept
{
    // The four sections run interleaved in one pass: each still sees its own input in
    // order (high-pass on the input, low-pass on the rest), so the result equals four
    // separate passes, while the independent recursions overlap in the pipeline.
    const int n = clampFrames(frames);
    SVFilter4Pole1::Section hl = hpf[0].section(), hr = hpf[1].section();
    SVFilter4Pole1::Section ll = lpf[0].section(), lr = lpf[1].section();
    float* __restrict lpL = bufferLP[0];
    float* __restrict lpR = bufferLP[1];
    float* __restrict bpL = bufferBP[0];
    float* __restrict bpR = bufferBP[1];
    float* __restrict hpL = bufferHP[0];
    float* __restrict hpR = bufferHP[1];
    for (int i = 0; i < n; ++i) {
        const float xl = left[i], xr = right[i];
        const float highL = hl.highPass(xl), highR = hr.highPass(xr);
        const float restL = xl - highL, restR = xr - highR;
        const float lowL = ll.lowPass(restL), lowR = lr.lowPass(restR);
        hpL[i] = highL;
        hpR[i] = highR;
        lpL[i] = lowL;
        lpR[i] = lowR;
        bpL[i] = restL - lowL;
        bpR[i] = restR - lowR;
    }
    hpf[0].store(hl);
    hpf[1].store(hr);
    lpf[0].store(ll);
    lpf[1].store(lr);
}

void BandSplitFilter3::mix(float* left, float* right, int frames) const noexcept
{
    const int n = clampFrames(frames);
    const float gl = fGainLP, gb = fGainBP, gh = fGainHP;
    for (int i = 0; i < n; ++i)
        left[i] = bufferLP[0][i] * gl + bufferBP[0][i] * gb + bufferHP[0][i] * gh;
    for (int i = 0; i < n; ++i)
        right[i] = bufferLP[1][i] * gl + bufferBP[1][i] * gb + bufferHP[1][i] * gh;
}
