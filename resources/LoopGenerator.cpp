// Writes the application's audio loops 1.flac ... 80.flac into the folder named
// on the command line: two bars each, with tempo, key, drums and chords drawn
// from the loop's number. The arithmetic is our own (no library random
// distributions), so every build writes the same bytes. Events are summed
// modulo the loop's length: the tails at the end ring on into its start, so the
// loop joins without a seam.

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Synthesizes short drum and chord loops and saves them as 16-bit stereo FLAC through libsndfile.
// main() goes through the loop numbers; makeLoop() seeds a generator with the number, draws the
// musical choices from it and lets the instruments add their samples into one Loop; writeLoop()
// scales the sum to a fixed peak and stores it. Snare and hat take their noise from that same
// generator, so the order of the calls is part of the result.
constexpr int kSampleRate = 48000;
constexpr int kLoops = 80;
constexpr int kBars = 2;
constexpr double kPeak = 0.7079457843841379;  // -3 dBFS
constexpr double kPi = 3.14159265358979323846;

// A small linear congruential generator: the same numbers everywhere.
class Numbers {
public:
    explicit Numbers(std::uint32_t seed) : state_(seed * 2654435761u + 12345u) {}
    std::uint32_t next() {
        state_ = state_ * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after a few steps, so they are dropped: below(2)
        // sees bit 8 of the state, not bit 0, which would merely alternate.
        return state_ >> 8;
    }
    int below(int limit) { return static_cast<int>(next() % static_cast<std::uint32_t>(limit)); }
    // 24 bits divided by 2^23, less one: from −1 up to just under 1.
    double noise() { return static_cast<double>(next()) / 8388608.0 - 1.0; }

private:
    std::uint32_t state_;
};

// `frames` must not be zero, since add() takes the remainder by it. An event may run past the end:
// with 100 frames, position 103 lands on 3.
struct Loop {
    std::vector<double> left, right;
    std::size_t frames;

    explicit Loop(std::size_t length) : left(length), right(length), frames(length) {}
    void add(std::size_t at, double l, double r) {
        left[at % frames] += l;
        right[at % frames] += r;
    }
};

void kick(Loop& loop, std::size_t start) {
    const int length = kSampleRate * 3 / 10;
    double phase = 0.0;
    for (int i = 0; i < length; ++i) {
        const double t = static_cast<double>(i) / kSampleRate;
        // The phase is summed sample by sample because the pitch falls, from 155 Hz towards 45 Hz
        // (about 50 Hz after 0.1 s); sin(2πft) with the current pitch would not follow the sweep.
        phase += 2 * kPi * (45.0 + 110.0 * std::exp(-t * 30.0)) / kSampleRate;
        const double value = 0.9 * std::sin(phase) * std::exp(-t * 9.0);
        loop.add(start + static_cast<std::size_t>(i), value, value);
    }
}

// Takes one number from the generator for each of its 9600 samples, so another length would alter
// all that is drawn afterwards.
void snare(Loop& loop, std::size_t start, Numbers& numbers) {
    const int length = kSampleRate / 5;
    for (int i = 0; i < length; ++i) {
        const double t = static_cast<double>(i) / kSampleRate;
        const double body = 0.3 * std::sin(2 * kPi * 190.0 * t) * std::exp(-t * 25.0);
        const double value = body + 0.35 * numbers.noise() * std::exp(-t * 18.0);
        loop.add(start + static_cast<std::size_t>(i), value * 0.9, value);
    }
}

void hat(Loop& loop, std::size_t start, Numbers& numbers, double level) {
    const int length = kSampleRate / 20;
    double previous = 0.0;
    for (int i = 0; i < length; ++i) {
        const double t = static_cast<double>(i) / kSampleRate;
        const double white = numbers.noise();
        const double high = white - previous;  // a first difference keeps the top end
        previous = white;
        const double value = level * high * std::exp(-t * 70.0);
        loop.add(start + static_cast<std::size_t>(i), value, value * 0.8);
    }
}

// `root` counts semitones from middle C: 0 gives 440·2^(−9/12), about 261.6 Hz. The voices are a
// triad and the octave of its root, spread from 0.3 to 0.7 between the channels.
void chord(Loop& loop, std::size_t start, std::size_t length, int root, bool minor) {
    const int intervals[] = {0, minor ? 3 : 4, 7, 12};
    const std::size_t attack = kSampleRate / 100;
    const std::size_t release = kSampleRate / 20;
    for (int voice = 0; voice < 4; ++voice) {
        const double frequency = 440.0 * std::pow(2.0, (root + intervals[voice] - 9) / 12.0);
        const double pan = 0.3 + 0.4 * voice / 3.0;
        for (std::size_t i = 0; i < length; ++i) {
            double envelope = 0.09;
            if (i < attack)
                envelope *= static_cast<double>(i) / attack;
            // The fades, 10 ms in and 50 ms out, keep the chord changes from clicking; the last
            // sample stands at 1/2400 of the level.
            if (length - i < release)
                envelope *= static_cast<double>(length - i) / release;
            const double t = static_cast<double>(i) / kSampleRate;
            const double value = envelope * (std::sin(2 * kPi * frequency * t) + 0.3 * std::sin(4 * kPi * frequency * t));
            loop.add(start + i, value * (1.0 - pan), value * pan);
        }
    }
}

