/*
 * Cuts a sample stream into overlapping windowed frames, turns them into spectra and adds them
 * back up into samples. stream() fills the input queue and calls onBufferReady() at each full
 * frame, where a subclass starts the chain: buffer2complex() transforms, complex2frequencies()
 * analyses, complex2buffer() refills the output that stream() reads during the next hop. The steps
 * share the engine's own arrays, and phases and accumulator carry over from frame to frame, so
 * frames have to come in order. N is 0 while the engine is inactive, which the streaming loop and
 * the transforms test first.
 */
#include "audio/analysis/FFTBase.h"

#include "platform/foundation/Console.h"

#include <cmath>
#include <cstring>
#include <numbers>
#include <utility>

namespace SPECTRO {

namespace {

bool isPowerOfTwo(int n)
{
    // n - 1 flips the lowest set bit and those below it, so the AND leaves 0 for a single set bit:
    // 8 & 7 is 0, but 12 & 11 is 8. Zero would pass that test too, hence n > 0.
    return n > 0 && (n & (n - 1)) == 0;
}

bool isTiny(float x)
{
    const int kind = std::fpclassify(x);
    return kind == FP_ZERO || kind == FP_SUBNORMAL;
}

bool isUsableRate(float hz)
{
    return std::isfinite(hz) && hz > 0.0f;
}

} // namespace

bool FFTBase::accepts(int n, int o)
{
    return n >= 2 && n <= kMaxSize && isPowerOfTwo(n) && o >= 1 && o <= n && n % o == 0;
}

FFTBase::FFTBase(int n, int o, float hz)
{
    if (!isUsableRate(hz))
        platform::Console::errorPrintf("FFTBase: sample rate %g refused, using %g\n",
                                       static_cast<double>(hz),
                                       static_cast<double>(kDefaultSamplerate));
    else
        samplerate = hz;
    configure(n, o);
}

FFTBase::~FFTBase() = default;

// Accepts a valid pair and re-initialises; otherwise says why. An inactive
// engine records the values anyway, so that two calls can repair it.
bool FFTBase::configure(int newSize, int newOverlap)
{
    if (!accepts(newSize, newOverlap)) {
        if (newSize < 2 || newSize > kMaxSize || !isPowerOfTwo(newSize))
            platform::Console::errorPrintf(
                "FFTBase: frame size %d refused: it must be a power of two from 2 to %d\n",
                newSize, kMaxSize);
        else
            platform::Console::errorPrintf(
                "FFTBase: overlap %d refused: it must divide the frame size %d\n",
                newOverlap, newSize);
        if (!isActive()) {
            size = newSize;
            overlap = newOverlap;
            deactivate();
        }
        return false;
    }
    size = newSize;
    overlap = newOverlap;
    init(); // from the constructor this reaches the base only
    return true;
}

void FFTBase::deactivate()
{
    N = half = twoN = latency = osamp = hop = rover = 0;
    freqPerBin = expectedPhase = 0.0f;
}

bool FFTBase::setSamplerate(float hz)
{
    if (!isUsableRate(hz)) {
        platform::Console::errorPrintf("FFTBase: sample rate %g refused\n", static_cast<double>(hz));
        return false;
    }
    samplerate = hz;
    freqPerBin = N > 0 ? samplerate / static_cast<float>(N) : 0.0f;
    return true;
}

// The new size is tested against the current overlap, so the order of two changes can matter:
// going from 1024 with overlap 512 to 256 with overlap 4, setOverlap(4) has to come first, as 512
// does not divide 256.
bool FFTBase::setSize(int n)
{
    return configure(n, overlap);
}

bool FFTBase::setOverlap(int n)
{
    return configure(size, n);
}

void FFTBase::reset()
{
    clear();
}

void FFTBase::init()
{
    if (!accepts(size, overlap)) {
        deactivate();
        return;
    }
    const int n = size;
    const int bins = n / 2 + 1;
    // The accumulator holds two frames because shiftResyn() reads N samples from hop onwards; its
    // upper half stays zero and so feeds silence in behind the running sum.
    const bool sized = window.ensure(n) && complex.ensure(2 * (n + 1)) && wave.ensure(n)
        && output.ensure(n) && frequencies.ensure(bins) && magnitudes.ensure(bins)
        && magnitudesNormalized.ensure(bins) && magnitudesPeaks.ensure(bins)
        && phases.ensure(bins) && accumulator.ensure(2 * n);
    if (!sized) {
        deactivate(); // out of memory: every operation does nothing
        return;
    }

    osamp = overlap;
    N = n;
    half = N / 2;
    twoN = 2 * N;

    float* w = window.getBuffer();
    // Divided by N rather than N - 1, so that shifted copies sum to a constant: N = 4 gives 0,
    // 0.5, 1, 0.5, and copies 2 samples apart add up to 1.
    for (int i = 0; i < N; ++i)
        w[i] = 0.5f - 0.5f * std::cos(kTwoPi * static_cast<float>(i) / static_cast<float>(N));

    freqPerBin = samplerate / static_cast<float>(N);
    hop = N / osamp;
    // Phase advance of bin 1 over one hop; bin k advances k times as much. With N = 1024 and
    // overlap 4 the hop is 256, the advance a quarter turn and the latency 768.
    expectedPhase = kTwoPi * static_cast<float>(hop) / static_cast<float>(N);
    latency = N - hop;
    normaliser = 1.0f;

    // Whatever the queues held was framed for another size.
    FFTBase::clear();
    magnitudes.clear();
}

void FFTBase::clear()
{
    complex.clear();
    wave.clear();
    output.clear();
    frequencies.clear();
    magnitudesNormalized.clear();
    magnitudesPeaks.clear();
    phases.clear();
    accumulator.clear();
    rover = latency;
}

float FFTBase::stream(float x)
{
    float* in = wave.getBuffer();
    const float* out = output.getBuffer();
    in[rover] = x;
    // One index serves both queues: writes run from latency to N - 1, reads from 0 to hop - 1.
    // With N = 8 and hop 2 a sample enters at place 6 or 7, is complete after four frames and
    // comes out 8 samples after it went in.
    const float y = out[rover - latency];
    if (++rover >= N) {
        rover = latency;
        // The frame has to be handled before shiftInput() drops its oldest hop samples.
        onBufferReady();
        shiftInput(nullptr);
    }
    return y;
}

void FFTBase::streamInPlace(float* samples, int count)
{
    if (!isActive() || !samples)
        return;
    for (int i = 0; i < count; ++i)
        samples[i] = stream(samples[i]);
}

void FFTBase::buffer2complex(float* in, float* out)
{
    const float* w = window.getBuffer();
    if (!in)
        in = wave.getBuffer();
    if (!out)
        out = complex.getBuffer();
    if (N == 0 || !w || !wave.getBuffer() || !in || !out)
        return;
    for (int k = 0; k < N; ++k) {
        out[2 * k] = in[k] * w[k];
        out[2 * k + 1] = 0.0f;
    }
    fft(-1, out);
}

void FFTBase::complex2frequencies(float* bins)
{
    if (!bins)
        bins = complex.getBuffer();
    float* magn = magnitudes.getBuffer();
    float* freq = frequencies.getBuffer();
    float* last = phases.getBuffer();
    if (N == 0 || !bins || !magn || !freq || !last)
        return;

    for (int k = 0; k <= half; ++k) {
        const float re = bins[2 * k];
        const float im = bins[2 * k + 1];
        const float magnitude = 2.0f * std::sqrt(re * re + im * im);
        const float phase = std::atan2(im, re);
        float d = phase - last[k];
        // The raw phase becomes the reference for the next frame, so the frequencies are right
        // only if successive analyses lie one hop apart.
        last[k] = phase;
        d -= static_cast<float>(k) * expectedPhase;

        // Map the deviation into about -pi to pi: subtract an even multiple of pi.
        const float turns = d / kPi;
        if (std::isfinite(turns) && std::fabs(turns) < 1.0e9f) {
            // An odd q is stepped away from zero to an even one: d = 3.5 pi gives q = 3, then 4,
            // leaving -0.5 pi; d = 2.5 pi gives q = 2, leaving 0.5 pi.
            long q = static_cast<long>(turns);
            q = q >= 0 ? q + (q & 1) : q - (q & 1);
            d -= kPi * static_cast<float>(q);
        } else {
            d = 0.0f;
        }

        d = static_cast<float>(osamp) * d / kTwoPi; // deviation from the bin centre, in bins
        magn[k] = magnitude;
        freq[k] = static_cast<float>(k) * freqPerBin + d * freqPerBin;
    }
    // Called last, so that an override finds frequencies, magnitudes and phases complete and can
    // go straight on to resynthesis.
    onAnalysis(freq, magn);
}

void FFTBase::keepPhases(const float* bins)
{
    if (!bins)
        bins = complex.getBuffer();
    float* last = phases.getBuffer();
    if (N == 0 || !bins || !last)
        return;
    for (int k = 0; k <= half; ++k)
        last[k] = std::atan2(bins[2 * k + 1], bins[2 * k]);
}

void FFTBase::startSynthesisPhases(float* p) const
{
    if (!p)
        return;
    for (int k = 0; k <= half; ++k)
        p[k] = (k & 1) ? kPi : 0.0f;
}

void FFTBase::frequencies2complex(float* m, float* f, float* p, float* bins)
{
    if (!m)
        m = magnitudes.getBuffer();
    if (!f)
        f = frequencies.getBuffer();
    if (!p)
        p = phases.getBuffer();
    if (!bins)
        bins = complex.getBuffer();
    if (N == 0 || !m || !f || !p || !bins)
        return;

    for (int k = 0; k <= half; ++k) {
        const float centre = static_cast<float>(k) * freqPerBin;
        // Undoes the analysis: offset from the centre in bins, then phase per hop, then the bin's
        // regular advance. Half a bin at overlap 4 gives 2 pi * 0.5 / 4 = pi / 4.
        float t = (f[k] - centre) / freqPerBin;
        t = kTwoPi * t / static_cast<float>(osamp);
        t += static_cast<float>(k) * expectedPhase;
        // Kept within one turn: a running sum would lose its fraction within
        // minutes of audio.
        p[k] = std::remainder(p[k] + t, kTwoPi);
        // Magnitudes are one-sided (twice the bin's modulus): half of each goes
        // to bin k, half to its mirror.
        const float a = 0.5f * m[k];
        bins[2 * k] = a * std::cos(p[k]);
        bins[2 * k + 1] = a * std::sin(p[k]);
    }
    mirrorSpectrum(bins);
}

void FFTBase::mirrorSpectrum(float* bins) const
{
    for (int k = 1; k < half; ++k) {
        bins[2 * (N - k)] = bins[2 * k];
        bins[2 * (N - k) + 1] = -bins[2 * k + 1];
    }
}

void FFTBase::scaleBin(float* bins, int k, float g) const
{
    bins[2 * k] *= g;
    bins[2 * k + 1] *= g;
    // Bin half is its own mirror and would be scaled twice; the mirror of bin 0 would be bin N,
    // past the last one.
    if (k > 0 && k < half) {
        bins[2 * (N - k)] *= g;
        bins[2 * (N - k) + 1] *= g;
    }
}

void FFTBase::complex2buffer(float* bins, float* out)
{
    if (!bins)
        bins = complex.getBuffer();
    float* acc = accumulator.getBuffer();
    if (N == 0 || !window.getBuffer() || !bins || !acc)
        return;
    onComplex(bins);
    fft(+1, bins);
    // The analysis window is the only one: periodic Hann frames hop = N / osamp
    // apart sum to osamp / 2, and the unscaled inverse transform gives N times
    // the windowed frame, so 1 / (N osamp / 2) makes the overlap-add unity.
    const float scale = 1.0f / (static_cast<float>(half) * static_cast<float>(osamp));
    for (int k = 0; k < N; ++k)
        acc[k] += bins[2 * k] * scale;
    // The finished samples have to be copied out before shiftResyn() overwrites them.
    doOutput(out);
    shiftResyn();
}

void FFTBase::doOutput(float* out)
{
    if (!out)
        out = output.getBuffer();
    const float* acc = accumulator.getBuffer();
    if (!out || !acc)
        return;
    // The first hop samples are final, because the next frame is added one hop further on and
    // cannot reach them.
    std::memcpy(out, acc, sizeof(float) * static_cast<std::size_t>(hop));
}

void FFTBase::shiftResyn()
{
    float* acc = accumulator.getBuffer();
    if (!acc)
        return;
    std::memmove(acc, acc + hop, sizeof(float) * static_cast<std::size_t>(N));
}

void FFTBase::shiftInput(float* queue)
{
    if (!queue)
        queue = wave.getBuffer();
    if (!queue)
        return;
    std::memmove(queue, queue + hop, sizeof(float) * static_cast<std::size_t>(latency));
}

void FFTBase::onAnalysis(float* /*freq*/, float* magn)
{
    float* normalized = magnitudesNormalized.getBuffer();
    float* peaks = magnitudesPeaks.getBuffer();
    if (N == 0 || !magn || !normalized || !peaks)
        return;

    // Starting at 1 keeps the divisor from falling below 1: after a quiet frame has left the
    // normaliser at 0.99, the next one lifts it back, so quiet spectra are not blown up to full
    // scale.
    float frameMax = 1.0f;
    for (int k = 0; k <= half; ++k) {
        if (magn[k] > 1.0f && magn[k] > frameMax)
            frameMax = magn[k];
    }
    if (frameMax > normaliser)
        normaliser = frameMax;
    for (int k = 0; k <= half; ++k)
        normalized[k] = magn[k] / normaliser;
    for (int k = 0; k <= half; ++k) {
        if (normalized[k] >= peaks[k]) {
            peaks[k] = normalized[k];
        } else {
            peaks[k] *= 0.93f;
            // Repeated decay would otherwise linger among the subnormal floats, which are slow on
            // many processors.
            if (isTiny(peaks[k]))
                peaks[k] = 0.0f;
        }
    }
    // Lowered after the division, so it counts from the next frame: a maximum of 3 followed by
    // silence is divided by 3, then 2.99, then 2.98.
    normaliser -= 0.01f;
}

void FFTBase::onComplex(float* /*bins*/)
{
}

void FFTBase::fft(int sign, float* data)
{
    if (!data || N < 2)
        return;
    const int n2 = twoN;

    // Bit-reversed order of the complex pairs.
    for (int i = 2; i < n2 - 2; i += 2) {
        // Takes the bits of i from the lowest up and pushes them into r from the highest down.
        // With N = 8, pair 1 (i = 2) gives r = 8, which is pair 4.
        int r = 0;
        for (int bitm = 2; bitm < n2; bitm <<= 1) {
            if (i & bitm)
                ++r;
            r <<= 1;
        }
        // Two places that trade contents meet twice, once from each side; swapping at one meeting
        // only keeps the second from undoing the first.
        if (i < r) {
            std::swap(data[i], data[r]);
            std::swap(data[i + 1], data[r + 1]);
        }
    }

    // log2 N butterfly stages; the twiddle turns by recurrence (in double, so
    // that it stays on the unit circle over long stages).
    for (int le = 4; le <= n2; le <<= 1) {
        // le and le2 count floats, two per point: a stage joins neighbouring transforms of le2 / 2
        // points into one of le / 2. The first, le = 4, joins single points and needs only the
        // twiddle 1.
        const int le2 = le >> 1;
        const double arg = std::numbers::pi / static_cast<double>(le2 >> 1);
        const double wr = std::cos(arg);
        const double wi = sign * std::sin(arg);
        double ur = 1.0;
        double ui = 0.0;
        for (int s = 0; s < le2; s += 2) {
            const float fr = static_cast<float>(ur);
            const float fi = static_cast<float>(ui);
            for (int i = s; i < n2; i += le) {
                float* p1 = data + i;
                float* p2 = data + i + le2;
                const float tr = p2[0] * fr - p2[1] * fi;
                const float ti = p2[0] * fi + p2[1] * fr;
                // p2 is written first because both results need the old p1.
                p2[0] = p1[0] - tr;
                p2[1] = p1[1] - ti;
                p1[0] += tr;
                p1[1] += ti;
            }
            const double t = ur * wr - ui * wi;
            ui = ur * wi + ui * wr;
            ur = t;
        }
    }
}

} // namespace SPECTRO
