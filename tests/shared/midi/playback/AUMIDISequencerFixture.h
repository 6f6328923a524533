#pragma once

#include "shared/MIDISequences/playback/AUMIDISequencer.h"

#include "platform/foundation/RenderMessageQueue.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/ConsoleTexts.h"
#include "tests/support/MIDIFileFixture.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace sequencer_test {

using midi_fixture::Bytes;
// One event of a file fixture: its tick (480 per beat) and its bytes as they
// stand in the file (status first; meta events FF type length data).
using FileEvent = midi_fixture::Event;

// A format-0 file at 480 ticks per beat holding the events and an end of track.
inline Bytes standardMIDIFile(const std::vector<FileEvent>& events) {
    return smf::file(0, 480, {midi_fixture::track(events)});
}

// One record of a render list, or one value of processInternal.
struct Out {
    std::int64_t time;
    int type;
    int length;
    int cable;
    int status;
    int data1;
    int data2;

    friend bool operator==(const Out&, const Out&) = default;
    friend std::ostream& operator<<(std::ostream& stream, const Out& o) {
        return stream << "{" << o.time << " t" << o.type << " l" << o.length << " c" << o.cable << " " << std::hex
                      << o.status << " " << o.data1 << " " << o.data2 << std::dec << "}";
    }
};

inline Out outOf(const AUMIDIEvent& e) {
    return {e.eventSampleTime, e.eventType, e.length, e.cable, e.data[0], e.data[1], e.data[2]};
}

inline std::vector<Out> outsOf(const AURenderEvent* head) {
    std::vector<Out> outs;
    for (; head != nullptr; head = head->head.next)
        outs.push_back(outOf(head->MIDI));
    return outs;
}

// The channel resets that stop() queues, told apart from file events by what
// the fixtures never hold: controllers 120, 121, 123 and 64 at 0, program changes.
inline bool isChannelReset(const Out& o) {
    const int kind = o.status & 0xF0;
    return kind == 0xC0 || (kind == 0xB0 && o.data2 == 0 &&
                            (o.data1 == 120 || o.data1 == 121 || o.data1 == 123 || o.data1 == 64));
}

inline std::vector<Out> withoutResets(const std::vector<Out>& outs) {
    std::vector<Out> kept;
    for (const Out& o : outs)
        if (!isChannelReset(o))
            kept.push_back(o);
    return kept;
}

// Counts the reports; never allocates once made.
class CountingDelegate final : public AUMIDISequencerDelegate {
public:
    void sequencerDidStop() override { ++stops; }
    void sequencerDidLoop(std::int64_t count) override {
        ++loops;
        lastLoopCount = count;
        if (onLoop)
            onLoop();
    }
    void sequencerDidLoad() override { ++loads; }

    int stops = 0;
    int loops = 0;
    int loads = 0;
    std::int64_t lastLoopCount = 0;
    void (*onLoop)() = nullptr;
};

class SequencerTest : public ::testing::Test {
protected:
    SequencerTest() : sequencer(AUMIDISequencer::create()) {
        sequencer->setDelegate(&delegate);
        lines();
    }
    ~SequencerTest() override {
        sequencer.reset();
        platform::RunLoop::main().drain();
    }

    // The console texts since the last call, after the main thread has run.
    std::vector<std::string> lines() {
        return console.drainedTexts();
    }

    platform::URL writeFile(const std::string& name, const Bytes& bytes) {
        const auto path = folder / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    std::streamsize(bytes.size()));
        return path;
    }

    // Loads the events at once and forgets what that printed and queued.
    void load(const std::vector<FileEvent>& events, const std::string& name = "fixture.mid") {
        sequencer->loadMIDIFile(writeFile(name, standardMIDIFile(events)), true);
        ASSERT_FALSE(sequencer->getEventList().empty());
        sequencer->process(0, 0);
        lines();
    }

    std::vector<Out> cycle(std::int64_t time, std::int32_t frames = 512) {
        return outsOf(sequencer->process(time, frames));
    }

    test_support::ConsoleTexts console;
    test_support::TemporaryFolder folder;
    CountingDelegate delegate;
    std::shared_ptr<AUMIDISequencer> sequencer;
};

// Controller 7 on a channel with a value: an event the resets never look like.
inline Bytes volume(int channel, int value) { return {std::uint8_t(0xB0 | channel), 7, std::uint8_t(value)}; }

} // namespace sequencer_test
