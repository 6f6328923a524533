#include "platform/audio/PeakLimiterUnit.h"
#include "platform/audio/PeakLimiterStereoLoop.h"

#include "platform/audio/AVAudioPCMBuffer.h"
#include "platform/audio/AudioComponent.h"
#include "platform/audio/RenderGate.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KOV_LIMITER_AVX2 1
#endif

namespace {

// Frames taken at once where the held peak stays put: there e_k = h + c^k (e_0 - h),
// so the frames of a run need not wait for each other.
constexpr AUAudioFrameCount kRun = 8;
using Double4 = double __attribute__((vector_size(32)));
using RunDoubles = std::array<Double4, kRun / 4>;  // a value per frame of a run, four frames a group
using RunPowers = RunDoubles;                      // c^1 .. c^kRun

RunPowers powersOf(double c) noexcept {
    RunPowers powers{};
    double power = 1.0;
    for (Double4& group : powers)
        for (int j = 0; j < 4; ++j) group[j] = power *= c;
    return powers;
}

struct Coefficients {
    double attack, decay;  // c while the envelope rises and while it falls
    RunPowers attackPowers, decayPowers;
    AUAudioFrameCount holdFrames;
};

// How close a step must come to the held peak to land on it, so that a held peak
// comes out at exactly full scale: a share of the peak, and a floor for a silent one.
constexpr double kLandingShare = 1e-9;
constexpr double kLandingFloor = 1e-30;
inline double landingDistance(double held) noexcept { return kLandingShare * held + kLandingFloor; }

// The shared gain's envelope e, one frame at a time (the equations of the header).
struct Envelope {
    // Double precision: a float envelope stalls short of a steady peak (its steps
    // fall below the float spacing), which would let that peak through.
    double value = 0.0;
    double held = 0.0;
    double windowPeak = 0.0;
    AUAudioFrameCount holdLeft = 0;

    // Takes in a frame's peak p and returns the new e.
    double next(double peak, const Coefficients& k) noexcept {
        // The held peak is the loudest of the last hold period and anything louder since.
        held = std::max(held, peak);
        windowPeak = std::max(windowPeak, peak);
        if (holdLeft > 0) {
            --holdLeft;
        } else {
            held = windowPeak;
            windowPeak = 0.0;
            holdLeft = k.holdFrames > 0 ? k.holdFrames - 1 : 0;
        }
        const double coefficient = held > value ? k.attack : k.decay;
        const double step = coefficient * (value - held);
        // The test looks at the step rather than at the new envelope minus the target
        // (the same up to rounding), so the recursion need not wait for it.
        value = std::fabs(step) <= landingDistance(held) ? held : held + step;
        return value;
    }

