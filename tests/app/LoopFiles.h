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

// Interleaved 32-bit float samples as a WAV file at `rate`.
inline void writeSamples(const std::filesystem::path& path, int rate, int channels, const std::vector<float>& samples) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    sf_writef_float(file, samples.data(), sf_count_t(samples.size()) / channels);
    sf_close(file);
}

// A stereo tone lasting `frames` frames at `rate`: `left` Hz on the left, `right` Hz on
// the right, both starting at `phase`. Returns the samples interleaved.
inline std::vector<float> writeTones(const std::filesystem::path& path, int rate, int frames, double left,
                                     double right, double amplitude = 0.5, double phase = 0.0) {
    std::vector<float> samples;
    for (int frame = 0; frame < frames; ++frame)
        for (const double frequency : {left, right})
            samples.push_back(static_cast<float>(amplitude * std::sin(2.0 * M_PI * frequency * frame / rate + phase)));
    writeSamples(path, rate, 2, samples);
    return samples;
}

// A stereo sine of `frequency` Hz lasting `frames` frames at `rate`, as 32-bit float
// WAV; left and right alike.
inline void writeSine(const std::filesystem::path& path, int rate, double frequency, int frames) {
    writeTones(path, rate, frames, frequency, frequency);
}

} // namespace app_test
