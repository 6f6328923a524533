// Reading a whole loop into memory: AVAudioFile::readAllChannels (one vector per
// channel, reserved from the header and filled once) against libsndfile alone
// reading the same file into one interleaved buffer of the right size.
// BM_ReadAllChannelsAgainstLibsndfile reports both times and their ratio. The goal
// is time linear in the file's length, a few times libsndfile's: on top come the
// de-interleaving and the first touch of the samples' fresh memory, which the
// allocator spares libsndfile's buffer from the second run on.
#include "platform/audio/AVAudioFile.h"

#include "tests/support/TemporaryFolder.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr sf_count_t kFrames = 48000 * 60;  // a minute of stereo, 16-bit

class LongLoop {
public:
    LongLoop() : path_(folder_ / "long.wav") {
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 2;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(path_.c_str(), SFM_WRITE, &info);
        std::vector<float> samples(std::size_t(kFrames) * 2);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.5f * std::sin(0.01f * float(i / 2));
        sf_writef_float(file, samples.data(), kFrames);
        sf_close(file);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    test_support::TemporaryFolder folder_;
    std::filesystem::path path_;
};

void BM_ReadAllChannelsAgainstLibsndfile(benchmark::State& state) {
    const LongLoop loop;
    using Clock = std::chrono::steady_clock;
    Clock::duration ours{}, library{};
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        {
            const auto file = AVAudioFile::openForReading(loop.path());
            const auto channels = file->readAllChannels();
            benchmark::DoNotOptimize(channels.data());
            if (channels.empty() || channels.front().size() != std::size_t(kFrames))
                state.SkipWithError("the loop was not read whole");
        }
        const Clock::time_point middle = Clock::now();
        {
            SF_INFO info{};
            SNDFILE* file = sf_open(loop.path().c_str(), SFM_READ, &info);
            std::vector<float> interleaved(std::size_t(info.frames) * std::size_t(info.channels));
            benchmark::DoNotOptimize(sf_readf_float(file, interleaved.data(), info.frames));
            sf_close(file);
        }
        ours += middle - start;
        library += Clock::now() - middle;
    }
    const double runs = double(state.iterations());
    state.counters["readAllChannels s"] = std::chrono::duration<double>(ours).count() / runs;
    state.counters["libsndfile s"] = std::chrono::duration<double>(library).count() / runs;
    state.counters["ratio"] = std::chrono::duration<double>(ours).count() / std::chrono::duration<double>(library).count();
}
BENCHMARK(BM_ReadAllChannelsAgainstLibsndfile)->Unit(benchmark::kMillisecond)->Iterations(5);

// A FLAC whose header claims 432 000 000 frames (2 h 30 min of stereo at 48 kHz,
// more samples than an audio file may hold) is refused from that claim: its
// open and read against opening and reading a one-second FLAC. The claim stands
// in a one-second file's header, so that no 150 MB file is made; the goal is a
// ratio well below 1, since nothing is decoded.
class OverlongFlac {
public:
    OverlongFlac() : second_(folder_ / "second.flac"), overlong_(folder_ / "overlong.flac") {
        SF_INFO info{};
        info.samplerate = 48000;
        info.channels = 2;
        info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open(second_.c_str(), SFM_WRITE, &info);
        std::vector<float> samples(48000 * 2);
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = 0.5f * std::sin(0.01f * float(i / 2));
        sf_writef_float(file, samples.data(), 48000);
        sf_close(file);
        std::ifstream in(second_, std::ios::binary);
        std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // STREAMINFO's 36-bit total-samples field: the low half of byte 21, then bytes 22 to 25.
        constexpr std::uint64_t claim = 432'000'000;
        bytes[21] = char((bytes[21] & 0xF0) | ((claim >> 32) & 0x0F));
        for (int i = 1; i <= 4; ++i)
            bytes[21 + std::size_t(i)] = char(claim >> (8 * (4 - i)));
        std::ofstream(overlong_, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
    const std::filesystem::path& second() const { return second_; }
    const std::filesystem::path& overlong() const { return overlong_; }

private:
    test_support::TemporaryFolder folder_;
    std::filesystem::path second_, overlong_;
};

void BM_RefusingAnOverlongFlacAgainstReadingOneSecond(benchmark::State& state) {
    const OverlongFlac files;
    using Clock = std::chrono::steady_clock;
    Clock::duration refusing{}, reading{};
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        {
            const auto file = AVAudioFile::openForReading(files.overlong());
            if (!file || !file->readAllChannels().empty())
                state.SkipWithError("the overlong FLAC was not refused");
        }
        const Clock::time_point middle = Clock::now();
        {
            const auto file = AVAudioFile::openForReading(files.second());
            const auto channels = file->readAllChannels();
            benchmark::DoNotOptimize(channels.data());
            if (channels.empty())
                state.SkipWithError("the one-second FLAC was not read");
        }
        refusing += middle - start;
        reading += Clock::now() - middle;
    }
    const double runs = double(state.iterations());
    state.counters["refuse overlong s"] = std::chrono::duration<double>(refusing).count() / runs;
    state.counters["read one second s"] = std::chrono::duration<double>(reading).count() / runs;
    state.counters["ratio"] =
        std::chrono::duration<double>(refusing).count() / std::chrono::duration<double>(reading).count();
}
BENCHMARK(BM_RefusingAnOverlongFlacAgainstReadingOneSecond)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