    // The e of a run of kRun frames with these peaks (the loudest of them given too);
    // returns the largest. Where the peaks stay at or below the held peak inside one
    // hold period, the held peak and the direction of e stay put, so each e follows
    // from the run's first in closed form (equal to next() up to a few units in the
    // last place of e) and the run's ends bound it. Anywhere else, next() frame by
    // frame: there e may turn within the run (a hold period ending in it).
    double run(float loudest, const float (&peaks)[kRun], const Coefficients& k, RunDoubles& e) noexcept {
        if (holdLeft < kRun || double(loudest) > held) {
            double largest = 0.0;
            for (AUAudioFrameCount j = 0; j < kRun; ++j) {
                // Through a double of its own: a reference to a vector's element, as
                // std::max takes, is to a copy that one compiler makes before the store.
                const double ej = next(double(peaks[j]), k);
                e[j / 4][j % 4] = ej;
                largest = std::max(largest, ej);
            }
            return largest;
        }
        holdLeft -= kRun;
        windowPeak = std::max(windowPeak, double(loudest));
        const RunPowers& powers = held > value ? k.attackPowers : k.decayPowers;
        const double distance = value - held;
        const double landing = landingDistance(held);
        for (int g = 0; g < 2; ++g) {
            const Double4 step = powers[g] * distance;
            const Double4 size = step < 0.0 ? -step : step;
            e[g] = size <= landing ? Double4{} + held : held + step;
        }
        // The run's last e once more, as a scalar: the next run waits on it alone.
        const double last = powers[1][3] * distance;
        value = std::fabs(last) <= landing ? held : held + last;
        return std::max(e[0][0], e[1][3]);
    }
};

// A magnitude that counts as a level: a non-finite sample would leave the envelope
// infinite or NaN, and the limiter would stop turning anything down until a reset.
inline float level(float magnitude) noexcept { return magnitude <= FLT_MAX ? magnitude : 0.0f; }

// One sample under the gain 1 / max(1, e): NaN comes out as silence, and what slips
// past the envelope while it catches up stops at full scale (infinities too). At
// e <= 1 the division changes nothing and is skipped, which spares the divider most
// of the time.
inline float limited(float sample, double e) noexcept {
    const double v = double(sample);
    return v == v ? float(std::clamp(e > 1.0 ? v / e : v, -1.0, 1.0)) : 0.0f;
}

// Frames [begin, end) of any number of channels, one at a time: the definition the
// runs of the stereo loops are held to.
void limitFrames(const float* const* source, float* const* destination, UInt32 channels, AUAudioFrameCount begin,
                 AUAudioFrameCount end, Envelope& state, const Coefficients& k, float gain) noexcept {
    for (AUAudioFrameCount i = begin; i < end; ++i) {
        float loudest = 0.0f;
        for (UInt32 c = 0; c < channels; ++c)
            loudest = std::max(loudest, level(std::fabs(source[c][i] * gain)));
        const double e = state.next(double(loudest), k);
        for (UInt32 c = 0; c < channels; ++c)
            destination[c][i] = limited(source[c][i] * gain, e);
    }
}

} // namespace

struct PeakLimiterUnit::Kernel {
    // Parameter values: written by any thread through the tree, read by the render thread.
    std::atomic<AUValue> attackTime{0.012f};
    std::atomic<AUValue> decayTime{0.024f};
    std::atomic<AUValue> preGain{0.0f};
    std::atomic<bool> bypass{false};
    std::atomic<bool> resetRequested{false};
    std::atomic<peak_limiter::StereoLoop> stereoLoop{peak_limiter::StereoLoop::widest};
    // Open while the render resources below exist: a host may release them while
    // it renders, and the calls of that moment are then refused.
    platform::RenderGate gate;

    // Set while the gate is shut (main thread), read by the render thread.
    double sampleRate = 48000.0;
    AUAudioFrameCount maximumFrames = 0;
    std::shared_ptr<AVAudioPCMBuffer> input;

    // Render-thread state.
    Envelope envelope;
    AUValue appliedAttack = -1.0f, appliedDecay = -1.0f, appliedPreGain = NAN;
    Coefficients coefficients{};
    float preGainFactor = 1.0f;

    void clear() noexcept { envelope = Envelope{}; }

    void updateCoefficients() noexcept {
        const AUValue attack = attackTime.load(std::memory_order_relaxed);
        const AUValue decay = decayTime.load(std::memory_order_relaxed);
        const AUValue gain = preGain.load(std::memory_order_relaxed);
        if (attack != appliedAttack) {
            appliedAttack = attack;
            coefficients.attack = std::exp(-1.0 / (double(attack) * sampleRate));
            coefficients.attackPowers = powersOf(coefficients.attack);
        }
        if (decay != appliedDecay) {
            appliedDecay = decay;
            coefficients.decay = std::exp(-1.0 / (double(decay) * sampleRate));
            coefficients.decayPowers = powersOf(coefficients.decay);
        }
        if (gain != appliedPreGain) {
            appliedPreGain = gain;
            preGainFactor = float(std::pow(10.0, double(gain) / 20.0));
        }
    }

    AUAudioUnitStatus render(AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp,
                             AUAudioFrameCount frameCount, NSInteger outputBusNumber, AudioBufferList* outputData,
                             const AURenderPullInputBlock* pullInputBlock) noexcept;
    // Both channels side by side, each frame read and written once, in place or not.
    void limitStereo(const float* left, const float* right, float* leftOut, float* rightOut,
                     AUAudioFrameCount frames) noexcept;
};

