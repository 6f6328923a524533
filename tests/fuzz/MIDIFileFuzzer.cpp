// Any bytes through the Standard MIDI File reader with both load flags. What it
// accepts the writer must write, and the reader must read back to the same
// sequence: every track's events at their times, of their kinds, with their
// bytes, in their order, each note ending at its beat. The same bytes loaded as
// a pattern, its track read into the node tree and written back from it, must
// save to that sequence too, unless the pattern said what it left out. Loaded
// as a pattern sequence and written back from its sections, they must save to
// the same messages as a player merges the chunks: each at its beat, in the
// file's order within it (but for the note-offs the writer adds to notes the
// file never ended), besides the markers that open each pattern's track; where
// markers move chunks' events into patterns, every channel's messages still in
// that order, and the song ending where it did; and that save, loaded and
// saved again, must give the same bytes or be refused with a line saying why.
// Raw data read from an escape packet must stay one. Every track read, filled
// again with its events in reverse, must read in time order, events of one
// time in the order they came.

#include "platform/midi/MusicSequenceFile.h"
#include "platform/midi/StandardMIDIFileReader.h"
#include "platform/midi/StandardMIDIFileWriter.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "shared/MIDISequences/patterns/MIDIPattern.h"
#include "shared/MIDISequences/patterns/MIDIPatternSequence.h"
#include "shared/MIDISequences/tree/SequenceNode.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

// What a read keeps of an event: its time, kind and bytes, for a note the
// beat it ends at, which the reader keeps exactly from the ticks of its
// note-off, and whether it was read from an escape packet.
struct Event {
    double time;
    double end;
    MusicEventType type;
    std::vector<std::uint8_t> bytes;
    bool escape;
    friend bool operator==(const Event&, const Event&) = default;
};

// A file pairs the note-ons and note-offs of one key first-in-first-out, so
// notes of one key nested in each other (as splitting channels into tracks can
// make them) come back paired so: the ends of each channel and key, in the
// order they are written (by beat, then by their place in the file read), go
// to its starts in order, each with its release velocity.
// A note-off that ends nothing is kept only where a silence of its chunk needs
// it; with channels split into tracks that chunk is not the one read back, so
// there `withStrays` is false and such note-offs are not compared.
// A track's events, copied out in order.
std::vector<MusicEvent> inOrder(const MusicTrackData& track) {
    std::vector<MusicEvent> events;
    events.reserve(track.stored.size());
    track.stored.forEach([&](const MusicEvent& event) { events.push_back(event); });
    return events;
}

bool isStrayNoteOff(const MusicEvent& event) {
    if (event.type() != kMusicEventType_MIDIChannelMessage) return false;
    const std::uint8_t kind = static_cast<const MIDIChannelMessage*>(event.data())->status & 0xF0;
    return kind == 0x80 || kind == 0x90;
}