// The draws have a fixed order: tempo, key, mode, progression, kick pattern, then noise. One more
// draw, or two swapped, changes what follows it in the loops.
Loop makeLoop(int number) {
    Numbers numbers(static_cast<std::uint32_t>(number));
    const int tempo = 88 + numbers.below(53);                 // 88 ... 140 BPM
    // Whole frames, rounded down: 88 BPM gives 130909, 140 BPM 82285.
    const std::size_t bar = static_cast<std::size_t>(kSampleRate) * 60 * 4 / static_cast<std::size_t>(tempo);
    const std::size_t beat = bar / 4;
    const std::size_t eighth = bar / 8;
    Loop loop(bar * kBars);

    const int key = numbers.below(12);
    const bool minorKey = numbers.below(2) == 1;
    static const int majorProgressions[][4] = {{0, 5, 7, 9}, {0, 7, 9, 5}, {0, 9, 5, 7}, {0, 2, 5, 7}};
    static const int minorProgressions[][4] = {{0, 8, 3, 10}, {0, 5, 7, 0}, {0, 10, 8, 7}, {0, 3, 8, 7}};
    const int* progression = minorKey ? minorProgressions[numbers.below(4)] : majorProgressions[numbers.below(4)];
    for (int step = 0; step < 4; ++step) {
        const int degree = progression[step];
        // Degrees are semitones above the key. In a minor key the chords on the first, fourth and
        // fifth steps are minor, in a major key those on the second and sixth.
        const bool minor = minorKey ? (degree == 0 || degree == 5 || degree == 7) : (degree == 2 || degree == 9);
        // Four chords of half a bar fill the two bars. Multiplying before halving puts the third
        // chord exactly on the second bar even when a bar has an odd number of frames.
        chord(loop, static_cast<std::size_t>(step) * bar / 2, bar / 2, key + degree, minor);
    }

    const int kickPattern = numbers.below(4);
    for (int b = 0; b < kBars; ++b) {
        const std::size_t barStart = static_cast<std::size_t>(b) * bar;
        for (int e = 0; e < 8; ++e) {
            const std::size_t at = barStart + static_cast<std::size_t>(e) * eighth;
            // Eighths 0 and 4, beats one and three, belong to every pattern, and pattern 0 adds
            // none. The snare below takes beats two and four.
            const bool kicks = e == 0 || e == 4 || (kickPattern == 1 && e == 3) || (kickPattern == 2 && e == 7) ||
                               (kickPattern == 3 && (e == 5 || e == 6));
            if (kicks)
                kick(loop, at);
            if (e == 2 || e == 6)
                snare(loop, at, numbers);
            hat(loop, at, numbers, e % 2 == 0 ? 0.25 : 0.15);
        }
        (void)beat;
    }
    return loop;
}

bool writeLoop(const Loop& loop, const std::filesystem::path& path) {
    double peak = 0.0;
    // One peak for both channels, so that scaling leaves the stereo balance as it was.
    for (std::size_t i = 0; i < loop.frames; ++i)
        peak = std::max({peak, std::abs(loop.left[i]), std::abs(loop.right[i])});
    const double gain = peak > 0 ? kPeak / peak : 0.0;
    std::vector<short> samples(loop.frames * 2);
    for (std::size_t i = 0; i < loop.frames; ++i) {
        // The peak comes to 23197, well inside a short.
        samples[2 * i] = static_cast<short>(std::lround(loop.left[i] * gain * 32767.0));
        samples[2 * i + 1] = static_cast<short>(std::lround(loop.right[i] * gain * 32767.0));
    }
    SF_INFO info{};
    info.samplerate = kSampleRate;
    info.channels = 2;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    // Written beside its target and renamed once all frames are taken, so that a write that stops
    // short does not replace the file at `path`.
    const std::filesystem::path temporary = path.string() + ".part";
    SNDFILE* file = sf_open(temporary.c_str(), SFM_WRITE, &info);
    if (!file)
        return false;
    const bool written = sf_writef_short(file, samples.data(), static_cast<sf_count_t>(loop.frames)) ==
                         static_cast<sf_count_t>(loop.frames);
    sf_close(file);
    std::error_code code;
    if (written)
        std::filesystem::rename(temporary, path, code);
    return written && !code;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    std::error_code code;
    std::filesystem::create_directories(folder, code);
    for (int number = 1; number <= kLoops; ++number) {
        const auto path = folder / (std::to_string(number) + ".flac");
        if (!writeLoop(makeLoop(number), path)) {
            std::fprintf(stderr, "Could not write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