namespace {

// Four frames of one channel at once; plain loops over them would not vectorise
// for the selects. Loads and stores go through memcpy: the buffers need no alignment.
using Float4 = float __attribute__((vector_size(16)));

Float4 load4(const float* p) noexcept {
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void store4(float* p, Float4 v) noexcept { std::memcpy(p, &v, sizeof v); }

using Int4 = std::int32_t __attribute__((vector_size(16)));

// level(|v|) of four samples; the magnitude is the sample without its sign bit.
Float4 levels4(Float4 v) noexcept {
    const Float4 magnitude = Float4(Int4(v) & 0x7fffffff);
    return magnitude <= FLT_MAX ? magnitude : Float4{};
}

// limited(v, e) of four samples while e <= 1: the samples held to full scale, NaN
// silenced.
Float4 clamped4(Float4 v) noexcept {
    const Float4 above = v > -1.0f ? v : -1.0f;
    const Float4 y = above < 1.0f ? above : 1.0f;
    return v == v ? y : 0.0f;
}

// limited(v, e) of four samples, each frame with its gain g = 1 / max(1, e): the
// product, taken in double precision, lands within one rounding of the quotient.
// Clamping after the rounding to float gives what clamping before it would (full
// scale is a float, and rounding keeps the order), and as the gain is positive and
// finite a product is NaN exactly when its sample is.
Float4 limited4(Float4 samples, const Double4& gain) noexcept {
    return clamped4(__builtin_convertvector(__builtin_convertvector(samples, Double4) * gain, Float4));
}

struct StereoBlock {
    const float* left;
    const float* right;
    float* leftOut;
    float* rightOut;
    AUAudioFrameCount frames;
};

// The frames from i on that make no whole run, one at a time.
void limitStereoFrames(const StereoBlock& b, AUAudioFrameCount i, Envelope& state, const Coefficients& k,
                       float gain) noexcept {
    const float* const source[2] = {b.left, b.right};
    float* const destination[2] = {b.leftOut, b.rightOut};
    limitFrames(source, destination, 2, i, b.frames, state, k, gain);
}

// The stereo loop in four-frame groups of the compiler's portable vectors: what every
// processor runs, and the reference for the wider loop below.
void limitStereoPortable(const StereoBlock& b, Envelope& envelope, const Coefficients& k, float gain) noexcept {
    static_assert(kRun == 8, "a run is two groups of four frames");
    // A local copy stays in registers: the stores to the output may alias anything.
    Envelope state = envelope;
    const float* left = b.left;
    const float* right = b.right;
    float* leftOut = b.leftOut;
    float* rightOut = b.rightOut;
    const AUAudioFrameCount frames = b.frames;
    AUAudioFrameCount i = 0;
    for (; i + kRun <= frames; i += kRun) {
        const Float4 l0 = load4(left + i) * gain, l1 = load4(left + i + 4) * gain;
        const Float4 r0 = load4(right + i) * gain, r1 = load4(right + i + 4) * gain;
        const Float4 a0 = levels4(l0), a1 = levels4(l1), c0 = levels4(r0), c1 = levels4(r1);
        const Float4 peaks0 = a0 < c0 ? c0 : a0, peaks1 = a1 < c1 ? c1 : a1;
        const Float4 pair = peaks0 < peaks1 ? peaks1 : peaks0;
        const float loudest = std::max(std::max(pair[0], pair[1]), std::max(pair[2], pair[3]));
        float peaks[kRun];
        store4(peaks, peaks0);
        store4(peaks + 4, peaks1);

        RunDoubles e;
        if (state.run(loudest, peaks, k, e) <= 1.0) {
            store4(leftOut + i, clamped4(l0));
            store4(leftOut + i + 4, clamped4(l1));
            store4(rightOut + i, clamped4(r0));
            store4(rightOut + i + 4, clamped4(r1));
        } else {
            const Double4 g0 = 1.0 / (e[0] < 1.0 ? 1.0 : e[0]), g1 = 1.0 / (e[1] < 1.0 ? 1.0 : e[1]);
            store4(leftOut + i, limited4(l0, g0));
            store4(leftOut + i + 4, limited4(l1, g1));
            store4(rightOut + i, limited4(r0, g0));
            store4(rightOut + i + 4, limited4(r1, g1));
        }
    }
    limitStereoFrames(b, i, state, k, gain);
    envelope = state;
}

#ifdef KOV_LIMITER_AVX2

// The same loop in AVX2 instructions, eight frames of a channel to a register, with
// the helpers above (levels8, clamped8 and limited8 are levels4, clamped4 and
// limited4 on eight frames). It is written out because code built for any processor
// keeps the four-wide float-to-double conversions split in two even where the
// AVX2 build inlines it.
__attribute__((target("avx2"))) inline __m256 levels8(__m256 v) noexcept {
    const __m256 magnitude = _mm256_and_ps(v, _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff)));
    return _mm256_and_ps(magnitude, _mm256_cmp_ps(magnitude, _mm256_set1_ps(FLT_MAX), _CMP_LE_OQ));
}