std::vector<Event> kept(const MusicTrackData& track, bool withStrays) {
    std::vector<Event> events;
    struct End {
        double beat;
        std::uint64_t place;
        std::uint8_t releaseVelocity;
    };
    std::map<std::pair<int, int>, std::vector<std::pair<std::size_t, End>>> notes;
    for (const MusicEvent& event : inOrder(track)) {
        if (!StandardMIDIFileWriter::hasFileForm(event) || (!withStrays && isStrayNoteOff(event))) continue;
        events.push_back({event.time(), event.end(), event.type(), {event.bytes().begin(), event.bytes().end()},
                          event.fileOrigin().escape()});
        if (event.type() != kMusicEventType_MIDINoteMessage) continue;
        const auto* note = static_cast<const MIDINoteMessage*>(event.data());
        notes[{note->channel, note->note}].push_back(
            {events.size() - 1, {event.end(), event.fileOrigin().releasePlace(), note->releaseVelocity}});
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

bool sameSequence(const MusicSequenceData& a, const MusicSequenceData& b, bool withStrays = true) {
    if (a.tracks.size() != b.tracks.size() || kept(*a.tempoTrack, withStrays) != kept(*b.tempoTrack, withStrays))
        return false;
    for (std::size_t i = 0; i < a.tracks.size(); ++i)
        if (kept(*a.tracks[i], withStrays) != kept(*b.tracks[i], withStrays)) return false;
    return true;
}

// A track filled in any order reads in time order, events of one time in the
// order they came: here each read track's events come again in reverse, the
// track read halfway, so that late events are sorted in among settled ones.
bool fillsInAnyOrder(const MusicTrackData& track) {
    const std::vector<MusicEvent> events = inOrder(track);
    std::vector<std::size_t> arrival(events.size());
    for (std::size_t n = 0; n < arrival.size(); ++n) arrival[n] = arrival.size() - 1 - n;
    MusicTrackData filled;
    for (std::size_t n = 0; n < arrival.size(); ++n) {
        filled.stored.insert(events[arrival[n]]);
        if (n == arrival.size() / 2) (void)inOrder(filled);
    }
    std::stable_sort(arrival.begin(), arrival.end(),
                     [&](std::size_t a, std::size_t b) { return events[a].time() < events[b].time(); });
    const std::vector<MusicEvent> read = inOrder(filled);
    for (std::size_t n = 0; n < arrival.size(); ++n) {
        const MusicEvent& wanted = events[arrival[n]];
        if (read[n].time() != wanted.time() || !std::ranges::equal(read[n].bytes(), wanted.bytes())) return false;
    }
    return read.size() == events.size();
}

// Splitting channels into tracks takes the other channels' events out of a
// track's silences, so a silence may be longer than one delta time holds; so
// may one bridged by an event the writer leaves out with a warning.
bool bridgesLeftOut(const StandardMIDIFileWriter::Report& report, MusicSequenceLoadFlags flags) {
    return flags == kMusicSequenceLoadSMF_ChannelsToTracks || !report.warnings.empty();
}

// The file as a pattern loads it, its track through the node tree and back,
// saved; empty where the pattern said it left events out.
std::optional<std::vector<std::uint8_t>> savedThroughPattern(const std::uint8_t* data, std::size_t size) {
    MusicSequence sequence;
    if (NewMusicSequence(&sequence) != noErr ||
        MusicSequenceFileLoadData(sequence, {data, data + size}, kMusicSequenceFile_MIDIType,
                                  kMusicSequenceLoadSMF_PreserveTracks) != noErr)
        std::abort(); // the direct reading took it
    const auto pattern = MIDIPattern::create();
    pattern->setMusicSequence(sequence);
    MusicTrack first;
    if (MusicSequenceGetIndTrack(sequence, 0, &first) != noErr && MusicSequenceNewTrack(sequence, &first) != noErr)
        std::abort();
    pattern->setMusicTrack(first);
    pattern->setSequenceNode(SequenceNode::create(MIDIPattern::trackCount));
    pattern->musicSequenceToSequenceNode();
    const std::size_t refused = pattern->refusedWrites();
    pattern->sequenceNodeToMusicSequence();
    std::vector<std::uint8_t> saved;
    const bool whole = pattern->refusedWrites() == refused &&
                       MusicSequenceFileCreateData(sequence, kMusicSequenceFile_MIDIType, 0, 0, &saved) == noErr;
    platform::RunLoop::main().drain(); // the lines the pattern handed to the main queue
    if (!whole) return std::nullopt;
    return saved;
}

// One message of a file as a player merges its chunks: a note gives its
// note-on and its note-off, at its end.
struct Message {
    double time;
    std::uint64_t place;
    MusicEventType type;
    std::vector<std::uint8_t> bytes;
    bool escape = false;
    bool unwritten = false; // a note-off the file never held, see settleUnwrittenNoteOffs
    friend bool operator==(const Message& a, const Message& b) {
        return std::tie(a.time, a.type, a.bytes, a.escape) == std::tie(b.time, b.type, b.bytes, b.escape);
    }
    friend bool operator<(const Message& a, const Message& b) {
        return std::tie(a.time, a.type, a.bytes, a.escape) < std::tie(b.time, b.type, b.bytes, b.escape);
    }
};

// The channel-prefix and sequence-number metas a pattern sequence reads as its markers.
bool isMarker(const MusicEvent& event) {
    if (event.type() != kMusicEventType_Meta) return false;
    const std::uint8_t type = static_cast<const MIDIMetaEvent*>(event.data())->metaEventType;
    return type == 0x00 || type == 0x20;
}

// Every message of the sequence but the markers, by beat and then by place in
// the file read, as mido merges the chunks; whether it held markers.
std::pair<std::vector<Message>, bool> mergedMessages(const MusicSequenceData& sequence) {
    std::vector<Message> messages;
    bool markers = false;
    const auto add = [&](const MusicTrackData& track) {
        for (const MusicEvent& event : inOrder(track)) {
            if (!StandardMIDIFileWriter::hasFileForm(event)) continue;
            if (isMarker(event)) {
                markers = true;
                continue;
            }
            if (event.type() != kMusicEventType_MIDINoteMessage) {
                messages.push_back({event.time(), event.fileOrigin().place(), event.type(),
                                    {event.bytes().begin(), event.bytes().end()}, event.fileOrigin().escape()});
                continue;
            }
            const auto* note = static_cast<const MIDINoteMessage*>(event.data());
            messages.push_back({event.time(), event.fileOrigin().place(), 0x90, {note->channel, note->note, note->velocity}});
            messages.push_back({event.end(), event.fileOrigin().releasePlace(), 0x80, {note->channel, note->note, note->releaseVelocity}});
        }
    };
    add(*sequence.tempoTrack);
    for (const auto& track : sequence.tracks) add(*track);
    std::stable_sort(messages.begin(), messages.end(),
                     [](const Message& a, const Message& b) { return std::tie(a.time, a.place) < std::tie(b.time, b.place); });
    return {std::move(messages), markers};
}

// The channel of a channel message or note message; -1 for the others.
int channelOf(const Message& message) {
    const bool voice = message.type == 0x90 || message.type == 0x80 ||
                       (message.type == kMusicEventType_MIDIChannelMessage && message.bytes[0] >= 0x80 &&
                        message.bytes[0] < 0xF0);
    return voice ? message.bytes[0] & 0x0F : -1;
}

// A note the file never ended gets its note-off from the writer, after the
// other events of that tick in the chunk the note is written to. A pattern
// sequence writes the music chunks of one pattern as one chunk, so where such
// a note-off stands among the other chunks' events of its tick is the layout's
// choice, not the file's. Those note-offs (the ones `expected` holds without a
// place) are still compared by beat and bytes, but go last in their beat, in
// one order, in both readings; every other message keeps its order.
// The file read back does not tell them from note-offs it ended with the same
// bytes at that beat: of those, the ones taken as added are those that leave
// the others in the order `expected` holds them, within what is compared (each
// channel's messages where `byChannels`, else all of them).
void settleUnwrittenNoteOffs(std::vector<Message>& expected, std::vector<Message>& actual, bool byChannels) {
    const auto stream = [byChannels](const Message& message) { return byChannels ? channelOf(message) : 0; };
    std::multiset<std::pair<double, std::vector<std::uint8_t>>> unwritten;
    std::map<int, std::vector<const Message*>> written;
    for (Message& message : expected) {
        message.unwritten = message.type == 0x80 && message.place == FileOrigin::kNone;
        if (message.unwritten) unwritten.insert({message.time, message.bytes});
        else written[stream(message)].push_back(&message);
    }
    // Matching each message to the earliest one `expected` still waits for leaves
    // them in order whenever any choice does: copies that match are alike.
    std::map<int, std::size_t> matched;
    for (Message& message : actual) {
        const auto& waiting = written[stream(message)];
        std::size_t& next = matched[stream(message)];
        if (next < waiting.size() && *waiting[next] == message) {
            ++next;
            continue;
        }
        const auto found = message.type == 0x80 ? unwritten.find({message.time, message.bytes}) : unwritten.end();
        if (found == unwritten.end()) continue;
        unwritten.erase(found);
        message.unwritten = true;
    }
    for (std::vector<Message>* messages : {&expected, &actual})
        std::stable_sort(messages->begin(), messages->end(), [](const Message& a, const Message& b) {
            if (std::tie(a.time, a.unwritten) != std::tie(b.time, b.unwritten))
                return std::tie(a.time, a.unwritten) < std::tie(b.time, b.unwritten);
            return a.unwritten && a.bytes < b.bytes;
        });
}

// Each channel's messages in the order given, the others left out.
std::map<int, std::vector<Message>> byChannel(const std::vector<Message>& messages) {
    std::map<int, std::vector<Message>> channels;
    for (const Message& message : messages)
        if (const int channel = channelOf(message); channel >= 0) channels[channel].push_back(message);
    return channels;
}

// The beat the song ends at: the latest end of its tracks.
double songEnd(const MusicSequenceData& sequence) {
    double end = sequence.tempoTrack->length();
    for (const auto& track : sequence.tracks) end = std::max(end, track->length());
    return end;
}

// The file as a pattern sequence loads it, its sections written back and
// saved; empty where the sequence refused the file or said it left events out
// or could not keep a channel's order within a tick, or where the writer
// warned (notes of a key nested across merged chunks, or a note-off a chunk
// kept to bridge a silence that the merged chunk no longer has).
std::optional<std::vector<std::uint8_t>> savedThroughPatternSequence(const std::vector<std::uint8_t>& file) {
    MusicSequence sequence;
    if (NewMusicSequence(&sequence) != noErr ||
        MusicSequenceFileLoadData(sequence, file, kMusicSequenceFile_MIDIType, kMusicSequenceLoadSMF_PreserveTracks) !=
            noErr)
        std::abort(); // the direct reading took it
    const auto patterns = MIDIPatternSequence::create();
    patterns->setMusicSequence(sequence);
    std::optional<std::vector<std::uint8_t>> saved;
    if (patterns->holdsMusicSequence()) {
        patterns->musicTrackToPatterns();
        const std::size_t refused = patterns->refusedWrites();
        patterns->patternsToMusicSequence();
        StandardMIDIFileWriter::Report report;
        if (patterns->refusedWrites() == refused && patterns->unkeptOrder() == 0)
            saved = StandardMIDIFileWriter::write(*sequence.data_, sequence.data_->fileLayout.division, report);
        if (!report.warnings.empty()) saved.reset();
    }
    platform::RunLoop::main().drain(); // the lines the sequence handed to the main queue
    return saved;
}

// Keeps nothing of what it is given, so the fuzzer runs quiet, but whether
// anything was said.
class SilentSink final : public platform::ConsoleSink {
public:
    void write(Stream, std::string_view) override { said = true; }
    bool said = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto sink = std::make_shared<SilentSink>();
    static const bool silenced = (platform::Console::setSink(sink), true);
    (void)silenced;
    for (MusicSequenceLoadFlags flags : {kMusicSequenceLoadSMF_PreserveTracks, kMusicSequenceLoadSMF_ChannelsToTracks}) {
        StandardMIDIFileReader::Fault fault;
        std::vector<StandardMIDIFileReader::Fault> warnings;
        auto sequence = StandardMIDIFileReader::read({data, size}, flags, fault, &warnings);
        if (!sequence) continue;
        if (!fillsInAnyOrder(*sequence->tempoTrack)) std::abort();
        for (const auto& track : sequence->tracks)
            if (!fillsInAnyOrder(*track)) std::abort();
        StandardMIDIFileWriter::Report report;
        const auto written = StandardMIDIFileWriter::write(*sequence, sequence->fileLayout.division, report);
        if (!written && !(report.silenceTooLong && bridgesLeftOut(report, flags))) std::abort();
        if (!written) continue;
        const auto again = StandardMIDIFileReader::read(*written, flags, fault);
        if (!again || !sameSequence(*sequence, *again, flags == kMusicSequenceLoadSMF_PreserveTracks)) std::abort();
        if (flags != kMusicSequenceLoadSMF_PreserveTracks || !report.warnings.empty()) continue;
        if (const auto saved = savedThroughPattern(data, size)) {
            const auto throughPattern = StandardMIDIFileReader::read(*saved, flags, fault);
            if (!throughPattern || !sameSequence(*sequence, *throughPattern)) std::abort();
        }
        if (const auto saved = savedThroughPatternSequence({data, data + size})) {
            const auto throughSections = StandardMIDIFileReader::read(*saved, flags, fault);
            if (!throughSections) std::abort();
            auto [expected, markers] = mergedMessages(*sequence);
            auto actual = mergedMessages(*throughSections).first;
            settleUnwrittenNoteOffs(expected, actual, markers);
            // Markers move a chunk's events into the pattern they choose: the
            // order across chunks is the layout's, but each channel's is the file's.
            if (markers) {
                if (byChannel(actual) != byChannel(expected)) std::abort();
                std::stable_sort(expected.begin(), expected.end());
                std::stable_sort(actual.begin(), actual.end());
            }
            if (actual != expected || songEnd(*throughSections) != songEnd(*sequence)) std::abort();
            // Its save loads again to the same sections: saved again, the same bytes, or a refusal that says why.
            sink->said = false;
            const auto again = savedThroughPatternSequence(*saved);
            if (again ? *again != *saved : !sink->said) std::abort();
        }
    }
    return 0;
}
