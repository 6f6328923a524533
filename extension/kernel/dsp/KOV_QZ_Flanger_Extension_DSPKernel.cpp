#include "extension/kernel/dsp/KOV_QZ_Flanger_Extension_DSPKernel.h"

#include "extension/kernel/KOV_QZ_Flanger_Extension_Parameters.h"
#include "extension/kernel/dsp/FiniteSamples.h"

#include "platform/foundation/Console.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KOV_KERNEL_AVX2 1
#endif

namespace {

using Module = effects::flanger_audio_module;

// Default values of the parameter tree; each knob meets the module's own default there.
constexpr float kTreeDepth = 0.33f;
constexpr float kTreeDelay = 0.25f;
constexpr float kTreeFeedback = 0.33f;
constexpr float kTreeLFOFrequency = 0.25f;
constexpr float kTreeLFORandom = 0.33f;

// The rate modulation (shape, randomness) is re-evaluated this often.
constexpr AUAudioFrameCount kControlFrames = 32;
// A feedback glide moves the delay lines' feedback in steps this short.
constexpr AUAudioFrameCount kFeedbackStepFrames = 4;
// Split points glide to a new setting over this time.
constexpr double kSplitGlideSeconds = 0.01;
// Length of the bypass crossover.
constexpr int kBypassRampFrames = 1024;
// The effect runs in pieces of this size, so that a piece's bands, delay-line reads and
// output stay in the first-level cache between the stages.
constexpr AUAudioFrameCount kPieceFrames = 512;
// Strongest warp of the sine sweep; 1 would stop the sweep at its turning points.
constexpr float kMaxShapeWarp = 0.9f;
// Randomness at full: the LFO rate drifts up to one octave either way.
constexpr float kMaxRandomOctaves = 1.f;
// Length of one leg of the random drift.
constexpr double kNoiseLegSeconds = 0.25;

float clamp01(float value) { return std::clamp(value, 0.f, 1.f); }

// Through (0, low), (knobDefault, atDefault), (1, high), geometric between the points;
// exactly `atDefault` at the knob's default.
float logThrough(float knob, float knobDefault, float low, float atDefault, float high)
{
    const float v = clamp01(knob);
    if (v < knobDefault)
        return atDefault * std::pow(low / atDefault, 1.f - v / knobDefault);
    return atDefault * std::pow(high / atDefault, (v - knobDefault) / (1.f - knobDefault));
}

// As logThrough, but linear between the points.
float linearThrough(float knob, float knobDefault, float low, float atDefault, float high)
{
    const float v = clamp01(knob);
    if (v < knobDefault)
        return atDefault - (atDefault - low) * (1.f - v / knobDefault);
    return atDefault + (high - atDefault) * ((v - knobDefault) / (1.f - knobDefault));
}

std::uint32_t nextRandom(std::uint32_t& state)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// Four lanes of plain float arithmetic (the same results as four scalar steps), for the
// loops the compiler's default cost model leaves scalar.
using Float4 = float __attribute__((vector_size(16)));

Float4 load4(const float* p)
{
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void store4(float* p, Float4 v) { std::memcpy(p, &v, sizeof v); }

// out = (low + middle + high) x wetGain + out x dryGain for each sample, eight at a time
// where the processor has AVX2; returns the samples done (a multiple of eight).
#ifdef KOV_KERNEL_AVX2
__attribute__((target("avx2"))) AUAudioFrameCount sumAndMixWide(float* out, const float* low, const float* middle,
                                                               const float* high, float wetGain, float dryGain,
                                                               AUAudioFrameCount frames)
{
    const __m256 wet = _mm256_set1_ps(wetGain), dry = _mm256_set1_ps(dryGain);
    AUAudioFrameCount i = 0;
    for (; i + 8 <= frames; i += 8) {
        const __m256 sum = _mm256_add_ps(_mm256_add_ps(_mm256_loadu_ps(low + i), _mm256_loadu_ps(middle + i)),
                                         _mm256_loadu_ps(high + i));
        _mm256_storeu_ps(out + i,
                         _mm256_add_ps(_mm256_mul_ps(sum, wet), _mm256_mul_ps(_mm256_loadu_ps(out + i), dry)));
    }
    return i;
}

AUAudioFrameCount sumAndMix(float* out, const float* low, const float* middle, const float* high, float wetGain,
                            float dryGain, AUAudioFrameCount frames)
{
    return __builtin_cpu_supports("avx2") ? sumAndMixWide(out, low, middle, high, wetGain, dryGain, frames) : 0;
}
#else
AUAudioFrameCount sumAndMix(float*, const float*, const float*, const float*, float, float, AUAudioFrameCount)
{
    return 0;
}
#endif

float* channelData(const AudioBufferList* list, UInt32 channel, AUAudioFrameCount offset)
{
    float* data = static_cast<float*>(list->mBuffers[channel].mData);
    return data ? data + offset : nullptr;
}

} // namespace

KOV_QZ_Flanger_Extension_DSPKernel::KOV_QZ_Flanger_Extension_DSPKernel()
    : analyzer(4096, 2, 48000.f), bypassFade(kBypassRampFrames)
{
    for (std::atomic<float>& value : fParameters)
        value.store(0.f, std::memory_order_relaxed);
}

void KOV_QZ_Flanger_Extension_DSPKernel::init(int channelCount, double inSampleRate)
{
    setSamplerate(float(inSampleRate));
    numChannels = channelCount;
    reset();
}

void KOV_QZ_Flanger_Extension_DSPKernel::reset()
{
    analyzer.clear();
    bands.reset();
    applySplitPoints(0);
    applyModuleSettings();
    flanger.activate();  // clears the delay lines, restarts the LFOs at their stereo offset
    restartDrift();
    freshStart = true;
}

void KOV_QZ_Flanger_Extension_DSPKernel::restartDrift()
{
    // The drift's random points come from the seed again, so the same settings and
    // input render the same sound after every reset. The lines run at their base rate
    // (activate() set it) until the first control block steers them.
    noiseSeed = kNoiseSeed;
    noiseFrom = 0.f;
    noiseTo = 0.f;
    noisePosition = 1.f;
    framesToNextControl = 0;
    ratesModulated = false;
}

void KOV_QZ_Flanger_Extension_DSPKernel::clearTails()
{
    bands.reset();
    flanger.left.reset();
    flanger.right.reset();
}

void KOV_QZ_Flanger_Extension_DSPKernel::setSamplerate(float rate)
{
    if (!(std::isfinite(rate) && rate > 0.f))
        return;
    fSamplerate = rate;
    analyzer.setSamplerate(rate);
    bands.setSamplerate(rate);
    // Settings first: the delay limits depend on the rate, and set-up recomputes from them.
    applyModuleSettings();
    flanger.set_sample_rate(rate >= 4294967040.f ? 4294967040u : std::uint32_t(std::max(rate, 1.f)));
    framesToNextControl = 0;
}

bool KOV_QZ_Flanger_Extension_DSPKernel::setParameter(AUParameterAddress address, AUValue value)
{
    if (address >= kKOVParameterCount)
        return false;
    if (!std::isfinite(value)) {
        platform::Console::printf(
            "KOV_QZ_Flanger_Extension_DSPKernel::setParameter ERROR: non-finite value refused, address:%llu\n",
            static_cast<unsigned long long>(address));
        return false;
    }
    fParameters[address].store(value, std::memory_order_relaxed);
    // The render thread picks the change up at its next slice. The value is in force
    // before the line is printed, should no memory be left for the line.
    if (address == kFrequencySplitLP || address == kFrequencySplitHP)
        splitChanges.fetch_add(1, std::memory_order_release);
    else
        settingChanges.fetch_add(1, std::memory_order_release);
    platform::Console::printf("unit received parameter : address:%llu, value:%f\n",
                              static_cast<unsigned long long>(address), double(value));
    return true;
}

AUValue KOV_QZ_Flanger_Extension_DSPKernel::getParameter(AUParameterAddress address) const
{
    return address < kKOVParameterCount ? fParameters[address].load(std::memory_order_relaxed) : 0.f;
}

void KOV_QZ_Flanger_Extension_DSPKernel::setParameterAutomated(AUParameterAddress address, AUValue value,
                                                               AUEventSampleTime)
{
    // A host's event comes from outside: held to the parameter's range, as the tree would.
    if (address < kKOVParameterCount && std::isfinite(value)) {
        const auto& row = KOV_QZ_Flanger_Extension_Parameters::kDefinitions[address];
        value = std::clamp(value, row.minimum, row.maximum);
    }
    setParameter(address, value);
}

void KOV_QZ_Flanger_Extension_DSPKernel::handleMIDIEvent(const AUMIDIEvent&) {}

void KOV_QZ_Flanger_Extension_DSPKernel::setBuffers(const AudioBufferList* inBufferList,
                                                    AudioBufferList* outBufferList, NSInteger outputBusNumber)
{
    inBufferListPtr = inBufferList;
    outBufferListPtr = outBufferList;
    currentOutputNumber = outputBusNumber;
}

void KOV_QZ_Flanger_Extension_DSPKernel::process2(AUAudioFrameCount, AUAudioFrameCount) {}

void KOV_QZ_Flanger_Extension_DSPKernel::process(AUAudioFrameCount frameCount, AUAudioFrameCount bufferOffset)
{
    while (frameCount > 0) {
        const AUAudioFrameCount frames = std::min(frameCount, kSliceFrames);
        renderSlice(frames, bufferOffset);
        frameCount -= frames;
        bufferOffset += frames;
    }
}

void KOV_QZ_Flanger_Extension_DSPKernel::renderSlice(AUAudioFrameCount frames, AUAudioFrameCount offset)
{
    if (!inBufferListPtr || !outBufferListPtr)
        return;
    applyPendingChanges();

    // The channels both lists have; a mismatch copies what it can.
    const UInt32 channels = std::min({UInt32(std::max(numChannels, 0)), inBufferListPtr->mNumberBuffers,
                                      outBufferListPtr->mNumberBuffers});
    for (UInt32 c = 0; c < channels; ++c) {
        const float* in = channelData(inBufferListPtr, c, offset);
        float* out = channelData(outBufferListPtr, c, offset);
        if (in && out && in != out)
            std::memmove(out, in, frames * sizeof(float));
        // A host's bad or absurd sample reaches neither the filters and lines nor the limiter.
        if (out)
            finite_samples::silenceOutOfRange(out, frames);
    }

    if (numChannels != 2 || channels < 2)
        return;
    float* left = channelData(outBufferListPtr, 0, offset);
    float* right = channelData(outBufferListPtr, 1, offset);
    if (!left || !right || left == right)
        return;  // not two channels

    const bool bypassed = getBypassed() || isSwitchedOn(getParameter(kBypass));
    if (bypassFade.update(bypassed, frames)) {
        fullyBypassed = true;
        return;
    }
    if (fullyBypassed) {
        // What the filters and lines held when the effect stopped is long out of date.
        clearTails();
        if (outputStage)
            outputStage->restart();
        fullyBypassed = false;
    }
    const bool crossing = bypassFade.get_mix_start() != 0.f || bypassFade.get_mix_end() != 0.f;
    if (crossing) {
        std::copy_n(left, frames, temp[0]);
        std::copy_n(right, frames, temp[1]);
    }
    for (AUAudioFrameCount done = 0; done < frames; done += kPieceFrames)
        renderEffect(left + done, right + done, std::min(frames - done, kPieceFrames));
    if (outputStage)
        outputStage->process(left, right, frames);
    if (crossing) {
        const float* const dry[2] = {temp[0], temp[1]};
        float* const out[2] = {left, right};
        bypassFade.crossfade(dry, out, 2, 0, frames);
    }
}

void KOV_QZ_Flanger_Extension_DSPKernel::renderEffect(float* left, float* right, AUAudioFrameCount frames)
{
    applyInputGain(left, right, frames);
    bands.split(left, right, int(frames));
    runFlanger(bands.getBPLeft(), bands.getBPRight(), frames);
    crossAndPan(bands.getBPLeft(), bands.getBPRight(), frames);
    mixOutput(left, right, frames);
    // Input in range can still drive the filters or the feedback beyond it, and what
    // is then in their state would stay there for long.
    if (!finite_samples::allInRange(left, frames) || !finite_samples::allInRange(right, frames)) {
        clearTails();
        finite_samples::silenceOutOfRange(left, frames);
        finite_samples::silenceOutOfRange(right, frames);
    }
}

void KOV_QZ_Flanger_Extension_DSPKernel::applyInputGain(float* left, float* right, AUAudioFrameCount frames)
{
    if (inputGain.active()) {
        for (AUAudioFrameCount i = 0; i < frames; ++i) {
            const float g = inputGain.get();
            left[i] *= g;
            right[i] *= g;
        }
        return;
    }
    const float g = inputGain.get_last();
    if (g == 1.f)
        return;
    for (AUAudioFrameCount i = 0; i < frames; ++i) {
        left[i] *= g;
        right[i] *= g;
    }
}

void KOV_QZ_Flanger_Extension_DSPKernel::applyPendingChanges()
{
    if (freshStart) {
        // No crossover from a state that was never heard.
        const bool bypassed = getBypassed() || isSwitchedOn(getParameter(kBypass));
        bypassFade = dsp::bypass(kBypassRampFrames);
        if (bypassed)
            bypassFade.update(true, kBypassRampFrames);
        fullyBypassed = bypassed;
    }
    const std::uint32_t split = splitChanges.load(std::memory_order_acquire);
    if (split != appliedSplitChanges) {
        appliedSplitChanges = split;
        applySplitPoints(freshStart ? 0 : int(kSplitGlideSeconds * double(fSamplerate)));
    }
    const std::uint32_t settings = settingChanges.load(std::memory_order_acquire);
    if (settings != appliedSettingChanges || freshStart) {
        appliedSettingChanges = settings;
        applyModuleSettings();
        applySignalSettings(freshStart);
        freshStart = false;
    }
}

void KOV_QZ_Flanger_Extension_DSPKernel::applySplitPoints(int glideFrames)
{
    // The upper point rules: the lower one never rises above it, whatever the order in
    // which the two were set. The square root maps the knob onto the filters' scale.
    const float upper = std::sqrt(clamp01(getParameter(kFrequencySplitHP)));
    const float lower = std::sqrt(std::clamp(getParameter(kFrequencySplitLP), 0.f, upper * upper));
    // Move in the order that never meets the splitter's own "lower <= upper" clamp.
    if (upper >= bands.getCutoff1()) {
        bands.setCutoff2(upper, glideFrames);
        bands.setCutoff1(lower, glideFrames);
    } else {
        bands.setCutoff1(lower, glideFrames);
        bands.setCutoff2(upper, glideFrames);
    }
}

// How the knobs reach the sound. Knobs run 0..1 (gains 0..2); curves pass through the
// module's own defaults at the tree's defaults, and the module clamps every setting to
// its own parameter table.
//
//   address          steers                                 at 0        at default      at 1
//    2 input gain    gain of what enters, dry and wet       0           1  -> x1        2 -> x2
//    3 output gain   gain of what leaves, after the mix     0           1  -> x1        2 -> x2
//    7 depth         module mod_depth, ms, geometric        0.1 ms      0.33 -> 2 ms    10 ms
//    8 delay         module min_delay, ms, geometric        0.1 ms      0.25 -> 0.2 ms  10 ms
//    9 feedback      module feedback, linear                0           0.33 -> 0.8     0.95
//   10 cross         middle band L/R cross-mix              L-R (-1)    0.5 -> none     L+R (mono)
//   11 panning       middle band balance                    left only   0.5 -> centre   right only
//   12 LFO frequency module mod_rate, Hz, geometric         0.01 Hz     0.25 -> 0.1 Hz  10 Hz
//   13 randomness    random drift of the LFO rate           none        0.33 -> none    +-1 octave
//   14 LFO shape     warp of the sine sweep toward triangle sine        0 -> sine       near triangle
//   15 LFO stereo    module stereo phase, degrees, linear   0           0.5 -> 90       180
//
// The module bounds delay and depth to what its lines hold: 10 + 10 ms up to 409 kHz.
// Randomness holds at none up to its default: the default must keep the steady sweep
// the effect has always had at the tree's defaults, and turning the knob down from there
// can only mean "no drift" as well. The drift grows over the upper part of the travel.
// Gains, mix, cross, panning and feedback glide to a new value; split points glide their
// filter coefficients; delay and depth move the delay position along the lines' own glide.
void KOV_QZ_Flanger_Extension_DSPKernel::applyModuleSettings()
{
    const float minDelayMs = logThrough(getParameter(kChorusDelay), kTreeDelay, 0.1f, 0.2f, 10.f);
    const float depthMs = logThrough(getParameter(kChorusDepth), kTreeDepth, 0.1f, 2.f, 10.f);
    baseRate = logThrough(getParameter(kChorusLFOFrequency), kTreeLFOFrequency, 0.01f, 0.1f, 10.f);

    flanger.set_param(Module::par_delay, minDelayMs);
    flanger.set_param(Module::par_depth, depthMs);
    flanger.set_param(Module::par_rate, baseRate);
    flanger.set_param(Module::par_fb, linearThrough(getParameter(kChorusFeedback), kTreeFeedback, 0.f, 0.8f, 0.95f));
    flanger.set_param(Module::par_stereo, 180.f * clamp01(getParameter(kChorusLFOStereo)));
    flanger.params_changed();
    baseRate = flanger.get_param(Module::par_rate);
    // The lines glide to the new feedback (see runFlanger), from where they stand.
    feedback.set_inertia(flanger.get_param(Module::par_fb));
    flanger.left.set_fb(feedback.get_last());
    flanger.right.set_fb(feedback.get_last());

    shapeAmount = kMaxShapeWarp * clamp01(getParameter(kChorusLFOType));
    randomAmount = kMaxRandomOctaves *
                   clamp01((getParameter(kChorusLFORandom) - kTreeLFORandom) / (1.f - kTreeLFORandom));
}

void KOV_QZ_Flanger_Extension_DSPKernel::applySignalSettings(bool snap)
{
    const float in = std::clamp(getParameter(kVolumeIn), 0.f, 2.f);
    const float out = std::clamp(getParameter(kVolumeOut), 0.f, 2.f);
    const float wet = clamp01(getParameter(kChorusDryWet));
    const float crossing = clamp01(getParameter(kChorusCross));
    const float pan = clamp01(getParameter(kChorusPanning));
    if (snap) {
        feedback.set_now(feedback.target());
        flanger.left.set_fb(feedback.target());
        flanger.right.set_fb(feedback.target());
        inputGain.set_now(in);
        outputGain.set_now(out);
        mix.set_now(wet);
        cross.set_now(crossing);
        panning.set_now(pan);
    } else {
        inputGain.set_inertia(in);
        outputGain.set_inertia(out);
        mix.set_inertia(wet);
        cross.set_inertia(crossing);
        panning.set_inertia(pan);
    }
}

void KOV_QZ_Flanger_Extension_DSPKernel::runFlanger(float* left, float* right, AUAudioFrameCount frames)
{
    const bool modulated = shapeAmount != 0.f || randomAmount != 0.f;
    if (!modulated && !feedback.active()) {
        if (ratesModulated) {
            flanger.left.set_rate(baseRate);
            flanger.right.set_rate(baseRate);
            ratesModulated = false;
        }
        flanger.process(left, right, frames);
        return;
    }
    // The rate is steered in short control blocks, the phase running on undisturbed;
    // a feedback glide moves in steps shorter still.
    AUAudioFrameCount done = 0;
    while (done < frames) {
        AUAudioFrameCount run = frames - done;
        if (modulated) {
            if (framesToNextControl == 0) {
                modulateRates();
                framesToNextControl = kControlFrames;
            }
            run = std::min(run, framesToNextControl);
        }
        if (feedback.active()) {
            run = std::min(run, kFeedbackStepFrames);
            feedback.step_many(run);
            flanger.left.set_fb(feedback.get_last());
            flanger.right.set_fb(feedback.get_last());
        }
        flanger.process(left + done, right + done, run);
        done += run;
        if (modulated)
            framesToNextControl -= run;
    }
}

void KOV_QZ_Flanger_Extension_DSPKernel::modulateRates()
{
    // Random drift: a line between random points, one leg every kNoiseLegSeconds.
    noisePosition += float(double(kControlFrames) / (kNoiseLegSeconds * double(fSamplerate)));
    if (noisePosition >= 1.f) {
        noisePosition = std::min(noisePosition - 1.f, 1.f);
        noiseFrom = noiseTo;
        noiseTo = float(nextRandom(noiseSeed)) * (2.f / 4294967295.f) - 1.f;
    }
    const float drift = noiseFrom + (noiseTo - noiseFrom) * noisePosition;
    const float rate = baseRate * std::exp2(randomAmount * drift);

    // Shape: the sweep sin(phase) moves at the rate / ((1 - s) + s pi/2 |cos(phase)|), which
    // keeps the period and, at s = 1, makes the sweep linear in time (a triangle).
    const float s = shapeAmount;
    for (Module::line_t* line : {&flanger.left, &flanger.right}) {
        const double turn = double(line->get_phase().get()) * (1.0 / 4294967296.0);
        const float slope = float(std::fabs(std::cos(2.0 * std::numbers::pi * turn)));
        line->set_rate(rate / ((1.f - s) + s * std::numbers::pi_v<float> * 0.5f * slope));
    }
    ratesModulated = true;
}

void KOV_QZ_Flanger_Extension_DSPKernel::crossAndPan(float* left, float* right, AUAudioFrameCount frames)
{
    const bool gliding = cross.active() || panning.active();
    if (!gliding && cross.get_last() == 0.5f && panning.get_last() == 0.5f)
        return;
    // cross c in -1..1: l' = a l + b r, r' = a r + b l with a = 1 - |c|/2, b = c/2;
    // panning: each side's gain is 1 up to the centre and falls to 0 at the far end.
    auto matrix = [](float crossing, float pan, float& a, float& b, float& gl, float& gr) {
        const float c = 2.f * crossing - 1.f;
        a = 1.f - 0.5f * std::fabs(c);
        b = 0.5f * c;
        gl = std::min(1.f, 2.f * (1.f - pan));
        gr = std::min(1.f, 2.f * pan);
    };
    float a, b, gl, gr;
    if (!gliding) {
        matrix(cross.get_last(), panning.get_last(), a, b, gl, gr);
        for (AUAudioFrameCount i = 0; i < frames; ++i) {
            const float l = left[i], r = right[i];
            left[i] = gl * (a * l + b * r);
            right[i] = gr * (a * r + b * l);
        }
        return;
    }
    for (AUAudioFrameCount i = 0; i < frames; ++i) {
        matrix(cross.get(), panning.get(), a, b, gl, gr);
        const float l = left[i], r = right[i];
        left[i] = gl * (a * l + b * r);
        right[i] = gr * (a * r + b * l);
    }
}

void KOV_QZ_Flanger_Extension_DSPKernel::mixOutput(float* left, float* right, AUAudioFrameCount frames)
{
    // The band sum (the splitter's mix, whose band weights are all 1) and the dry mix in
    // one pass, with no round trip through `temp`.
    const float* __restrict lowLeft = bands.getLPLeft();
    const float* __restrict lowRight = bands.getLPRight();
    const float* __restrict midLeft = bands.getBPLeft();
    const float* __restrict midRight = bands.getBPRight();
    const float* __restrict highLeft = bands.getHPLeft();
    const float* __restrict highRight = bands.getHPRight();
    if (!outputGain.active() && !mix.active()) {
        const float wetGain = outputGain.get_last() * mix.get_last();
        const float dryGain = outputGain.get_last() * (1.f - mix.get_last());
        const AUAudioFrameCount wide = sumAndMix(left, lowLeft, midLeft, highLeft, wetGain, dryGain, frames);
        sumAndMix(right, lowRight, midRight, highRight, wetGain, dryGain, frames);
        AUAudioFrameCount i = wide;
        for (; i + 4 <= frames; i += 4) {
            store4(left + i, (load4(lowLeft + i) + load4(midLeft + i) + load4(highLeft + i)) * wetGain +
                                 load4(left + i) * dryGain);
            store4(right + i, (load4(lowRight + i) + load4(midRight + i) + load4(highRight + i)) * wetGain +
                                  load4(right + i) * dryGain);
        }
        for (; i < frames; ++i) {
            left[i] = (lowLeft[i] + midLeft[i] + highLeft[i]) * wetGain + left[i] * dryGain;
            right[i] = (lowRight[i] + midRight[i] + highRight[i]) * wetGain + right[i] * dryGain;
        }
        return;
    }
    for (AUAudioFrameCount i = 0; i < frames; ++i) {
        const float m = mix.get();
        const float gain = outputGain.get();
        const float wetGain = gain * m;
        const float dryGain = gain * (1.f - m);
        left[i] = (lowLeft[i] + midLeft[i] + highLeft[i]) * wetGain + left[i] * dryGain;
        right[i] = (lowRight[i] + midRight[i] + highRight[i]) * wetGain + right[i] * dryGain;
    }
}