// _mm256_max_ps(a, b) is a > b ? a : b and _mm256_min_ps(a, b) is a < b ? a : b, one
// instruction each: NaN passes both and is then silenced.
__attribute__((target("avx2"))) inline __m256 clamped8(__m256 v) noexcept {
    const __m256 y = _mm256_min_ps(_mm256_max_ps(v, _mm256_set1_ps(-1.0f)), _mm256_set1_ps(1.0f));
    return _mm256_and_ps(y, _mm256_cmp_ps(v, v, _CMP_ORD_Q));
}

__attribute__((target("avx2"))) inline __m256 limited8(__m256 v, __m256d gain0, __m256d gain1) noexcept {
    const __m128 y0 = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(v)), gain0));
    const __m128 y1 = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(v, 1)), gain1));
    return clamped8(_mm256_set_m128(y1, y0));
}

__attribute__((target("avx2"))) void limitStereoAvx2(const StereoBlock& b, Envelope& envelope,
                                                     const Coefficients& k, float gain) noexcept {
    static_assert(kRun == 8, "a run is one register of eight frames");
    Envelope state = envelope;
    const __m256 preGain = _mm256_set1_ps(gain);
    const __m256d one = _mm256_set1_pd(1.0);
    AUAudioFrameCount i = 0;
    for (; i + kRun <= b.frames; i += kRun) {
        const __m256 l = _mm256_mul_ps(_mm256_loadu_ps(b.left + i), preGain);
        const __m256 r = _mm256_mul_ps(_mm256_loadu_ps(b.right + i), preGain);
        const __m256 peaks = _mm256_max_ps(levels8(l), levels8(r));
        __m128 pair = _mm_max_ps(_mm256_castps256_ps128(peaks), _mm256_extractf128_ps(peaks, 1));
        pair = _mm_max_ps(pair, _mm_movehl_ps(pair, pair));
        const float loudest = _mm_cvtss_f32(_mm_max_ss(pair, _mm_shuffle_ps(pair, pair, 1)));
        alignas(32) float frame[kRun];
        _mm256_store_ps(frame, peaks);

        RunDoubles e;
        if (state.run(loudest, frame, k, e) <= 1.0) {
            _mm256_storeu_ps(b.leftOut + i, clamped8(l));
            _mm256_storeu_ps(b.rightOut + i, clamped8(r));
        } else {
            const __m256d gain0 = _mm256_div_pd(one, _mm256_max_pd(e[0], one));
            const __m256d gain1 = _mm256_div_pd(one, _mm256_max_pd(e[1], one));
            _mm256_storeu_ps(b.leftOut + i, limited8(l, gain0, gain1));
            _mm256_storeu_ps(b.rightOut + i, limited8(r, gain0, gain1));
        }
    }
    limitStereoFrames(b, i, state, k, gain);
    envelope = state;
}

#endif

} // namespace

