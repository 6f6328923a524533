#include "audio/vesk/src/simple_flanger.h"

#include "audio/vesk/src/primitives.h"

#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KOV_SWEEP_AVX2 1
#endif

namespace dsp {

template class simple_flanger<float, 2048>;
template class simple_flanger<float, 8192>;

namespace detail {

#ifdef KOV_SWEEP_AVX2

namespace {

using Ints = __m256i;

// table[index[k]] for the eight lanes. The indices of a group usually lie within eight
// entries of the first: one load and a lane shuffle then take the place of a gather.
// `close` says the caller knows the offsets are in 0..6 and the entries inside the table.
__attribute__((target("avx2"))) inline void read_pairs(const int* table, Ints index, bool close, Ints& first,
                                                       Ints& second) noexcept
{
    const int start = _mm256_cvtsi256_si32(index);
    const Ints offset = _mm256_sub_epi32(index, _mm256_set1_epi32(start));
    const Ints next = _mm256_add_epi32(offset, _mm256_set1_epi32(1));
    // Every offset in 0..6 (unsigned) and the eight entries inside the table's 4097.
    if (close || (start <= 4096 - 7 &&
                  _mm256_movemask_epi8(_mm256_cmpgt_epi32(offset, _mm256_set1_epi32(6))) == 0 &&
                  _mm256_movemask_epi8(_mm256_cmpgt_epi32(_mm256_setzero_si256(), offset)) == 0)) {
        const Ints entries = _mm256_loadu_si256(reinterpret_cast<const Ints*>(table + start));
        first = _mm256_permutevar8x32_epi32(entries, offset);
        second = _mm256_permutevar8x32_epi32(entries, next);
        return;
    }
    first = _mm256_i32gather_epi32(table, index, 4);
    second = _mm256_i32gather_epi32(table + 1, index, 4);
}

// line[newer[k]] and line[newer[k] - 1] (wrapped). The reads of a group usually lie within
// sixteen samples around the first one's: two loads and lane shuffles replace the gathers.
// `close` says the caller knows the offsets are in 1..15.
__attribute__((target("avx2"))) inline void read_taps(const float* line, int mask, Ints newer, Ints older, bool close,
                                                      __m256& a, __m256& c) noexcept
{
    const int start = _mm256_cvtsi256_si32(newer) - 4;
    const Ints offset = _mm256_sub_epi32(newer, _mm256_set1_epi32(start));
    const Ints before = _mm256_sub_epi32(offset, _mm256_set1_epi32(1));
    // Every offset in 1..15, so that both taps lie in the sixteen samples from `start`.
    if (start >= 0 && start + 16 <= mask + 1 &&
        (close || (_mm256_movemask_epi8(_mm256_cmpgt_epi32(offset, _mm256_set1_epi32(15))) == 0 &&
                   _mm256_movemask_epi8(_mm256_cmpgt_epi32(_mm256_set1_epi32(1), offset)) == 0))) {
        const __m256 low = _mm256_loadu_ps(line + start);
        const __m256 high = _mm256_loadu_ps(line + start + 8);
        const __m256 upperA = _mm256_castsi256_ps(_mm256_cmpgt_epi32(offset, _mm256_set1_epi32(7)));
        const __m256 upperC = _mm256_castsi256_ps(_mm256_cmpgt_epi32(before, _mm256_set1_epi32(7)));
        a = _mm256_blendv_ps(_mm256_permutevar8x32_ps(low, offset), _mm256_permutevar8x32_ps(high, offset), upperA);
        c = _mm256_blendv_ps(_mm256_permutevar8x32_ps(low, before), _mm256_permutevar8x32_ps(high, before), upperC);
        return;
    }
    a = _mm256_i32gather_ps(line, newer, 4);
    c = _mm256_i32gather_ps(line, older, 4);
}

// Eight samples a round, lane k holding sample i + k: the delay positions from the LFO
// phases, the interpolated reads gathered from the line, the mix, and the eight line
// writes stored in one go. Every operation is the per-sample step's own, in its order
// (no fused multiply-add), so the output is the same to the bit.
__attribute__((target("avx2"))) int run_avx2(sweep_block& b, int nsamples) noexcept
{
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    // The lanes' wide phases, p + k inc, of which the table reads the upper halves.
    const std::uint64_t inc = b.inc;
    const __m256i firstSteps = _mm256_setr_epi64x(0, (long long)inc, (long long)(2 * inc), (long long)(3 * inc));
    const __m256i lastSteps = _mm256_setr_epi64x((long long)(4 * inc), (long long)(5 * inc), (long long)(6 * inc),
                                                 (long long)(7 * inc));
    const __m256i upperHalves = _mm256_setr_epi32(1, 3, 5, 7, 1, 3, 5, 7);
    std::uint64_t groupStart = b.phase;
    const __m256i fractionMask = _mm256_set1_epi32(0x3FFF);
    const __m256i depth = _mm256_set1_epi32(b.depth);
    const __m256i base = _mm256_set1_epi32(b.base);
    const __m256i low16 = _mm256_set1_epi32(0xFFFF);
    const __m256i lineMask = _mm256_set1_epi32(b.line_mask);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i seven = _mm256_set1_epi32(7);
    const __m256 fractionScale = _mm256_set1_ps(1.f / 65536.f);
    const __m256 small = _mm256_set1_ps(small_value<float>());
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256 levelIn = _mm256_set1_ps(b.level_in);
    const __m256 levelOut = _mm256_set1_ps(b.level_out);
    const __m256 dry = _mm256_set1_ps(b.dry);
    const __m256 wet = _mm256_set1_ps(b.wet);
    const __m256 fb = _mm256_set1_ps(b.fb);

    // depth x sine fits in 32 bits (|sine| <= 65536); every delay of the sweep, from
    // base - 1024 depth to base + 1024 depth, lies 8 samples back or more and inside the line.
    const bool narrow = b.depth < 32768;
    const std::int64_t shortest = (std::int64_t(b.base) - 1024 * std::int64_t(b.depth)) >> 16;
    const std::int64_t longest = (std::int64_t(b.base) + 1024 * std::int64_t(b.depth)) >> 16;
    const bool farEnough = shortest >= 8 && longest <= b.line_mask;

    // Seven steps of the phase move less than six table entries: a group's entries then lie
    // within seven of its first unless the phase wraps inside the group.
    const std::uint64_t groupSpan = 7 * ((inc >> 32) + 1);
    const bool slowSweep = groupSpan < (6u << 20);
    // Over a group the interpolated sine moves at most 102 per table entry (plus 2 for
    // rounding), the position by depth / 64 times that: within two samples, the whole
    // delays of a group differ by 3 at most, and the taps' offsets from the first
    // sample's, 4 + k - that difference, stay in 1..15.
    const bool steadyTaps =
        double(b.depth) * (102.0 * double(groupSpan) / 1048576.0 + 2.0) / 64.0 + 1.0 <= 2.0 * 65536.0;

    int i = 0;
    for (; i + 8 <= nsamples; i += 8, groupStart += 8 * inc) {
        if (b.write_pos + 8 > b.line_mask + 1)
            break;
        const __m256i start = _mm256_set1_epi64x((long long)groupStart);
        const __m256i phase = _mm256_blend_epi32(
            _mm256_permutevar8x32_epi32(_mm256_add_epi64(start, firstSteps), upperHalves),
            _mm256_permutevar8x32_epi32(_mm256_add_epi64(start, lastSteps), upperHalves), 0xF0);
        const auto groupPhase = std::uint32_t(groupStart >> 32);
        // Table sine interpolated by the phase fraction, then S * depth / 64 taken to 32 bits
        // through 64-bit products (even and odd lanes apart).
        const __m256i index = _mm256_srli_epi32(phase, 20);
        const __m256i fraction = _mm256_and_si256(_mm256_srli_epi32(phase, 6), fractionMask);
        __m256i t0, t1;
        const bool close = slowSweep && groupPhase <= 0xFFFFFFFFu - groupSpan && (groupPhase >> 20) <= 4096 - 7;
        read_pairs(b.table, index, close, t0, t1);
        const __m256i sine =
            _mm256_add_epi32(t0, _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(t1, t0), fraction), 14));
        __m256i swing;
        if (narrow) {
            swing = _mm256_srai_epi32(_mm256_mullo_epi32(sine, depth), 6);
        } else {
            const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(sine, depth), 6);
            const __m256i odd =
                _mm256_slli_epi64(_mm256_srli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(sine, 32), depth), 6), 32);
            swing = _mm256_blend_epi32(even, odd, 0xAA);
        }
        const __m256i pos = _mm256_add_epi32(base, swing);

        // Every read must lie before the group's first write: eight samples back at least.
        const __m256i whole = _mm256_srai_epi32(pos, 16);
        if (!farEnough) {
            const __m256i reach = _mm256_and_si256(whole, lineMask);
            if (_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(reach, seven))) != 0xFF)
                break;
        }
        const __m256 t = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(pos, low16)), fractionScale);
        const __m256i writes = _mm256_add_epi32(_mm256_set1_epi32(b.write_pos), lane);
        const __m256i newer = _mm256_and_si256(_mm256_sub_epi32(writes, whole), lineMask);
        const __m256i older = _mm256_and_si256(_mm256_sub_epi32(newer, one), lineMask);
        __m256 a, c;
        read_taps(b.line, b.line_mask, newer, older, steadyTaps, a, c);
        __m256 w = _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(c, a), t));
        w = _mm256_andnot_ps(_mm256_cmp_ps(_mm256_and_ps(w, magnitude), small, _CMP_LT_OQ), w);

        const __m256 x = _mm256_mul_ps(_mm256_loadu_ps(b.in + i), levelIn);
        __m256 y = _mm256_mul_ps(x, dry);
        if (b.wet_on)
            y = _mm256_add_ps(y, _mm256_mul_ps(w, wet));
        _mm256_storeu_ps(b.out + i, _mm256_mul_ps(y, levelOut));
        _mm256_storeu_ps(b.line + b.write_pos, _mm256_add_ps(x, _mm256_mul_ps(fb, w)));
        b.write_pos = (b.write_pos + 8) & b.line_mask;
    }
    b.phase = groupStart;
    return i;
}

} // namespace

#endif

bool sweep_groups_available() noexcept
{
#ifdef KOV_SWEEP_AVX2
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

int run_sweep_groups(sweep_block& block, int nsamples) noexcept
{
#ifdef KOV_SWEEP_AVX2
    if (__builtin_cpu_supports("avx2"))
        return run_avx2(block, nsamples);
#endif
    (void)block;
    (void)nsamples;
    return 0;
}

} // namespace detail

} // namespace dsp
