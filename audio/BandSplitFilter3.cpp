#include "audio/BandSplitFilter3.h"

#include <algorithm>
#include <cstring>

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

// Four sections side by side, each lane high-pass or low-pass. The output is weighted
// per lane, out = ca (0.5 x) + cr r1 + cb b1, with the weights that give exactly the
// section's own high-pass or low-pass output, so that no lane computes both and selects.
struct SectionLanes {
    Float4 cf, a, ca, cr, cb, b1, r1;

    SectionLanes(const SVFilter4Pole1::Section (&s)[4], const bool (&high)[4]) noexcept
    {
        for (int lane = 0; lane < 4; ++lane) {
            const float k = s[lane].cf + s[lane].cq;
            const float booster = s[lane].booster;
            cf[lane] = s[lane].cf;
            a[lane] = 1.f - s[lane].cf * k;
            ca[lane] = high[lane] ? booster : 0.f;
            cr[lane] = high[lane] ? -booster : booster;
            cb[lane] = high[lane] ? -(booster * k) : booster * s[lane].cf;
            b1[lane] = s[lane].b1;
            r1[lane] = s[lane].r1;
        }
    }

    Float4 step(Float4 x) noexcept
    {
        const Float4 hx = 0.5f * x;
        const Float4 out = (ca * hx + cr * r1) + cb * b1;
        const Float4 nextB1 = a * b1 + cf * (hx - r1);
        r1 = r1 + cf * b1;
        b1 = nextB1;
        return out;
    }
};

Float4 load4(const float* p)
{
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void store4(float* p, Float4 v) { std::memcpy(p, &v, sizeof v); }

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
        SectionLanes s({hl, hr, ll, lr}, {true, true, false, false});
        // Rests of frames i - 2 and i - 1 in lanes 0 and 1.
        Float4 rest2 = {bpL[begin], bpR[begin], 0.f, 0.f};
        Float4 rest1 = {bpL[begin + 1], bpR[begin + 1], 0.f, 0.f};
        auto step = [&](Float4 x) { return s.step(x); };
        int i = begin + 2;
        // Four frames a round: their outputs are transposed into rows and stored whole,
        // which keeps the loop's own work below the pace of the recursion.
        for (; i + 4 <= n; i += 4) {
            const Float4 l = load4(left + i), r = load4(right + i);
            const Float4 lr01 = __builtin_shufflevector(l, r, 0, 4, 1, 5);
            const Float4 lr23 = __builtin_shufflevector(l, r, 2, 6, 3, 7);
            const Float4 x0 = __builtin_shufflevector(lr01, rest2, 0, 1, 4, 5);
            const Float4 o0 = step(x0);
            const Float4 s0 = x0 - o0;
            const Float4 x1 = __builtin_shufflevector(lr01, rest1, 2, 3, 4, 5);
            const Float4 o1 = step(x1);
            const Float4 s1 = x1 - o1;
            const Float4 x2 = __builtin_shufflevector(lr23, s0, 0, 1, 4, 5);
            const Float4 o2 = step(x2);
            const Float4 s2 = x2 - o2;
            const Float4 x3 = __builtin_shufflevector(lr23, s1, 2, 3, 4, 5);
            const Float4 o3 = step(x3);
            const Float4 s3 = x3 - o3;
            const Float4 o01lo = __builtin_shufflevector(o0, o1, 0, 4, 1, 5);
            const Float4 o01hi = __builtin_shufflevector(o0, o1, 2, 6, 3, 7);
            const Float4 o23lo = __builtin_shufflevector(o2, o3, 0, 4, 1, 5);
            const Float4 o23hi = __builtin_shufflevector(o2, o3, 2, 6, 3, 7);
            store4(hpL + i, __builtin_shufflevector(o01lo, o23lo, 0, 1, 4, 5));
            store4(hpR + i, __builtin_shufflevector(o01lo, o23lo, 2, 3, 6, 7));
            store4(lpL + i - 2, __builtin_shufflevector(o01hi, o23hi, 0, 1, 4, 5));
            store4(lpR + i - 2, __builtin_shufflevector(o01hi, o23hi, 2, 3, 6, 7));
            const Float4 s01hi = __builtin_shufflevector(s0, s1, 2, 6, 3, 7);
            const Float4 s23hi = __builtin_shufflevector(s2, s3, 2, 6, 3, 7);
            store4(bpL + i - 2, __builtin_shufflevector(s01hi, s23hi, 0, 1, 4, 5));
            store4(bpR + i - 2, __builtin_shufflevector(s01hi, s23hi, 2, 3, 6, 7));
            rest2 = s2;
            rest1 = s3;
        }
        for (; i < n; ++i) {
            const Float4 in = {left[i], right[i], 0.f, 0.f};
            const Float4 x = __builtin_shufflevector(in, rest2, 0, 1, 4, 5);
            const Float4 out = step(x);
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
