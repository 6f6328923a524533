// Any bytes through the Standard MIDI File reader with both load flags. What it
// accepts the writer must write, and the reader must read back to the same
// sequence: every track's events at their times, of their kinds, with their
// bytes, in their order, each note ending at its beat.

#include "platform/midi/MusicSequenceFile.h"
#include "platform/midi/StandardMIDIFileReader.h"
#include "platform/midi/StandardMIDIFileWriter.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace {

// What a read keeps of an event: its time, kind and bytes, and for a note the
// beat it ends at, which the reader keeps exactly from the ticks of its note-off.
struct Event {
    double time;
    double end;
    MusicEventType type;
    std::vector<std::uint8_t> bytes;
    friend bool operator==(const Event&, const Event&) = default;
};

// A file pairs the note-ons and note-offs of one key first-in-first-out, so
// notes of one key nested in each other (as splitting channels into tracks can
// make them) come back paired so: the ends of each channel and key, in the
// order they are written (by beat, then by their place in the file read), go
// to its starts in order, each with its release velocity.
std::vector<Event> kept(const MusicTrackData& track) {
    std::vector<Event> events;
    struct End {
        double beat;
        std::uint64_t place;
        std::uint8_t releaseVelocity;
    };
    std::map<std::pair<int, int>, std::vector<std::pair<std::size_t, End>>> notes;
    for (const MusicEvent& event : track.events) {
        if (!StandardMIDIFileWriter::hasFileForm(event)) continue;
        events.push_back({event.time(), event.end(), event.type(), {event.bytes().begin(), event.bytes().end()}});
        if (event.type() != kMusicEventType_MIDINoteMessage) continue;
        const auto* note = static_cast<const MIDINoteMessage*>(event.data());
        notes[{note->channel, note->note}].push_back(
            {events.size() - 1, {event.end(), event.releaseFilePlace(), note->releaseVelocity}});
    }
    for (auto& [key, started] : notes) {
        std::vector<End> ends;
        for (const auto& [index, end] : started) ends.push_back(end);
        std::stable_sort(ends.begin(), ends.end(),
                         [](const End& a, const End& b) { return std::tie(a.beat, a.place) < std::tie(b.beat, b.place); });
        for (std::size_t k = 0; k < started.size(); ++k) {
            Event& event = events[started[k].first];
            MIDINoteMessage note;
            std::memcpy(&note, event.bytes.data(), sizeof note);
            note.duration = float(ends[k].beat - event.time);
            note.releaseVelocity = ends[k].releaseVelocity;
            std::memcpy(event.bytes.data(), &note, sizeof note);
            event.end = ends[k].beat;
        }
    }
    return events;
}

bool sameSequence(const MusicSequenceData& a, const MusicSequenceData& b) {
    if (a.tracks.size() != b.tracks.size() || kept(*a.tempoTrack) != kept(*b.tempoTrack)) return false;
    for (std::size_t i = 0; i < a.tracks.size(); ++i)
        if (kept(*a.tracks[i]) != kept(*b.tracks[i])) return false;
    return true;
}

// The reader leaves out note-offs that end nothing, and the writer meta events
// no reader could take, each with a warning, so a silence they bridged may be
// longer than one delta time holds; splitting channels into tracks takes the
// other channels' events out of a track's silences alike.
bool bridgesLeftOut(const std::vector<StandardMIDIFileReader::Fault>& warnings,
                    const StandardMIDIFileWriter::Report& report, MusicSequenceLoadFlags flags) {
    if (flags == kMusicSequenceLoadSMF_ChannelsToTracks || !report.warnings.empty()) return true;
    return std::any_of(warnings.begin(), warnings.end(), [](const StandardMIDIFileReader::Fault& warning) {
        return warning.what.find("ends no sounding note") != std::string::npos;
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (MusicSequenceLoadFlags flags : {kMusicSequenceLoadSMF_PreserveTracks, kMusicSequenceLoadSMF_ChannelsToTracks}) {
        StandardMIDIFileReader::Fault fault;
        std::vector<StandardMIDIFileReader::Fault> warnings;
        auto sequence = StandardMIDIFileReader::read({data, size}, flags, fault, &warnings);
        if (!sequence) continue;
        StandardMIDIFileWriter::Report report;
        const auto written = StandardMIDIFileWriter::write(*sequence, sequence->fileLayout.division, report);
        if (!written && !(report.silenceTooLong && bridgesLeftOut(warnings, report, flags))) std::abort();
        if (!written) continue;
        const auto again = StandardMIDIFileReader::read(*written, flags, fault);
        if (!again || !sameSequence(*sequence, *again)) std::abort();
    }
    return 0;
}
