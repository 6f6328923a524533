/*
 * Supports the sequence tests with a delegate that records what a read reports, a test base that
 * captures console output, and helpers that turn event records into raw bytes. A test hands the
 * delegate to a sequence, lets it read, and compares the recorded names and nodes. The base drains
 * the main queue before it collects text, so output from queued work counts too. Collecting also
 * clears, so a second call returns just what was printed since the first.
 */
#pragma once

#include "platform/foundation/RunLoop.h"
#include "platform/midi/MusicSequenceTesting.h"
#include "shared/MIDISequences/sequence/MIDISequence.h"
#include "shared/MIDISequences/tree/EventNode.h"
#include "shared/MIDISequences/tree/MetaEvents.h"
#include "shared/MIDISequences/tree/MidiChannelEvents.h"
#include "shared/MIDISequences/tree/SequenceFoundDelegate.h"
#include "shared/MIDISequences/tree/SequenceNode.h"
#include "shared/MIDISequences/tree/SystemEvents.h"
#include "shared/MIDISequences/tree/SystemExclusiveEvent.h"
#include "tests/platform/midi/MusicTestSupport.h"
#include "tests/support/ConsoleTexts.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace sequence_test {

// Every report as the requirement's name and the node it carried.
class RecordingDelegate : public SequenceFoundDelegate {
public:
    struct Report {
        std::string name;
        // Shared ownership keeps the node alive after the tree is rebuilt, so pointers recorded
        // earlier can still be compared.
        std::shared_ptr<EventNode> node;
    };
    std::vector<Report> reports;

    // Names keep the order of arrival, so comparing the whole vector also catches a doubled, lost
    // or misplaced report.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& r : reports)
            out.push_back(r.name);
        return out;
    }

// The stringized name makes the recorded text match the method exactly: foundTempoEvent stores
// "foundTempoEvent". With override, a name or node type that the base delegate does not declare
// fails to compile.
#define RECORD(name, Node) \
    void name(std::shared_ptr<Node> event) override { reports.push_back({#name, event}); }
    RECORD(foundNoteEvent, MidiNoteEvent)
    RECORD(foundPolyPressureEvent, MidiPolyPressureEvent)
    RECORD(foundControllerEvent, MidiControllerEvent)
    RECORD(foundProgramChangeEvent, MidiProgramChangeEvent)
    RECORD(foundChannelPressureEvent, MidiChannelPressureEvent)
    RECORD(foundPitchBendEvent, MidiPitchBendEvent)
    RECORD(foundSysExEvent, SystemExclusiveEvent)
    RECORD(foundSystemTimeCodeEvent, SystemTimeCodeEvent)
    RECORD(foundSystemSongPositionPointerEvent, SystemSongPositionPointerEvent)
    RECORD(foundSystemSongSelectEvent, SystemSongSelectEvent)
    RECORD(foundSystemTuneRequestEvent, SystemTuneRequestEvent)
    RECORD(foundSystemClockEvent, SystemClockEvent)
    RECORD(foundSystemStartEvent, SystemStartEvent)
    RECORD(foundSystemContinueEvent, SystemContinueEvent)
    RECORD(foundSystemStopEvent, SystemStopEvent)
    RECORD(foundSystemActiveSensingEvent, SystemActiveSensingEvent)
    RECORD(foundSystemResetEvent, SystemResetEvent)
    RECORD(foundTempoEvent, TempoEvent)
    RECORD(foundParameterEvent, AParameterEvent)
    RECORD(foundAUPresetEvent, AAUPresetEvent)
    RECORD(foundMetaEvent, MetaEvent)
    RECORD(foundMetaSequenceNumberEvent, MetaSequenceNumberEvent)
    RECORD(foundMetaTextEvent, MetaTextEvent)
    RECORD(foundMetaCopyrightEvent, MetaCopyrightEvent)
    RECORD(foundMetaTrackNameEvent, MetaTrackNameEvent)
    RECORD(foundMetaInstrumentNameEvent, MetaInstrumentNameEvent)
    RECORD(foundMetaLyricsEvent, MetaLyricsEvent)
    RECORD(foundMetaMarkerEvent, MetaMarkerEvent)
    RECORD(foundMetaCuePointEvent, MetaCuePointEvent)
    RECORD(foundMetaProgramNameEvent, MetaProgramNameEvent)
    RECORD(foundMetaDeviceNameEvent, MetaDeviceNameEvent)
    RECORD(foundMetaChannelPrefixEvent, MetaChannelPrefixEvent)
    RECORD(foundMetaMidiPortEvent, MetaMidiPortEvent)
    RECORD(foundMetaEndOfTrackEvent, MetaEndOfTrackEvent)
    RECORD(foundMetaSetTempoEvent, MetaSetTempoEvent)
    RECORD(foundMetaSMTPOffsetEvent, MetaSMTPOffsetEvent)
    RECORD(foundMetaTimeSignatureEvent, MetaTimeSignatureEvent)
    RECORD(foundMetaKeySignatureEvent, MetaKeySignatureEvent)
    RECORD(foundMetaSequencerSpecificEvent, MetaSequencerSpecificEvent)
    RECORD(foundMetaUnknownEvent, MetaUnknownEvent)
    RECORD(foundUserEvent, UserEvent)
    RECORD(foundExtendedNoteEvent, AExtendedNoteOnEvent)
    RECORD(foundUnknownEvent, UnknownEvent)
#undef RECORD
};

// Console lines and main-queue work of one test.
class SequenceTest : public ::testing::Test {
protected:
    SequenceTest() { forget(); }
    // Faults are cleared first, so the work drained next runs without them and none leaks into the
    // next test. console_ still exists here, because members are destroyed after this body.
    ~SequenceTest() override {
        MusicSequenceClearFaults();
        drain();
    }

    static void drain() { platform::RunLoop::main().drain(); }
    // The texts printed so far, after the main queue has run; then forgets them.
    std::vector<std::string> lines() {
        drain();
        // A copy, not a reference: the clear that follows must not empty the result.
        auto texts = console_.texts();
        console_.clear();
        return texts;
    }
    void forget() { lines(); }

    test_support::ConsoleTexts console_;
};

// Copies the memory as it lies, padding and host byte order included; at least size bytes must be
// readable at record.
inline std::vector<std::uint8_t> bytesOf(const void* record, std::size_t size) {
    const auto* first = static_cast<const std::uint8_t*>(record);
    return {first, first + size};
}

// Takes the size from the static type, so bytesOf(96.0) gives the eight bytes of a double. A
// pointer field contributes its address, not what it points to.
template <class T>
std::vector<std::uint8_t> bytesOf(const T& record) {
    return bytesOf(&record, sizeof record);
}

} // namespace sequence_test
