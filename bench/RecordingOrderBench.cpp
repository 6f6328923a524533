// Recording render events into a MIDIRecorder and encoding the take as a
// Standard MIDI File, with the events arriving in time order, in reverse time
// order and shuffled. Reports nanoseconds per event for each order and the
// ratios to time order; the goal is a ratio below 2 at every size (the order
// events arrive in costs no more than a sort), and time per event flat across
// the sizes.
#include "shared/MIDISequences/playback/MIDIRecorder.h"

#include "platform/foundation/RunLoop.h"
#include "platform/midi/MusicSequenceFile.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace {

enum class Arrival { InOrder, Reversed, Shuffled };

// `count` controller changes of one channel, and so of one track, two to a
// sample time (so that events of one time must keep their arrival order), in
// the given order.
std::vector<AUMIDIEventExPtr> takeOf(int count, Arrival arrival) {
    std::vector<AUMIDIEventExPtr> events;
    events.reserve(std::size_t(count));
    for (int n = 0; n < count; ++n) {
        const std::vector<UInt8> bytes{0xB0, 7, UInt8(n % 128)};
        events.push_back(std::make_shared<AUMIDIEventEx>(AURenderEventMIDI, bytes, UInt32(bytes.size()),
                                                         AUEventSampleTime(n / 2) * 240));
    }
    if (arrival == Arrival::Reversed)
        std::reverse(events.begin(), events.end());
    if (arrival == Arrival::Shuffled)
        std::shuffle(events.begin(), events.end(), std::mt19937(7));
    return events;
}

double secondsToRecord(const std::vector<AUMIDIEventExPtr>& events) {
    const auto start = std::chrono::steady_clock::now();
    const auto recorder = MIDIRecorder::create();
    recorder->start();
    recorder->addAUMIDIEvents(events);
    recorder->stop();
    std::vector<std::uint8_t> bytes;
    MusicSequenceFileCreateData(recorder->getMusicSequence(), kMusicSequenceFile_MIDIType, 0, 0, &bytes);
    benchmark::DoNotOptimize(bytes.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_RecordingByArrivalOrder(benchmark::State& state) {
    const int count = int(state.range(0));
    const auto inOrder = takeOf(count, Arrival::InOrder);
    const auto reversed = takeOf(count, Arrival::Reversed);
    const auto shuffled = takeOf(count, Arrival::Shuffled);
    double inOrderSeconds = 0.0, reversedSeconds = 0.0, shuffledSeconds = 0.0;
    for (auto _ : state) {
        inOrderSeconds += secondsToRecord(inOrder);
        reversedSeconds += secondsToRecord(reversed);
        shuffledSeconds += secondsToRecord(shuffled);
        // The recorders' lines wait on the main queue: let them go.
        state.PauseTiming();
        platform::RunLoop::main().drain();
        state.ResumeTiming();
    }
    const double takes = double(state.iterations());
    state.counters["in_order_ns_per_event"] = inOrderSeconds / takes / count * 1e9;
    state.counters["reversed_ns_per_event"] = reversedSeconds / takes / count * 1e9;
    state.counters["shuffled_ns_per_event"] = shuffledSeconds / takes / count * 1e9;
    state.counters["reversed_over_in_order"] = reversedSeconds / inOrderSeconds;
    state.counters["shuffled_over_in_order"] = shuffledSeconds / inOrderSeconds;
}

} // namespace

BENCHMARK(BM_RecordingByArrivalOrder)
    ->ArgName("events")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
