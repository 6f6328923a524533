#pragma once

// What the benchmarks share: a repeatable stereo noise block and the frame-rate counter.

#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstddef>
#include <cstdlib>
#include <random>
#include <vector>

namespace bench {

// The one application object of the benchmarks that draw or run Qt's loop, offscreen.
inline QApplication& qtApplication() {
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "kov-bench";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *app;
}

// Uniform noise in -amplitude..amplitude on both channels, the same on every run.
struct StereoNoise {
    std::vector<float> left, right;

    StereoNoise(std::size_t frames, unsigned seed, float amplitude = 0.5f) : left(frames), right(frames)
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> d(-amplitude, amplitude);
        for (std::size_t i = 0; i < frames; ++i) {
            left[i] = d(rng);
            right[i] = d(rng);
        }
    }
};

// Reports the frames processed per second of CPU time as "frames/s".
inline void setFrameRate(benchmark::State& state, std::size_t framesPerIteration)
{
    state.counters["frames/s"] =
        benchmark::Counter(double(state.iterations()) * double(framesPerIteration), benchmark::Counter::kIsRate);
}

} // namespace bench
