/*
 * Saves a music sequence as a Standard MIDI File, loads one into it, and puts its tracks back in
 * an order that keeps the file's order of events. Both saves go through one encoding step and both
 * loads through one decoding step, so a file and a byte buffer get the same checks and the same
 * error lines. Neither step touches its target until its work has succeeded: a failed load leaves
 * the sequence as it was, a failed encoding leaves the caller's bytes alone. The reordering relies
 * on the file places that loaded events carry, and changes only the order of the tracks.
 */
#include "platform/midi/MusicSequenceFile.h"

#include "platform/foundation/Console.h"
#include "platform/midi/MusicSequenceData.h"
#include "platform/midi/StandardMIDIFileReader.h"
#include "platform/midi/StandardMIDIFileWriter.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <string>
#include <tuple>

namespace {

// Returned when the target exists and the erase flag is not set, or when it is a directory, which
// is refused even with the flag.
constexpr OSStatus kDuplicateFileErr = -48;
constexpr OSStatus kIOErr = -36;
constexpr std::uint16_t kDefaultResolution = 480;

void printError(const std::string& line) { platform::Console::writeLine(line, platform::Console::Stream::Error); }

std::string describe(const std::string& name, const StandardMIDIFileReader::Fault& fault) {
    return "MIDI file " + name + ": chunk " + std::to_string(fault.chunk) + ", offset " + std::to_string(fault.offset) +
           ": " + fault.what;
}

// The division a save writes: the one asked for, else the one the sequence was read with, else 480.
std::uint16_t divisionFor(const MusicSequenceData& sequence, SInt16 resolution) {
    // Zero means no choice was made. encode has already refused negative values, so the cast keeps
    // the number as it is.
    if (resolution > 0) return std::uint16_t(resolution);
    // With resolution 0, a sequence read at division 96 is saved at 96, and one never read from a
    // file, whose division is 0, at 480.
    return sequence.fileLayout.division != 0 ? sequence.fileLayout.division : kDefaultResolution;
}

// Turns the sequence into file bytes, with warnings and refusals printed to the error stream. A
// sequence the writer refuses gives paramErr, the same status as a null handle, so only the
// printed line tells the two apart.
OSStatus encode(const MusicSequence& sequence, MusicSequenceFileTypeID fileType, SInt16 resolution,
                std::vector<std::uint8_t>& out) {
    if (!sequence || resolution < 0) return paramErr;
    if (fileType != kMusicSequenceFile_MIDIType) return kAudioToolboxErr_InvalidSequenceType;
    StandardMIDIFileWriter::Report report;
    auto bytes = StandardMIDIFileWriter::write(*sequence.data_, divisionFor(*sequence.data_, resolution), report);
    for (const std::string& warning : report.warnings) printError("MIDI file: " + warning);
    if (!bytes) {
        printError("MIDI file: not written: " + report.refusal);
        return paramErr;
    }
    // Never hand out a file that would not read back.
    StandardMIDIFileReader::Fault fault;
    // The bytes are parsed again only as a test: the sequence this read returns is dropped.
    if (!StandardMIDIFileReader::read(*bytes, kMusicSequenceLoadSMF_PreserveTracks, fault)) {
        printError(describe("not written, it would not read back:", fault));
        return kMIDIFileErr_Malformed;
    }
    out = std::move(*bytes);
    return noErr;
}

// Parses the bytes into a separate sequence and moves its tracks into the caller's one. `name`
// serves only the printed lines.
OSStatus decode(const MusicSequence& sequence, std::span<const std::uint8_t> bytes, MusicSequenceLoadFlags flags,
                const std::string& name) {
    StandardMIDIFileReader::Fault fault;
    std::vector<StandardMIDIFileReader::Fault> warnings;
    auto contents = StandardMIDIFileReader::read(bytes, flags, fault, &warnings);
    // Warnings are printed before the result is looked at, so those found ahead of a fatal fault
    // are shown too.
    for (const auto& warning : warnings) printError(describe(name, warning) + " (warning)");
    if (!contents) {
        printError(describe(name, fault));
        return kMIDIFileErr_Malformed;
    }
    // This replaces the tracks, tempo track and file layout the sequence had; nothing is merged.
    sequence.data_->adoptTracks(sequence.data_, std::move(*contents));
    return noErr;
}

// Both loads call this before they touch any input, so a bad handle, flag or type is reported
// ahead of a missing file.
OSStatus checkLoad(const MusicSequence& sequence, MusicSequenceFileTypeID fileType, MusicSequenceLoadFlags flags) {
    // Flags are checked as a number: any value above the channels-to-tracks flag is refused.
    if (!sequence || flags > kMusicSequenceLoadSMF_ChannelsToTracks) return paramErr;
    if (fileType != kMusicSequenceFile_MIDIType) return kAudioToolboxErr_InvalidSequenceType;
    return noErr;
}

// A channel event read from a file: its channel, tick (as beats), place in the
// file and the track that holds it now.
struct ReadChannelEvent {
    std::uint8_t channel;
    double time;
    // For the end of a note this is the place of its release, and `time` is the beat the note ends
    // at.
    std::uint64_t place;
    std::uint32_t track;
};

// Hands `found` the read channel events `event` of track `t` stands for: its
// start and, a note, its end.
template <class Found>
void forReadChannelEvents(const MusicEvent& event, std::uint32_t t, Found&& found) {
    const FileOrigin& origin = event.fileOrigin();
    // Events made anew have no place in a file, so they put no condition on the order of the
    // tracks.
    if (!origin.hasPlace()) return;
    if (event.type() == kMusicEventType_MIDINoteMessage) {
        const std::uint8_t channel = static_cast<const MIDINoteMessage*>(event.data())->channel & 0x0F;
        // A note's start and end are tested apart, since either may lack a place while the other
        // has one.
        if (origin.place() != FileOrigin::kNone) found(ReadChannelEvent{channel, event.time(), origin.place(), t});
        if (origin.releasePlace() != FileOrigin::kNone)
            found(ReadChannelEvent{channel, event.end(), origin.releasePlace(), t});
    } else if (event.type() == kMusicEventType_MIDIChannelMessage) {
        const std::uint8_t status = static_cast<const MIDIChannelMessage*>(event.data())->status;
        // Status 0x93 gives channel 3. Values from 0xF0 up are system messages, whose low four
        // bits are not a channel.
        if (status >= 0x80 && status < 0xF0)
            found(ReadChannelEvent{std::uint8_t(status & 0x0F), event.time(), origin.place(), t});
    }
}

std::vector<ReadChannelEvent> readChannelEvents(const MusicSequenceData& sequence) {
    std::vector<ReadChannelEvent> found;
    for (std::uint32_t t = 0; t < sequence.tracks.size(); ++t)
        sequence.tracks[t]->stored.forEach([&](const MusicEvent& event) {
            forReadChannelEvents(event, t, [&](const ReadChannelEvent& read) { found.push_back(read); });
        });
    return found;
}

// Tells whether the track has at least one event that could tie it to another track.
bool holdsReadChannelEvent(const MusicTrackData& track) {
    bool any = false;
    track.stored.forEach([&](const MusicEvent& event) {
        // forEach runs through the whole track, so the flag spares the later events the test. The
        // track number 0 is a filler that nobody reads.
        if (!any) forReadChannelEvents(event, 0, [&](const ReadChannelEvent&) { any = true; });
    });
    return any;
}

// The order of `count` tracks in which each tie (a track, one that must come
// after it) holds, the earlier track first wherever ties leave a choice; where
// ties close a circle the earliest track left goes first.
std::vector<std::uint32_t> orderByTies(std::size_t count, std::vector<std::pair<std::uint32_t, std::uint32_t>> ties) {
    // Sorting brings the ties of one track together, which the ranges in firstTie depend on.
    std::sort(ties.begin(), ties.end());
    ties.erase(std::unique(ties.begin(), ties.end()), ties.end());
    std::vector<std::size_t> firstTie(count + 1, 0); // the ties of track t: [firstTie[t], firstTie[t + 1])
    std::vector<std::uint32_t> waiting(count, 0);    // ties still before each track
    for (const auto& [before, after] : ties) {
        ++firstTie[before + 1];
        ++waiting[after];
    }
    // Running sums turn the counts into start positions. For 3 tracks and the single tie (2, 0),
    // firstTie becomes 0, 0, 0, 1, so track 2 owns tie 0 and the others own none.
    for (std::size_t t = 0; t < count; ++t) firstTie[t + 1] += firstTie[t];
    // Smallest index on top, which keeps the present order wherever the ties allow it. With the
    // tie (2, 0) the result is 1, 2, 0.
    std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> ready;
    for (std::uint32_t t = 0; t < count; ++t)
        if (waiting[t] == 0) ready.push(t);
    std::vector<bool> placed(count, false);
    std::vector<std::uint32_t> order;
    order.reserve(count);
    // Only moves forward, so the searches for a track in a circle cost one pass over the tracks in
    // all.
    std::uint32_t earliestLeft = 0;
    while (order.size() < count) {
        std::uint32_t track;
        if (!ready.empty()) {
            track = ready.top();
            ready.pop();
            if (placed[track]) continue;
        } else {
            while (placed[earliestLeft]) ++earliestLeft;
            track = earliestLeft;
        }
        placed[track] = true;
        order.push_back(track);
        // Placing a track releases those that waited for it. One already placed to break a circle
        // can still reach zero here and must not be queued again.
        for (std::size_t tie = firstTie[track]; tie < firstTie[track + 1]; ++tie)
            if (const std::uint32_t after = ties[tie].second; --waiting[after] == 0 && !placed[after]) ready.push(after);
    }
    return order;
}

} // namespace