void PeakLimiterUnit::Kernel::limitStereo(const float* left, const float* right, float* leftOut, float* rightOut,
                                          AUAudioFrameCount frames) noexcept {
    const StereoBlock block{left, right, leftOut, rightOut, frames};
#ifdef KOV_LIMITER_AVX2
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2 && stereoLoop.load(std::memory_order_relaxed) == peak_limiter::StereoLoop::widest) {
        limitStereoAvx2(block, envelope, coefficients, preGainFactor);
        return;
    }
#endif
    limitStereoPortable(block, envelope, coefficients, preGainFactor);
}

AUAudioUnitStatus PeakLimiterUnit::Kernel::render(AudioUnitRenderActionFlags*, const AudioTimeStamp* timestamp,
                                                  AUAudioFrameCount frameCount, NSInteger outputBusNumber,
                                                  AudioBufferList* outputData,
                                                  const AURenderPullInputBlock* pullInputBlock) noexcept {
    const platform::RenderGate::Pass pass(gate);
    if (!pass)
        return kAudioUnitErr_Uninitialized;
    if (frameCount > maximumFrames)
        return kAudioUnitErr_TooManyFramesToProcess;
    if (outputBusNumber != 0)
        return kAudioUnitErr_InvalidElement;
    if (!outputData)
        return kAudio_ParamError;
    if (!pullInputBlock || !*pullInputBlock)
        return kAudioUnitErr_NoConnection;

    // The input is pulled straight into the output buffers when they hold the block,
    // and limited there in place; otherwise into our own buffer. The pull may also
    // point the list at its own memory.
    AudioBufferList* in = input->mutableAudioBufferList();
    const AudioBufferList* own = input->audioBufferList();
    const UInt32 bytes = frameCount * UInt32(sizeof(float));
    bool inPlace = outputData->mNumberBuffers >= in->mNumberBuffers;
    for (UInt32 b = 0; inPlace && b < in->mNumberBuffers; ++b) {
        const AudioBuffer& out = outputData->mBuffers[b];
        inPlace = out.mData && out.mDataByteSize >= bytes && out.mNumberChannels == own->mBuffers[b].mNumberChannels;
    }
    for (UInt32 b = 0; b < in->mNumberBuffers; ++b) {
        in->mBuffers[b] = own->mBuffers[b];
        if (inPlace)
            in->mBuffers[b].mData = outputData->mBuffers[b].mData;
        in->mBuffers[b].mDataByteSize = bytes;
    }
    AudioUnitRenderActionFlags pullFlags = 0;
    static const AudioTimeStamp zeroTime{};
    const AUAudioUnitStatus pulled = (*pullInputBlock)(&pullFlags, timestamp ? timestamp : &zeroTime, frameCount, 0, in);
    if (pulled != noErr)
        return pulled;

    if (outputData->mNumberBuffers > 0 && outputData->mBuffers[0].mData == nullptr) {
        for (UInt32 b = 0; b < outputData->mNumberBuffers && b < in->mNumberBuffers; ++b)
            outputData->mBuffers[b] = in->mBuffers[b];
    }

    // Channels both lists have, and no more frames than every buffer holds.
    const UInt32 channels = std::min({in->mNumberBuffers, outputData->mNumberBuffers, UInt32(kMaximumChannels)});
    AUAudioFrameCount frames = frameCount;
    const float* source[kMaximumChannels];
    float* destination[kMaximumChannels];
    for (UInt32 c = 0; c < channels; ++c) {
        source[c] = static_cast<const float*>(in->mBuffers[c].mData);
        destination[c] = static_cast<float*>(outputData->mBuffers[c].mData);
        if (!source[c] || !destination[c])
            return kAudio_ParamError;
        frames = std::min({frames, in->mBuffers[c].mDataByteSize / UInt32(sizeof(float)),
                           outputData->mBuffers[c].mDataByteSize / UInt32(sizeof(float))});
    }
    for (UInt32 c = channels; c < outputData->mNumberBuffers; ++c)
        if (auto* data = outputData->mBuffers[c].mData)
            std::memset(data, 0, outputData->mBuffers[c].mDataByteSize);

    if (resetRequested.exchange(false, std::memory_order_acq_rel))
        clear();
    updateCoefficients();

    if (bypass.load(std::memory_order_relaxed)) {
        // What the envelope held belongs to the sound before the bypass.
        clear();
        for (UInt32 c = 0; c < channels; ++c)
            if (destination[c] != source[c])
                std::memmove(destination[c], source[c], frames * sizeof(float));
    } else if (channels == 2) {
        limitStereo(source[0], source[1], destination[0], destination[1], frames);
    } else {
        limitFrames(source, destination, channels, 0, frames, envelope, coefficients, preGainFactor);
    }
    for (UInt32 c = 0; c < channels; ++c)
        outputData->mBuffers[c].mDataByteSize = frames * UInt32(sizeof(float));
    return noErr;
}

