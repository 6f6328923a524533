// The sequencer's render call per 512-frame block on a looping file, with 0, 1
// and 64 events due per block, as a ratio against the same call on a sequencer
// with nothing loaded, measured alternately in the same run. The ratio is the
// cost of a busy block in units of an idle one.
#include "shared/MIDISequences/playback/AUMIDISequencer.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/RenderMessageQueue.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/MIDIFileFixture.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr std::int32_t kFrames = 512;
constexpr int kBlocksPerPass = 64;
constexpr int kBlocksPerRound = 256;

// A format-0 file of kBlocksPerPass blocks (at 48 kHz a 512-frame block is
// 512 / 24000 beats) with `perBlock` controllers due in each, at 480 ticks per
// beat; 0 per block leaves one controller at the end so that the file loops.
midi_fixture::Bytes loopingFile(int perBlock) {
    std::vector<midi_fixture::Event> events;
    const double ticksPerBlock = kFrames * 480.0 / 24000.0;  // 10.24
    for (int block = 0; block < kBlocksPerPass; ++block)
        for (int i = 0; i < perBlock; ++i)
            events.push_back({std::uint32_t(block * ticksPerBlock + 1),
                              {std::uint8_t(0xB0 | (i % 16)), 7, std::uint8_t(i % 128)}});
    if (perBlock == 0)
        events.push_back({std::uint32_t(kBlocksPerPass * ticksPerBlock), {0xB0, 7, 0}});
    return smf::file(0, 480, {midi_fixture::track(events)});
}

std::shared_ptr<AUMIDISequencer> loopingSequencer(int perBlock) {
    const auto path = std::filesystem::temp_directory_path() / ("kov-bench-sequencer-" + std::to_string(perBlock) + ".mid");
    const auto bytes = loopingFile(perBlock);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                std::streamsize(bytes.size()));
    auto sequencer = AUMIDISequencer::create();
    sequencer->loadMIDIFile(path, true);
    std::filesystem::remove(path);
    sequencer->setIsLooping(true);
    sequencer->start(kFrames);
    sequencer->process(0, 0);  // sends the resets of the start
    return sequencer;
}

// Sample time of each sequencer, so that blocks keep following each other.
struct Player {
    std::shared_ptr<AUMIDISequencer> sequencer;
    std::int64_t time = kFrames;

    std::size_t round() {
        std::size_t events = 0;
        for (int block = 0; block < kBlocksPerRound; ++block, time += kFrames)
            for (const AURenderEvent* node = sequencer->process(time, kFrames); node != nullptr; node = node->head.next)
                ++events;
        return events;
    }
};

// Keeps the wraps' console lines out of the benchmark's report.
struct SilentSink final : platform::ConsoleSink {
    void write(Stream, std::string_view) override {}
};

void BM_SequencerProcess(benchmark::State& state) {
    const auto previousSink = platform::Console::sink();
    platform::Console::setSink(std::make_shared<SilentSink>());
    const int perBlock = int(state.range(0));
    Player busy{loopingSequencer(perBlock)};
    Player idle{AUMIDISequencer::create()};
    using Clock = std::chrono::steady_clock;
    Clock::duration busyTime{}, idleTime{};
    std::size_t events = 0;
    for (auto _ : state) {
        auto begin = Clock::now();
        events += busy.round();
        busyTime += Clock::now() - begin;
        begin = Clock::now();
        benchmark::DoNotOptimize(idle.round());
        idleTime += Clock::now() - begin;
        // The loop and seek lines of the wraps go to the console queue; keep it short.
        platform::RenderMessageQueue::shared().drain();
    }
    const double blocks = double(state.iterations()) * kBlocksPerRound;
    const double busyNs = std::chrono::duration<double, std::nano>(busyTime).count() / blocks;
    const double idleNs = std::chrono::duration<double, std::nano>(idleTime).count() / blocks;
    state.counters["events/block"] = double(events) / blocks;
    state.counters["ns/block"] = busyNs;
    state.counters["empty ns/block"] = idleNs;
    state.counters["ratio"] = busyNs / idleNs;
    platform::RunLoop::main().drain();
    platform::Console::setSink(previousSink);
}

} // namespace

BENCHMARK(BM_SequencerProcess)->Arg(0)->Arg(1)->Arg(64);