// Reorders the tracks so that channel events of one channel and time follow each other as they did
// in the file. `outUnkept` receives the number of neighbouring pairs that no order of whole tracks
// could be found to keep.
OSStatus MusicSequenceFileOrderTracksAsRead(const MusicSequence& sequence, UInt32* outUnkept) {
    if (OSStatus injected = takeInjectedMusicFault(__func__); injected != noErr) return injected;
    if (!sequence || outUnkept == nullptr) return paramErr;
    auto& tracks = sequence.data_->tracks;
    *outUnkept = 0;
    // Events of one track keep their order among themselves.
    if (std::ranges::count_if(tracks, [](const auto& track) { return holdsReadChannelEvent(*track); }) <= 1)
        return noErr;
    auto events = readChannelEvents(*sequence.data_);
    // Channel comes first because only events of one channel are compared. Within a channel and
    // time the file place decides, so neighbours in this list are neighbours in the file's order.
    std::sort(events.begin(), events.end(), [](const ReadChannelEvent& a, const ReadChannelEvent& b) {
        return std::tie(a.channel, a.time, a.place) < std::tie(b.channel, b.time, b.place);
    });
    // Each event of a tick whose forerunner stands in another track ties that track before its own.
    const auto tied = [&](std::size_t i) {
        return i > 0 && events[i - 1].channel == events[i].channel && events[i - 1].time == events[i].time &&
               events[i - 1].track != events[i].track;
    };
    std::vector<std::pair<std::uint32_t, std::uint32_t>> ties;
    // Tying neighbours is enough: a chain from track 2 to 0 to 1 also puts 2 before 1.
    for (std::size_t i = 1; i < events.size(); ++i)
        if (tied(i)) ties.emplace_back(events[i - 1].track, events[i].track);
    const auto order = orderByTies(tracks.size(), std::move(ties));

    std::vector<std::uint32_t> position(tracks.size());
    // The inverse of `order`: for 1, 2, 0 the positions of tracks 0, 1 and 2 are 2, 0 and 1.
    for (std::uint32_t at = 0; at < order.size(); ++at) position[order[at]] = at;
    UInt32 unkept = 0;
    // Say track 0 holds places 1 and 3 and track 1 holds place 2, all at one time on one channel.
    // The ties form a circle, track 0 goes first, and the pair of places 2 and 3 is counted as
    // unkept.
    for (std::size_t i = 1; i < events.size(); ++i)
        if (tied(i) && position[events[i - 1].track] > position[events[i].track]) ++unkept;
    if (!std::is_sorted(order.begin(), order.end())) {
        std::vector<std::shared_ptr<MusicTrackData>> reordered;
        reordered.reserve(tracks.size());
        // The track objects themselves are kept, so existing track handles stay good; only the
        // index of a track may change.
        for (const std::uint32_t t : order) reordered.push_back(tracks[t]);
        tracks = std::move(reordered);
        sequence.data_->tempoChanged(); // changes at one beat rank by their tracks
    }
    *outUnkept = unkept;
    return noErr;
}

