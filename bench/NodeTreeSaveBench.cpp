// Writing a node tree into its music sequence and encoding it as a Standard
// MIDI File, for a one-track pattern (MIDIPattern) and a sequence of sixteen
// tracks (MIDISequence), with the nodes listed in time order and in reverse
// time order. Reports nanoseconds per node for both orders and their ratio; the
// goal is a ratio below 2 at every size (the order a user built the list in
// costs no more than a sort), and time per node flat across the sizes.
#include "shared/MIDISequences/patterns/MIDIPattern.h"
#include "shared/MIDISequences/tree/MidiChannelEvents.h"
#include "shared/MIDISequences/tree/SequenceNode.h"
#include "shared/MIDISequences/tree/TrackNode.h"

#include "platform/foundation/RunLoop.h"
#include "platform/midi/MusicSequenceFile.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <vector>

namespace {

enum class Kind { Pattern, Tree };

// `count` notes a sixteenth apart on channel 0, in time order or reversed.
std::shared_ptr<MIDISequence> withNotes(Kind kind, int count, bool reversed) {
    std::shared_ptr<MIDISequence> sequence;
    if (kind == Kind::Pattern) {
        sequence = MIDIPattern::create();
        sequence->setSequenceNode(SequenceNode::create(1));
    } else {
        sequence = MIDISequence::create();
        sequence->create(16);
    }
    auto& events = sequence->getSequenceNode()->getTrack(0)->events;
    events.reserve(std::size_t(count));
    for (int n = 0; n < count; ++n) {
        const int at = reversed ? count - 1 - n : n;
        events.push_back(std::make_shared<MidiNoteEvent>(at * 0.25, 0.2f, 0, std::uint8_t(36 + at % 60), 100, 0));
    }
    return sequence;
}

double secondsToSave(MIDISequence& sequence) {
    const auto start = std::chrono::steady_clock::now();
    sequence.sequenceNodeToMusicSequence();
    std::vector<std::uint8_t> bytes;
    MusicSequenceFileCreateData(sequence.musicSequence(), kMusicSequenceFile_MIDIType, 0, 0, &bytes);
    benchmark::DoNotOptimize(bytes.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_NodeTreeSaveByOrder(benchmark::State& state) {
    const auto kind = Kind(state.range(0));
    const int count = int(state.range(1));
    const auto inOrder = withNotes(kind, count, false);
    const auto reversed = withNotes(kind, count, true);
    double inOrderSeconds = 0.0, reversedSeconds = 0.0;
    for (auto _ : state) {
        inOrderSeconds += secondsToSave(*inOrder);
        reversedSeconds += secondsToSave(*reversed);
        // The conversions' lines wait on the main queue: let them go.
        state.PauseTiming();
        platform::RunLoop::main().drain();
        state.ResumeTiming();
    }
    const double saves = double(state.iterations());
    state.counters["in_order_ns_per_node"] = inOrderSeconds / saves / count * 1e9;
    state.counters["reversed_ns_per_node"] = reversedSeconds / saves / count * 1e9;
    state.counters["reversed_over_in_order"] = reversedSeconds / inOrderSeconds;
}

} // namespace

BENCHMARK(BM_NodeTreeSaveByOrder)
    ->ArgNames({"tree", "nodes"})
    ->ArgsProduct({{int(Kind::Pattern), int(Kind::Tree)}, {10000, 100000}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
