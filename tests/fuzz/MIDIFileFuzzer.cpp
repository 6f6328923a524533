// Any bytes through the Standard MIDI File reader with both load flags. What it
// accepts the writer must write, and the reader must read back to the same
// sequence: every track's events at their times, of their kinds, with their
// bytes, in their order.

#include "platform/midi/MusicSequenceFile.h"
#include "platform/midi/StandardMIDIFileReader.h"
#include "platform/midi/StandardMIDIFileWriter.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace {

struct Event {
    double time;
    MusicEventType type;
    std::vector<std::uint8_t> bytes;
    friend bool operator==(const Event&, const Event&) = default;
};

// A file pairs the note-ons and note-offs of one key first-in-first-out, so
// notes of one key nested in each other come back paired so: the ends of each
// channel and key are given to its starts in order.
std::vector<Event> pairedAsAFileHoldsThem(const MusicTrackData& track) {
    std::vector<Event> events;
    std::map<std::pair<int, int>, std::vector<std::size_t>> notes;
    for (const MusicEvent& event : track.events) {
        if (!StandardMIDIFileWriter::hasFileForm(event)) continue;
        events.push_back({event.time(), event.type(), {event.bytes().begin(), event.bytes().end()}});
        if (event.type() != kMusicEventType_MIDINoteMessage) continue;
        const auto* note = static_cast<const MIDINoteMessage*>(event.data());
        notes[{note->channel, note->note}].push_back(events.size() - 1);
    }
    for (auto& [key, indices] : notes) {
        std::vector<std::pair<double, std::uint8_t>> ends; // beat and release velocity
        for (std::size_t i : indices) {
            MIDINoteMessage note;
            std::memcpy(&note, events[i].bytes.data(), sizeof note);
            ends.emplace_back(events[i].time + note.duration, note.releaseVelocity);
        }
        std::stable_sort(ends.begin(), ends.end(), [](auto& a, auto& b) { return a.first < b.first; });
        for (std::size_t k = 0; k < indices.size(); ++k) {
            Event& event = events[indices[k]];
            MIDINoteMessage note;
            std::memcpy(&note, event.bytes.data(), sizeof note);
            note.duration = float(ends[k].first - event.time);
            note.releaseVelocity = ends[k].second;
            std::memcpy(event.bytes.data(), &note, sizeof note);
        }
    }
    return events;
}

bool sameSequence(const MusicSequenceData& a, const MusicSequenceData& b) {
    if (a.tracks.size() != b.tracks.size()) return false;
    if (pairedAsAFileHoldsThem(*a.tempoTrack) != pairedAsAFileHoldsThem(*b.tempoTrack)) return false;
    for (std::size_t i = 0; i < a.tracks.size(); ++i)
        if (pairedAsAFileHoldsThem(*a.tracks[i]) != pairedAsAFileHoldsThem(*b.tracks[i])) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (MusicSequenceLoadFlags flags : {kMusicSequenceLoadSMF_PreserveTracks, kMusicSequenceLoadSMF_ChannelsToTracks}) {
        StandardMIDIFileReader::Fault fault;
        auto sequence = StandardMIDIFileReader::read({data, size}, flags, fault);
        if (!sequence) continue;
        StandardMIDIFileWriter::Report report;
        const auto written = StandardMIDIFileWriter::write(*sequence, sequence->fileLayout.division, report);
        if (!written) std::abort();
        const auto again = StandardMIDIFileReader::read(*written, flags, fault);
        if (!again || !sameSequence(*sequence, *again)) std::abort();
    }
    return 0;
}
