/*
 * Builds one set of lookup tables shared by all instances and keeps each oscillator's phase,
 * frequency, gain, shape and table pair within range. The tables are filled on first use, which
 * constructing a Modulator triggers through init. The static accessors and getValueFrequencyScaled
 * read the same set. Setters ignore NaN or clamp it away, so a bad value does not reach the stored
 * state.
 */
#include "audio/VAOscillators/Modulator.h"

#include "audio/VAOscillators/WaveTables.h"

#include <cmath>
#include <mutex>

namespace {

// The 1/4096 scale in build and the index range in getValueFrequencyScaled both rely on N being
// 4096.
constexpr int N = Modulator::kTableSize;

struct ClassTables {
    float freqTable[Modulator::kNoteCount];
    float freqFactors[Modulator::kNoteCount];
    float waveSine[N];
    float waveSaw[N];
    float waveSineSquar[N];
    float waveSineQuad[N];
    float waveRampLinDown[N];
    float waveRampLinUp[N];
    float waveRampExponDown[N];
    float waveRampExponUp[N];
    float wave100[N];
    float waveRampLogUp[N];
    float waveRampLogDown[N];
    float maxFrequency;
};

// Single precision throughout, as the values are stored; the note table runs in double.
void build(ClassTables& t)
{
    constexpr double semitone = 1.059463094359;
    // Entry 0 is about 8.176 Hz, MIDI note 0, and entry 60 about 261.6 Hz.
    double note = 6.875 * semitone * semitone * semitone;
    for (int i = 0; i < Modulator::kNoteCount; ++i) {
        t.freqTable[i] = float(note);
        note *= semitone;
    }
    // Needs its own pass, since entry 60 must exist before entry 0 is divided by it. Entry 48
    // gives about 0.5.
    for (int i = 0; i < Modulator::kNoteCount; ++i)
        t.freqFactors[i] = t.freqTable[i] / t.freqTable[60];

    for (int k = 0; k < N; ++k) {
        const float x = float(k) * (1.f / 4096.f);
        const float s = std::sin(6.2831855f * x);
        // The eighth root of the sine's magnitude flattens it towards a square: 0.1 becomes about
        // 0.75.
        const float r = std::sqrt(std::sqrt(std::sqrt(std::fabs(s))));
        t.waveSine[k] = (1.f + s) * 0.5f;
        t.waveSaw[k] = 1.f - x;
        // Changes sign halfway, from 0.5..1 to -1..-0.5, whereas waveSine stays within 0..1.
        t.waveSineSquar[k] = k < N / 2 ? (r + 1.f) * 0.5f : -(r + 1.f) * 0.5f;
        t.waveSineQuad[k] = (s * s * s + 1.f) * 0.5f;
        t.waveRampLinUp[k] = x;
        t.waveRampLinDown[k] = 1.f - x;
        t.waveRampExponUp[k] = x * x * x;
    }
    // Mirrors the finished rising ramp, so it has to follow the loop above; the last entry is
    // exactly 0.
    for (int k = 0; k < N; ++k)
        t.waveRampExponDown[k] = t.waveRampExponUp[N - 1 - k];

    t.maxFrequency = 440.f * 32.f;
    for (int k = 0; k < N; ++k) {
        const float x = float(k) * (1.f / 4096.f);
        // Ten octaves, from 13.75 Hz at x = 0 through 440 Hz at 0.5 towards maxFrequency at 1.
        t.wave100[k] = 440.f * std::pow(2.f, 10.f * x - 5.f);
        t.waveRampLogUp[k] = x * (t.wave100[k] / t.maxFrequency);
    }
    for (int k = 0; k < N; ++k)
        t.waveRampLogDown[k] = t.waveRampLogUp[N - 1 - k];
}

const ClassTables& tables() noexcept
{
    // Static storage keeps the large struct off the stack and the returned pointers valid. Threads
    // that arrive during the first call wait until build is done.
    static ClassTables t;
    static std::once_flag once;
    std::call_once(once, [] { build(t); });
    return t;
}

} // namespace

std::atomic<std::int64_t> Modulator::count{0};

Modulator::Modulator() noexcept
{
    // The rate comes first because setFrequency, called from init, clamps against it.
    setSamplerate(48000.f);
    init();
}

Modulator::~Modulator()
{
    count.fetch_sub(1, std::memory_order_relaxed);
}

void Modulator::init() noexcept
{
    count.fetch_add(1, std::memory_order_relaxed);
    (void)tables();
    lobits = 12;
    setMode(1);
    setPhase(0.f);
    setFrequency(1.f);
    setGain(0.5f);
    retrigger();
    setTable(65);
}