// --- The unit -----------------------------------------------------------------------

void PeakLimiterUnit::registerComponent(AudioComponentRegistry& registry) {
    registry.registerUnitClass<PeakLimiterUnit>(kComponentDescription, "System: Peak Limiter", 0x00010000);
}

PeakLimiterUnit::PeakLimiterUnit() : kernel_(std::make_shared<Kernel>()) {}

std::shared_ptr<PeakLimiterUnit> PeakLimiterUnit::create(const AudioComponentDescription& description,
                                                         AudioComponentInstantiationOptions options,
                                                         NSError* outError) {
    auto unit = std::make_shared<PeakLimiterUnit>();
    if (!unit->initialize(description, options, outError))
        return nullptr;
    return unit;
}

bool PeakLimiterUnit::initialize(const AudioComponentDescription& description,
                                 AudioComponentInstantiationOptions options, NSError* outError) {
    if (!init(description, options, outError))
        return false;

    auto makeBus = [] {
        auto bus = AUAudioUnitBus::create(AVAudioFormat::standardFormat(48000.0, 2));
        bus->setMaximumChannelCount(kMaximumChannels);
        return bus;
    };
    inputBusArray_ = std::make_shared<AUAudioUnitBusArray>(this, AUAudioUnitBusTypeInput,
                                                           std::vector<std::shared_ptr<AUAudioUnitBus>>{makeBus()});
    outputBusArray_ = std::make_shared<AUAudioUnitBusArray>(this, AUAudioUnitBusTypeOutput,
                                                            std::vector<std::shared_ptr<AUAudioUnitBus>>{makeBus()});

    const auto flags = kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_IsWritable;
    auto attack = AUParameterTree::createParameter("attackTime", "Attack Time", kAttackTime, 0.001f, 0.03f,
                                                   kAudioUnitParameterUnit_Seconds, std::nullopt, flags);
    auto decay = AUParameterTree::createParameter("decayTime", "Decay Time", kDecayTime, 0.001f, 0.06f,
                                                  kAudioUnitParameterUnit_Seconds, std::nullopt, flags);
    auto gain = AUParameterTree::createParameter("preGain", "Pre-Gain", kPreGain, -40.0f, 40.0f,
                                                 kAudioUnitParameterUnit_Decibels, std::nullopt, flags);
    auto tree = AUParameterTree::createTree({attack, decay, gain});

    // The callbacks hold the kernel, never the unit.
    std::shared_ptr<Kernel> kernel = kernel_;
    auto slot = [](Kernel& k, AUParameterAddress address) -> std::atomic<AUValue>* {
        switch (address) {
        case kAttackTime: return &k.attackTime;
        case kDecayTime: return &k.decayTime;
        case kPreGain: return &k.preGain;
        default: return nullptr;
        }
    };
    tree->setImplementorValueObserver([kernel, slot](AUParameter& parameter, AUValue value) {
        if (auto* target = slot(*kernel, parameter.address()))
            target->store(value, std::memory_order_relaxed);
    });
    tree->setImplementorValueProvider([kernel, slot](AUParameter& parameter) {
        auto* source = slot(*kernel, parameter.address());
        return source ? source->load(std::memory_order_relaxed) : 0.0f;
    });
    setParameterTree(std::move(tree));
    return true;
}

