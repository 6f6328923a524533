#include "audio/BandSplitFilter3.h"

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

void BandSplitFilter3::setCutoff1(float value, int glideFrames) noexcept
{
    if (!(value >= 0.f && value <= 1.f))
        return;
    fCutoff1 = std::min(value, fCutoff2);
    for (SVFilter4Pole1& f : lpf)
        f.glideCutoff(fCutoff1, glideFrames);
}

void BandSplitFilter3::setCutoff2(float value, int glideFrames) noexcept
{
    if (!(value >= 0.f && value <= 1.f))
        return;
    fCutoff2 = std::max(value, fCutoff1);
    for (SVFilter4Pole1& f : hpf)
        f.glideCutoff(fCutoff2, glideFrames);
}

void BandSplitFilter3::setSamplerate(float rate) noexcept
{
    fSamplerate = rate;
    for (SVFilter4Pole1& f : lpf)
        f.setSamplerate(rate);
    for (SVFilter4Pole1& f : hpf)
        f.setSamplerate(rate);
}

namespace {

// Four float lanes (GCC/Clang vector extension; plain SSE2 on x86-64).
using Float4 = float __attribute__((vector_size(16)));
using Int4 = int __attribute__((vector_size(16)));
using Section4 = SVFilter4Pole1::BasicSection<Float4>;

} // namespace

void BandSplitFilter3::split(const float* left, const float* right, int frames) noexcept
{
    const int n = clampFrames(frames);
    const int glided = splitGliding(left, right, n);
    splitSteady(left, right, glided, n);
}

int BandSplitFilter3::splitGliding(const float* left, const float* right, int frames) noexcept
{
    // Frame by frame while any filter glides, its coefficients moving a step per frame.
    SVFilter4Pole1::Section hl = hpf[0].section(), hr = hpf[1].section();
    SVFilter4Pole1::Section ll = lpf[0].section(), lr = lpf[1].section();
    int i = 0;
    for (; i < frames; ++i) {
        if (!(hpf[0].gliding() || hpf[1].gliding() || lpf[0].gliding() || lpf[1].gliding()))
            break;
        hpf[0].glideStep(hl);
        hpf[1].glideStep(hr);
        lpf[0].glideStep(ll);
        lpf[1].glideStep(lr);
        bufferHP[0][i] = hl.highPass(left[i]);
        bufferHP[1][i] = hr.highPass(right[i]);
        const float restL = left[i] - bufferHP[0][i];
        const float restR = right[i] - bufferHP[1][i];
        bufferLP[0][i] = ll.lowPass(restL);
        bufferLP[1][i] = lr.lowPass(restR);
        bufferBP[0][i] = restL - bufferLP[0][i];
        bufferBP[1][i] = restR - bufferLP[1][i];
    }
    hpf[0].store(hl);
    hpf[1].store(hr);
    lpf[0].store(ll);
    lpf[1].store(lr);
    return i;
}

void BandSplitFilter3::splitSteady(const float* left, const float* right, int begin, int end) noexcept
{
    // The four sections run as the four lanes of one vector step, so that a frame costs
    // few enough instructions for the loop to run at the pace of the sections' recursion:
    // high-pass left and right on frame i, low-pass left and right on the rest of frame
    // i - 2 (two frames behind, so that handing the rest over does not lengthen that
    // recursion). Each section still sees its own input in order, so the result equals
    // four separate passes. The high-pass sections' first two frames and the low-pass
    // sections' last two run on their own.
    const int n = end;
    SVFilter4Pole1::Section hl = hpf[0].section(), hr = hpf[1].section();
    SVFilter4Pole1::Section ll = lpf[0].section(), lr = lpf[1].section();
    float* __restrict lpL = bufferLP[0];
    float* __restrict lpR = bufferLP[1];
    float* __restrict bpL = bufferBP[0];
    float* __restrict bpR = bufferBP[1];
    float* __restrict hpL = bufferHP[0];
    float* __restrict hpR = bufferHP[1];
    auto high = [&](int i) {
        hpL[i] = hl.highPass(left[i]);
        hpR[i] = hr.highPass(right[i]);
        bpL[i] = left[i] - hpL[i];  // the rest, until the low-pass lanes take it
        bpR[i] = right[i] - hpR[i];
    };
    auto low = [&](int i) {
        const float restL = bpL[i], restR = bpR[i];
        lpL[i] = ll.lowPass(restL);
        lpR[i] = lr.lowPass(restR);
        bpL[i] = restL - lpL[i];
        bpR[i] = restR - lpR[i];
    };

    const int lead = std::min(n - begin, 2);
    for (int i = begin; i < begin + lead; ++i)
        high(i);
    if (n - begin > 2) {
        Section4 s{{hl.cf, hr.cf, ll.cf, lr.cf},
                   {hl.cq, hr.cq, ll.cq, lr.cq},
                   {hl.booster, hr.booster, ll.booster, lr.booster},
                   {hl.b1, hr.b1, ll.b1, lr.b1},
                   {hl.r1, hr.r1, ll.r1, lr.r1}};
        const Int4 highLanes = {-1, -1, 0, 0};
        // Rests of frames i - 2 and i - 1 in lanes 0 and 1.
        Float4 rest2 = {bpL[begin], bpR[begin], 0.f, 0.f};
        Float4 rest1 = {bpL[begin + 1], bpR[begin + 1], 0.f, 0.f};
        for (int i = begin + 2; i < n; ++i) {
            const Float4 in = {left[i], right[i], 0.f, 0.f};
            const Float4 x = __builtin_shufflevector(in, rest2, 0, 1, 4, 5);
            const Section4::Outputs o = s.step(x);
            const Float4 out = highLanes ? o.high : o.low;
            const Float4 rest = x - out;
            hpL[i] = out[0];
            hpR[i] = out[1];
            lpL[i - 2] = out[2];
            lpR[i - 2] = out[3];
            bpL[i - 2] = rest[2];
            bpR[i - 2] = rest[3];
            rest2 = rest1;
            rest1 = rest;
        }
        hl.b1 = s.b1[0], hr.b1 = s.b1[1], ll.b1 = s.b1[2], lr.b1 = s.b1[3];
        hl.r1 = s.r1[0], hr.r1 = s.r1[1], ll.r1 = s.r1[2], lr.r1 = s.r1[3];
        bpL[n - 2] = rest2[0], bpR[n - 2] = rest2[1];
        bpL[n - 1] = rest1[0], bpR[n - 1] = rest1[1];
    }
    for (int i = n - lead; i < n; ++i)
        low(i);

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