// The encoding runs before any look at the disk, so a sequence that cannot be written never
// touches an existing file.
OSStatus MusicSequenceFileCreate(const MusicSequence& sequence, const platform::URL& url, MusicSequenceFileTypeID fileType,
                                 MusicSequenceFileFlags flags, SInt16 resolution) {
    if (OSStatus injected = takeInjectedMusicFault(__func__); injected != noErr) return injected;
    if (url.empty()) return paramErr;
    std::vector<std::uint8_t> bytes;
    if (OSStatus status = encode(sequence, fileType, resolution, bytes); status != noErr) return status;
    const auto& files = platform::FileManager::defaultManager();
    bool isDirectory = false;
    // A bare file name has no parent path, so the current folder is checked for it.
    const platform::URL folder = url.has_parent_path() ? url.parent_path() : platform::URL(".");
    if (!files.fileExists(folder, &isDirectory) || !isDirectory) return fnfErr;
    if (files.fileExists(url, &isDirectory)) {
        if (isDirectory || (flags & kMusicSequenceFileFlags_EraseFile) == 0) return kDuplicateFileErr;
    }
    return files.writeBytes(url, bytes) ? noErr : kIOErr;
}

// The file flags are ignored, as there is no file to replace.
OSStatus MusicSequenceFileCreateData(const MusicSequence& sequence, MusicSequenceFileTypeID fileType,
                                     MusicSequenceFileFlags, SInt16 resolution, std::vector<std::uint8_t>* outData) {
    if (OSStatus injected = takeInjectedMusicFault(__func__); injected != noErr) return injected;
    if (outData == nullptr) return paramErr;
    return encode(sequence, fileType, resolution, *outData);
}

