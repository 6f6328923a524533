#pragma once

#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <vector>

namespace app_test {

// Channel c: a sine scaled by 1 - c/10, negated in odd channels; 48000 Hz float.
// Stereo by default: left a sine, right its negation. Returns the samples interleaved.
inline std::vector<float> writeLoop(const std::filesystem::path& path, int frames, float step = 0.05f,
                                    int channels = 2, int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    std::vector<float> samples;
    for (int frame = 0; frame < frames; ++frame) {
        const float value = 0.5f * std::sin(step * static_cast<float>(frame));
        for (int channel = 0; channel < channels; ++channel)
            samples.push_back(value * (1.0f - 0.1f * float(channel)) * (channel % 2 ? -1.0f : 1.0f));
    }
    sf_writef_float(file, samples.data(), frames);
    sf_close(file);
    return samples;
}

// A stereo sine of `frequency` Hz lasting `frames` frames at `rate`, as 32-bit float
// WAV; left and right alike.
inline void writeSine(const std::filesystem::path& path, int rate, double frequency, int frames) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    std::vector<float> samples;
    for (int frame = 0; frame < frames; ++frame) {
        const auto value = static_cast<float>(0.5 * std::sin(2.0 * M_PI * frequency * frame / rate));
        samples.insert(samples.end(), {value, value});
    }
    sf_writef_float(file, samples.data(), frames);
    sf_close(file);
}

} // namespace app_test
