// Any bytes through the Standard MIDI File reader with both load flags. What it
// accepts the writer must write, and the reader must read back to the same
// sequence: every track's events at their times, of their kinds, with their
// bytes, in their order.

#include "platform/midi/MusicSequenceFile.h"
#include "platform/midi/StandardMIDIFileReader.h"
#include "platform/midi/StandardMIDIFileWriter.h"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

namespace {

struct Event {
    double time;
    MusicEventType type;
    std::vector<std::uint8_t> bytes;
};

// A note's duration is a 32-bit float: long notes come back within a few of
// its steps, and notes of one key whose ends so blur may trade release velocities.
bool same(const Event& a, const Event& b) {
    if (a.time != b.time || a.type != b.type || a.bytes.size() != b.bytes.size()) return false;
    if (a.type != kMusicEventType_MIDINoteMessage) return a.bytes == b.bytes;
    MIDINoteMessage x, y;
    std::memcpy(&x, a.bytes.data(), sizeof x);
    std::memcpy(&y, b.bytes.data(), sizeof y);
    const float step = std::nextafter(std::max(std::abs(x.duration), std::abs(y.duration)), INFINITY) -
                       std::max(std::abs(x.duration), std::abs(y.duration));
    return x.channel == y.channel && x.note == y.note && x.velocity == y.velocity &&
           std::abs(x.duration - y.duration) <= 4 * step + 1e-6f;
}

bool same(const std::vector<Event>& a, const std::vector<Event>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Event& x, const Event& y) { return same(x, y); });
}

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
    if (!same(pairedAsAFileHoldsThem(*a.tempoTrack), pairedAsAFileHoldsThem(*b.tempoTrack))) return false;
    for (std::size_t i = 0; i < a.tracks.size(); ++i)
        if (!same(pairedAsAFileHoldsThem(*a.tracks[i]), pairedAsAFileHoldsThem(*b.tracks[i]))) return false;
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
        // A track can hold a silence no delta time holds where the file bridged
        // it with events the sequence does not keep: another channel's events
        // (split off into their own tracks) or note-offs that end nothing.
        if (!written && report.silenceTooLong) continue;
        if (!written) std::abort();
        const auto again = StandardMIDIFileReader::read(*written, flags, fault);
        if (!again || !sameSequence(*sequence, *again)) std::abort();
    }
    return 0;
}