OSStatus MusicSequenceFileGetFormat(const MusicSequence& sequence, std::uint16_t* outFormat) {
    if (OSStatus injected = takeInjectedMusicFault(__func__); injected != noErr) return injected;
    if (!sequence || outFormat == nullptr) return paramErr;
    *outFormat = sequence.data_->fileLayout.format;
    return noErr;
}

// Accepts formats 0 to 2 and changes only the stored layout; the tracks stay as they are.
OSStatus MusicSequenceFileSetFormat(const MusicSequence& sequence, std::uint16_t format) {
    if (OSStatus injected = takeInjectedMusicFault(__func__); injected != noErr) return injected;
    if (!sequence || format > 2) return paramErr;
    sequence.data_->fileLayout.format = format;
    return noErr;
}

OSStatus MusicSequenceFileLoad(const MusicSequence& sequence, const platform::URL& url, MusicSequenceFileTypeID fileType,
                               MusicSequenceLoadFlags flags) {
    if (OSStatus injected = takeInjectedMusicFault(__func__); injected != noErr) return injected;
    if (OSStatus status = checkLoad(sequence, fileType, flags); status != noErr) return status;
    const auto& files = platform::FileManager::defaultManager();
    bool isDirectory = false;
    // `isDirectory` is filled in here, and a directory is then refused with the same status as a
    // missing file, but with a printed line.
    if (url.empty() || !files.fileExists(url, &isDirectory)) return fnfErr;
    const std::string name = platform::Console::quoted(url.string(), '"');
    if (isDirectory) {
        printError(name + ": Is a directory, not a MIDI file");
        return fnfErr;
    }
    std::string error;
    auto bytes = files.readBytes(url, platform::FileKind::midiFile, &error);
    if (!bytes) {
        printError(error);  // it quotes the path already
        return kIOErr;
    }
    return decode(sequence, *bytes, flags, name);
}

OSStatus MusicSequenceFileLoadData(const MusicSequence& sequence, const std::vector<std::uint8_t>& data,
                                   MusicSequenceFileTypeID fileType, MusicSequenceLoadFlags flags) {
    if (OSStatus injected = takeInjectedMusicFault(__func__); injected != noErr) return injected;
    if (OSStatus status = checkLoad(sequence, fileType, flags); status != noErr) return status;
    return decode(sequence, data, flags, "(data)");
}