std::shared_ptr<AUAudioUnitBusArray> PeakLimiterUnit::inputBusses() { return inputBusArray_; }
std::shared_ptr<AUAudioUnitBusArray> PeakLimiterUnit::outputBusses() { return outputBusArray_; }

bool PeakLimiterUnit::shouldChangeToFormat(const AVAudioFormat& format, const AUAudioUnitBus&) {
    return format.isStandard() && format.channelCount() <= kMaximumChannels;
}

bool PeakLimiterUnit::allocateRenderResources(NSError* outError) {
    // What can fail, memory running out at any allocation included, comes before
    // anything changes, so that a limiter that renders renders on.
    std::shared_ptr<AVAudioPCMBuffer> input;
    AUAudioFrameCount frames = 0;
    double sampleRate = 0.0;
    try {
        readyMemoryErrors();
        auto refuse = [outError](OSStatus code, const char* text) {
            if (outError)
                *outError = NSError::status(code, text);
            return false;
        };
        const auto inputFormat = inputBusArray_->objectAtIndexedSubscript(0)->format();
        const auto outputFormat = outputBusArray_->objectAtIndexedSubscript(0)->format();
        if (inputFormat->channelCount() != outputFormat->channelCount() ||
            inputFormat->sampleRate() != outputFormat->sampleRate())
            return refuse(kAudioUnitErr_FormatNotSupported, "The input and output formats of the limiter differ.");
        frames = maximumFramesToRender();
        if (frames > kMaximumFramesLimit)
            return refuse(kAudioUnitErr_TooManyFramesToProcess, "The maximum frames to render is too large.");
        sampleRate = outputFormat->sampleRate();
        input = frames > 0 ? AVAudioPCMBuffer::create(inputFormat, frames) : nullptr;
        if (frames > 0 && !input)
            return refuse(kAudio_MemFullError, "The limiter could not allocate its input buffer.");
        if (!AUAudioUnit::allocateRenderResources(outError))
            return false;
    } catch (const std::bad_alloc&) {
        return refuseForMemory(outError);
    }

    // Nothing here fails.
    Kernel& kernel = *kernel_;
    kernel.gate.close();
    kernel.input = std::move(input);
    kernel.input->setFrameLength(frames);
    kernel.sampleRate = sampleRate;
    kernel.maximumFrames = frames;
    kernel.coefficients.holdFrames = AUAudioFrameCount(std::lround(kHoldTime * kernel.sampleRate));
    kernel.clear();
    kernel.appliedAttack = kernel.appliedDecay = -1.0f;
    kernel.appliedPreGain = NAN;
    kernel.resetRequested.store(false, std::memory_order_relaxed);
    kernel.gate.open();
    return true;
}

void PeakLimiterUnit::deallocateRenderResources() {
    kernel_->gate.close();
    kernel_->input = nullptr;
    AUAudioUnit::deallocateRenderResources();
}

void PeakLimiterUnit::reset() {
    AUAudioUnit::reset();
    kernel_->resetRequested.store(true, std::memory_order_release);
}

struct peak_limiter::KernelAccess {
    static PeakLimiterUnit::Kernel& of(PeakLimiterUnit& unit) { return *unit.kernel_; }
};

void peak_limiter::setStereoLoop(PeakLimiterUnit& unit, StereoLoop loop) {
    KernelAccess::of(unit).stereoLoop.store(loop, std::memory_order_relaxed);
}

void PeakLimiterUnit::setShouldBypassEffect(bool bypass) {
    AUAudioUnit::setShouldBypassEffect(bypass);
    kernel_->bypass.store(bypass, std::memory_order_relaxed);
}

AUInternalRenderBlock PeakLimiterUnit::internalRenderBlock() {
    return [kernel = kernel_](AudioUnitRenderActionFlags* actionFlags, const AudioTimeStamp* timestamp,
                              AUAudioFrameCount frameCount, NSInteger outputBusNumber, AudioBufferList* outputData,
                              const AURenderEvent*, const AURenderPullInputBlock* pullInputBlock) {
        return kernel->render(actionFlags, timestamp, frameCount, outputBusNumber, outputData, pullInputBlock);
    };
}
