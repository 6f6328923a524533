#include "audio/vesk/src/simple_flanger.h"

#include "audio/vesk/src/primitives.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KOV_SWEEP_AVX2 1
#endif

namespace dsp {

template class simple_flanger<float, 2048>;

namespace detail {

#ifdef KOV_SWEEP_AVX2

namespace {

// Eight samples a round, lane k holding sample i + k: the delay positions from the LFO
// phases, the interpolated reads gathered from the line, the mix, and the eight line
// writes stored in one go. Every operation is the per-sample step's own, in its order
// (no fused multiply-add), so the output is the same to the bit.
__attribute__((target("avx2"))) int run_avx2(sweep_block& b, int nsamples) noexcept
{
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    __m256i phase = _mm256_add_epi32(_mm256_set1_epi32(int(b.phase)),
                                     _mm256_mullo_epi32(lane, _mm256_set1_epi32(int(b.inc))));
    const __m256i phaseStep = _mm256_set1_epi32(int(b.inc * 8u));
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

    int i = 0;
    for (; i + 8 <= nsamples; i += 8) {
        if (b.write_pos + 8 > b.line_mask + 1)
            break;
        // Table sine interpolated by the phase fraction, then S * depth / 64 taken to 32 bits
        // through 64-bit products (even and odd lanes apart).
        const __m256i index = _mm256_srli_epi32(phase, 20);
        const __m256i fraction = _mm256_and_si256(_mm256_srli_epi32(phase, 6), fractionMask);
        const __m256i t0 = _mm256_i32gather_epi32(b.table, index, 4);
        const __m256i t1 = _mm256_i32gather_epi32(b.table + 1, index, 4);
        const __m256i sine =
            _mm256_add_epi32(t0, _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(t1, t0), fraction), 14));
        const __m256i even = _mm256_srli_epi64(_mm256_mul_epi32(sine, depth), 6);
        const __m256i odd =
            _mm256_slli_epi64(_mm256_srli_epi64(_mm256_mul_epi32(_mm256_srli_epi64(sine, 32), depth), 6), 32);
        const __m256i pos = _mm256_add_epi32(base, _mm256_blend_epi32(even, odd, 0xAA));

        // Every read must lie before the group's first write: eight samples back at least.
        const __m256i whole = _mm256_srai_epi32(pos, 16);
        const __m256i reach = _mm256_and_si256(whole, lineMask);
        if (_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(reach, seven))) != 0xFF)
            break;
        const __m256 t = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_and_si256(pos, low16)), fractionScale);
        const __m256i writes = _mm256_add_epi32(_mm256_set1_epi32(b.write_pos), lane);
        const __m256i newer = _mm256_and_si256(_mm256_sub_epi32(writes, whole), lineMask);
        const __m256i older = _mm256_and_si256(_mm256_sub_epi32(newer, one), lineMask);
        const __m256 a = _mm256_i32gather_ps(b.line, newer, 4);
        const __m256 c = _mm256_i32gather_ps(b.line, older, 4);
        __m256 w = _mm256_add_ps(a, _mm256_mul_ps(_mm256_sub_ps(c, a), t));
        w = _mm256_andnot_ps(_mm256_cmp_ps(_mm256_and_ps(w, magnitude), small, _CMP_LT_OQ), w);

        const __m256 x = _mm256_mul_ps(_mm256_loadu_ps(b.in + i), levelIn);
        __m256 y = _mm256_mul_ps(x, dry);
        if (b.wet_on)
            y = _mm256_add_ps(y, _mm256_mul_ps(w, wet));
        _mm256_storeu_ps(b.out + i, _mm256_mul_ps(y, levelOut));
        _mm256_storeu_ps(b.line + b.write_pos, _mm256_add_ps(x, _mm256_mul_ps(fb, w)));
        b.write_pos = (b.write_pos + 8) & b.line_mask;
        phase = _mm256_add_epi32(phase, phaseStep);
    }
    b.phase += std::uint32_t(i) * b.inc;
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