void Modulator::setSamplerate(float rate) noexcept
{
    if (!(rate > 0.f) || !std::isfinite(rate))
        return;
    fSamplerate = rate;
    // Phase units per frame for 1 Hz, about 349.5 at 48000.
    sicvt = 16777216.f / rate;
}

void Modulator::setPhase(float fraction) noexcept
{
    // A cycle is 2^24; whole cycles are dropped so any fraction fits.
    double f = double(fraction);
    if (!(f > 0.0))
        f = 0.0;  // negative and NaN
    else if (f >= 1.0)
        f = std::isfinite(f) ? f - std::floor(f) : 0.0;
    // For example, 1.25 has become 0.25 by now and gives 4194304.
    phase = std::int64_t(f * 16777216.0);
}

float Modulator::getPhase() const noexcept
{
    return float(phase) * (1.f / 16777216.f);
}

void Modulator::setFrequency(float hz) noexcept
{
    if (std::isnan(hz))
        return;
    if (hz < 0.f)
        hz = 0.f;
    // A frequency at or above the rate, infinity included, becomes the rate less 1 Hz, such as
    // 47999 at 48000.
    if (hz >= fSamplerate)
        hz = fSamplerate - 1.f;
    fFrequency = hz;
}

void Modulator::setGain(float gain) noexcept
{
    if (std::isnan(gain))
        return;
    fGain = gain < -1.f ? -1.f : gain > 1.f ? 1.f : gain;
}

void Modulator::setShape(float shape) noexcept
{
    if (std::isnan(shape))
        return;
    fShape = shape < 0.f ? 0.f : shape > 1.f ? 1.f : shape;
}

void Modulator::retrigger() noexcept
{
    setPhase(0.f);
    cycles = 0;
    currentIndex = 0;
    currentValue = 0.f;
}

void Modulator::setTables(const float* table1, const float* table2, int size) noexcept
{
    // Refused arguments leave the previous pair in use. The pointers are stored without copying,
    // so the tables must outlive their use here.
    if (size <= 0 || !table1 || !table2)
        return;
    waveTable1 = table1;
    waveTable2 = table2;
    std::int64_t bits = 0;
    // Counts the doublings that take size to 2^24, 12 for 4096. A phase within the cycle, shifted
    // right by that many bits, is then a valid index for any size.
    for (std::int64_t s = size; s < (std::int64_t(1) << 24); s *= 2)
        ++bits;
    lobits = bits;
}

void Modulator::setTable(int number) noexcept
{
    const float* second = nullptr;
    switch (number) {
    case 0: second = WaveTables::table_tri(); break;
    case 1: second = WaveTables::table_saw(); break;
    case 2: second = WaveTables::table_sqr(); break;
    default: second = WaveTables::table_numbered(number); break;
    }
    // One size serves both tables, so the pair is taken from a single source; without a second
    // table, waveSine fills both places.
    if (second)
        setTables(WaveTables::table_sine(), second, WaveTables::kSize);
    else
        setTables(waveSine(), waveSine(), kTableSize);
}

float Modulator::getValueFrequencyScaled(float x) noexcept
{
    if (std::isnan(x))
        return 0.f;
    const float scaled = std::fabs(x) * 4096.f;
    // Testing the upper end first keeps the index at 4095 or below and infinity out of the cast.
    // An x of 0.5 reads entry 2048: 0.5 * 440 / 14080 = 0.015625.
    const float value = scaled >= 4096.f ? 1.f : tables().waveRampLogUp[int(scaled)];
    return x < 0.f ? -value : value;
}

const float* Modulator::freqTable() noexcept { return tables().freqTable; }
const float* Modulator::freqFactors() noexcept { return tables().freqFactors; }
const float* Modulator::waveSine() noexcept { return tables().waveSine; }
const float* Modulator::waveSaw() noexcept { return tables().waveSaw; }
const float* Modulator::waveSineSquar() noexcept { return tables().waveSineSquar; }
const float* Modulator::waveSineQuad() noexcept { return tables().waveSineQuad; }
const float* Modulator::waveRampLinDown() noexcept { return tables().waveRampLinDown; }
const float* Modulator::waveRampLinUp() noexcept { return tables().waveRampLinUp; }
const float* Modulator::waveRampExponDown() noexcept { return tables().waveRampExponDown; }
const float* Modulator::waveRampExponUp() noexcept { return tables().waveRampExponUp; }
const float* Modulator::wave100() noexcept { return tables().wave100; }
const float* Modulator::waveRampLogUp() noexcept { return tables().waveRampLogUp; }
const float* Modulator::waveRampLogDown() noexcept { return tables().waveRampLogDown; }
float Modulator::maxFrequency() noexcept { return tables().maxFrequency; }
