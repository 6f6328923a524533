#include "platform/midi/StandardMIDIFileReader.h"

#include "platform/midi/MIDIMetaForm.h"

#include "platform/midi/MIDIMessageLength.h"
#include "platform/midi/MusicSequenceFile.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <unordered_map>
#include <vector>

namespace {

struct ParseFault {
    std::size_t chunk;
    std::size_t offset;
    std::string what;
};

// Reads within [pos, end): running past `end` is a fault of the file.
class ChunkCursor {
public:
    ChunkCursor(std::span<const std::uint8_t> file, std::size_t begin, std::size_t end, std::size_t chunk)
        : file_(file), pos_(begin), end_(end), chunk_(chunk) {}

    bool atEnd() const { return pos_ >= end_; }
    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return end_ - pos_; }
    std::size_t chunk() const { return chunk_; }

    [[noreturn]] void fail(std::string what, std::size_t at) const { throw ParseFault{chunk_, at, std::move(what)}; }
    [[noreturn]] void fail(std::string what) const { fail(std::move(what), pos_); }

    std::uint8_t byte(const char* what) {
        if (pos_ >= end_) fail(what);
        return file_[pos_++];
    }

    std::uint32_t variableLength(const char* what) {
        const std::size_t start = pos_;
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const std::uint8_t b = byte(what);
            value = (value << 7) | (b & 0x7F);
            if ((b & 0x80) == 0) return value;
        }
        fail("variable-length number longer than 4 bytes", start);
    }

    std::span<const std::uint8_t> take(std::size_t count, const char* what) {
        if (count > end_ - pos_) fail(what);
        auto bytes = file_.subspan(pos_, count);
        pos_ += count;
        return bytes;
    }

private:
    std::span<const std::uint8_t> file_;
    std::size_t pos_;
    std::size_t end_;
    std::size_t chunk_;
};

std::uint32_t bigEndian(std::span<const std::uint8_t> bytes) {
    std::uint32_t value = 0;
    for (std::uint8_t b : bytes) value = (value << 8) | b;
    return value;
}

// A chunk's events as read: until the whole file is known each is timed in
// ticks, a note's end tick held as its read end.
struct FileChunk {
    std::vector<MusicEvent> events;
    // Where the chunk ends, for every track it feeds: at its end-of-track event
    // or, without one, with its last event kept, as a save writes it back.
    std::uint64_t end = 0;
};

constexpr int kTempoChannel = -2; // set-tempo events, which go to the tempo track
constexpr int kNoChannel = -1;    // metas, system-exclusive and system messages

int channelOf(const MusicEvent& event) {
    switch (event.type()) {
    case kMusicEventType_ExtendedTempo: return kTempoChannel;
    case kMusicEventType_MIDINoteMessage: return static_cast<const MIDINoteMessage*>(event.data())->channel;
    case kMusicEventType_MIDIChannelMessage: {
        const std::uint8_t status = static_cast<const MIDIChannelMessage*>(event.data())->status;
        return status < 0xF0 ? status & 0x0F : kNoChannel;
    }
    default: return kNoChannel;
    }
}

// The notes sounding on one channel and key, earliest first: each its event's
// index and where its note-on stands in the file.
class OpenNotes {
public:
    struct Started {
        std::size_t index;
        std::size_t offset;
    };
    bool empty() const { return head_ == started_.size(); }
    const Started& front() const { return started_[head_]; }
    void push(Started note) { started_.push_back(note); }
    void pop() {
        if (++head_ == started_.size()) {
            started_.clear();
            head_ = 0;
        }
    }
    template <typename F>
    void forEach(F&& f) const {
        for (std::size_t i = head_; i < started_.size(); ++i) f(started_[i]);
    }

private:
    std::vector<Started> started_;
    std::size_t head_ = 0;
};

// A system message that an F7 escape can carry whole. Undefined system bytes
// (F4, F5, F9, FD) stay the escaped bytes they are.
bool isSingleSystemMessage(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes[0] <= 0xF0 || bytes[0] == 0xF7) return false;
    if (bytes[0] == 0xF4 || bytes[0] == 0xF5 || bytes[0] == 0xF9 || bytes[0] == 0xFD) return false;
    if (bytes.size() != 1 + systemMessageDataLength(bytes[0])) return false;
    return std::all_of(bytes.begin() + 1, bytes.end(), [](std::uint8_t b) { return b < 0x80; });
}

class TrackChunkParser {
public:
    // Room for an event per four bytes (a note with running status takes three or four),
    // bounded by the bytes really there.
    TrackChunkParser(ChunkCursor cursor, std::size_t length, std::vector<ParseFault>& warnings, FileOriginKey key)
        : cursor_(cursor), warnings_(warnings), key_(key) {
        chunk_.events.reserve(length / 4);
    }

    FileChunk parse() {
        std::uint64_t tick = 0;
        bool ended = false;
        while (!cursor_.atEnd()) {
            tick += cursor_.variableLength("truncated delta time");
            lastTick_ = tick;
            if (parseEvent(tick)) {
                ended = true;
                break;
            }
        }
        if (openSystemExclusive_) warn(Oddity::UnterminatedSystemExclusive, *openSystemExclusive_);
        if (!ended) warn(Oddity::NoEndOfTrack, cursor_.position());
        if (ended && !cursor_.atEnd())
            warn(Oddity::BytesAfterEndOfTrack, cursor_.position(), std::to_string(cursor_.remaining()) + " bytes ");
        // Notes still held last to the track's last event.
        const OpenNotes::Started* first = nullptr;
        for (const OpenNotes& notes : open_)
            notes.forEach([&](const OpenNotes::Started& note) {
                chunk_.events[note.index].setReadEnd(double(lastTick_));
                if (!first || note.index < first->index) first = &note;
            });
        if (first) {
            const MusicEvent& note = chunk_.events[first->index];
            const auto* message = static_cast<const MIDINoteMessage*>(note.data());
            warn(Oddity::UnendedNote, first->offset,
                 "a note of key " + std::to_string(message->note) + " on channel " + std::to_string(message->channel) +
                     " at tick " + std::to_string(std::uint64_t(note.time())) + " is never ended: it ends at tick " +
                     std::to_string(lastTick_) + ", the track's last event");
        }
        // Without an end-of-track the chunk ends with the last event kept.
        keepBridgingStrays(ended ? chunk_.end : 0);
        if (!ended) chunk_.end = lastKeptTick();
        return std::move(chunk_);
    }

private:
    enum class Oddity {
        NoEndOfTrack,
        BytesAfterEndOfTrack,
        LongEndOfTrack,
        RunningStatusAcross,
        UnterminatedSystemExclusive,
        ZeroTempo,
        StrayNoteOff,
        UnendedNote,
        MalformedMeta,
        StrayNoteOffKept,
        Count
    };

    // A note-off that ended nothing, held until the chunk is known.
    struct Stray {
        std::size_t index; // into the chunk's events
        std::size_t offset;
    };
    // The note-offs of one verdict: how many, and the first of them.
    struct StrayVerdict {
        std::size_t count = 0;
        Stray first{};
        void add(const Stray& stray) {
            if (count++ == 0) first = stray;
        }
    };

    // One line per kind of oddity and chunk: `detail`, the kind's text, then `after`.
    void warn(Oddity oddity, std::size_t at, const std::string& detail = {}, const std::string& after = {}) {
        static constexpr const char* kTexts[] = {
            "no end-of-track event: the track ends with its last event",
            "after the end-of-track event, left unread",
            "data bytes in the end-of-track event, left unread",
            "running status across a meta or system-exclusive event, read as continuing",
            "unterminated system-exclusive message, read as it stands",
            "set-tempo of zero microseconds, left out",
            "left out",
            "",
            ", kept as read",
            "kept, as a silence would otherwise outlast a delta time",
        };
        static_assert(std::size(kTexts) == std::size_t(Oddity::Count));
        if (std::exchange(warned_[std::size_t(oddity)], true)) return;
        warnings_.push_back({cursor_.chunk(), at, detail + kTexts[std::size_t(oddity)] + after});
    }

    // True at the end-of-track event.
    bool parseEvent(std::uint64_t tick) {
        const std::size_t start = cursor_.position();
        place_ = nextPlace_++;
        const std::uint8_t first = cursor_.byte("truncated event");
        if (first == 0xFF) {
            statusInterrupted_ = runningStatus_ != 0;
            return parseMeta(tick);
        }
        if (first == 0xF0 || first == 0xF7) {
            statusInterrupted_ = runningStatus_ != 0;
            const std::uint32_t length = cursor_.variableLength("truncated system-exclusive length");
            auto data = cursor_.take(length, "system-exclusive event past the end of the chunk");
            const bool terminated = !data.empty() && data.back() == 0xF7;
            if (first == 0xF0) {
                if (openSystemExclusive_) warn(Oddity::UnterminatedSystemExclusive, *openSystemExclusive_);
                openSystemExclusive_.reset();
                if (!terminated) openSystemExclusive_ = start;
            } else if (terminated) {
                openSystemExclusive_.reset();
            }
            if (first == 0xF7 && isSingleSystemMessage(data)) {
                MIDIChannelMessage message{data[0], data.size() > 1 ? data[1] : std::uint8_t(0),
                                           data.size() > 2 ? data[2] : std::uint8_t(0), 0};
                add(tick, kMusicEventType_MIDIChannelMessage, &message, sizeof message);
                return false;
            }
            const std::size_t prefix = first == 0xF0 ? 1 : 0;
            const auto total = std::uint32_t(prefix + data.size());
            MusicEvent& event = add(tick, kMusicEventType_MIDIRawData, offsetof(MIDIRawData, data) + total);
            auto* record = static_cast<std::uint8_t*>(event.mutableData());
            std::memcpy(record, &total, sizeof total);
            if (prefix) record[offsetof(MIDIRawData, data)] = 0xF0;
            if (!data.empty()) std::memcpy(record + offsetof(MIDIRawData, data) + prefix, data.data(), data.size());
            if (first == 0xF7) event.fileOrigin(key_).setEscape();
            return false;
        }
        if (first > 0xF0) cursor_.fail(hex("system status ", first, " in a track"), start);

        std::uint8_t status = first;
        std::uint8_t data1;
        if (first & 0x80) {
            runningStatus_ = first;
            statusInterrupted_ = false;
            data1 = cursor_.byte("truncated channel message");
        } else {
            if (runningStatus_ == 0) cursor_.fail("running status without a status", start);
            if (statusInterrupted_) warn(Oddity::RunningStatusAcross, start);
            status = runningStatus_;
            data1 = first;
        }
        if (data1 & 0x80) cursor_.fail(hex("data byte ", data1, " at or above 0x80"), first & 0x80 ? start + 1 : start);
        std::uint8_t data2 = 0;
        if (channelMessageDataLength(status) == 2) {
            data2 = cursor_.byte("truncated channel message");
            if (data2 & 0x80) cursor_.fail(hex("data byte ", data2, " at or above 0x80"), cursor_.position() - 1);
        }
        channelMessage(tick, status, data1, data2, start);
        return false;
    }

    bool parseMeta(std::uint64_t tick) {
        const std::uint8_t type = cursor_.byte("truncated meta event");
        const std::uint32_t length = cursor_.variableLength("truncated meta event length");
        auto data = cursor_.take(length, "meta event past the end of the chunk");
        if (type == 0x2F) {
            if (length > 0) warn(Oddity::LongEndOfTrack, cursor_.position() - length);
            chunk_.end = tick;
            return true;
        }
        if (type == 0x51 && length == 3) {
            const std::uint32_t microseconds = bigEndian(data);
            if (microseconds == 0) {
                warn(Oddity::ZeroTempo, cursor_.position() - 3);
                return false;
            }
            const ExtendedTempoEvent tempo{60e6 / microseconds};
            add(tick, kMusicEventType_ExtendedTempo, &tempo, sizeof tempo);
            return false;
        }
        if (const std::string fault = metaFormFault(type, data); !fault.empty())
            warn(Oddity::MalformedMeta, cursor_.position() - length,
                 hex("a meta event of type ", type, "") + " with " + std::to_string(length) + " data bytes: " + fault);
        auto* record = static_cast<std::uint8_t*>(
            add(tick, kMusicEventType_Meta, offsetof(MIDIMetaEvent, data) + data.size()).mutableData());
        record[0] = type;
        std::memcpy(record + offsetof(MIDIMetaEvent, dataLength), &length, sizeof length);
        if (!data.empty()) std::memcpy(record + offsetof(MIDIMetaEvent, data), data.data(), data.size());
        return false;
    }

    void channelMessage(std::uint64_t tick, std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                        std::size_t start) {
        const int channel = status & 0x0F;
        const int kind = status & 0xF0;
        const bool noteOff = kind == 0x80 || (kind == 0x90 && data2 == 0);
        auto& open = open_[std::size_t(channel * 128 + data1)];
        if (noteOff) {
            if (open.empty()) { // nothing sounding to end
                // Held as read until the chunk is known: one may be all that bridges a silence.
                const MIDIChannelMessage message{status, data1, data2, 0};
                strays_.push_back({chunk_.events.size(), start});
                add(tick, kMusicEventType_MIDIChannelMessage, &message, sizeof message);
                return;
            }
            MusicEvent& note = chunk_.events[open.front().index];
            note.setReadEnd(double(tick));
            note.fileOrigin(key_).setPlaces(note.fileOrigin().place(), place_);
            if (kind == 0x90) note.fileOrigin(key_).setNoteOnRelease();
            static_cast<MIDINoteMessage*>(note.mutableData())->releaseVelocity = kind == 0x80 ? data2 : 0;
            open.pop();
            return;
        }
        if (kind == 0x90) {
            const MIDINoteMessage note{std::uint8_t(channel), data1, data2, 0, 0.0f};
            open.push({chunk_.events.size(), start});
            add(tick, kMusicEventType_MIDINoteMessage, &note, sizeof note).setReadEnd(double(tick));
            return;
        }
        const MIDIChannelMessage message{status, data1, data2, 0};
        add(tick, kMusicEventType_MIDIChannelMessage, &message, sizeof message);
    }

    // Keeps of the note-offs that end nothing those without which a silence
    // would be longer than a delta time holds, and takes the rest out.
    void keepBridgingStrays(std::uint64_t endTick) {
        if (strays_.empty()) return;
        constexpr std::uint64_t kLargestDelta = 0x0FFFFFFF;
        std::vector<std::uint64_t> ticks{0, endTick}; // where the chunk writes something anyway
        std::size_t next = 0;
        for (std::size_t i = 0; i < chunk_.events.size(); ++i) {
            if (next < strays_.size() && strays_[next].index == i) {
                ++next;
                continue;
            }
            const MusicEvent& event = chunk_.events[i];
            ticks.push_back(std::uint64_t(event.time()));
            if (event.readEnd() >= 0.0) ticks.push_back(std::uint64_t(event.readEnd()));
        }
        std::sort(ticks.begin(), ticks.end());
        std::vector<bool> keep(chunk_.events.size(), true);
        StrayVerdict leftOut, kept;
        for (const Stray& stray : strays_) {
            const auto at = std::uint64_t(chunk_.events[stray.index].time());
            // Past the last event kept the chunk has ended: nothing there to bridge.
            const auto after = std::lower_bound(ticks.begin(), ticks.end(), at);
            const bool bridges = after != ticks.end() && *after != at && *after - *std::prev(after) > kLargestDelta;
            if (bridges) ticks.insert(after, at);
            keep[stray.index] = bridges;
            (bridges ? kept : leftOut).add(stray);
        }
        warnStrays(Oddity::StrayNoteOff, leftOut);
        warnStrays(Oddity::StrayNoteOffKept, kept);
        std::size_t i = 0;
        std::erase_if(chunk_.events, [&](const MusicEvent&) { return !keep[i++]; });
        strays_.clear();
    }

    // One line a verdict, with its count, naming the first note-off.
    void warnStrays(Oddity verdict, const StrayVerdict& strays) {
        if (strays.count == 0) return;
        const MusicEvent& event = chunk_.events[strays.first.index];
        const auto* message = static_cast<const MIDIChannelMessage*>(event.data());
        warn(verdict, strays.first.offset,
             std::to_string(strays.count) + (strays.count == 1 ? " note-off" : " note-offs") +
                 " ending no sounding note, ",
             std::string(strays.count == 1 ? " (" : " (the first: ") + "key " + std::to_string(message->data1) +
                 " on channel " + std::to_string(message->status & 0x0F) + " at tick " +
                 std::to_string(std::uint64_t(event.time())) + ")");
    }

    // The tick of the last event kept or, a note's, of its end.
    std::uint64_t lastKeptTick() const {
        double last = 0.0;
        for (const MusicEvent& event : chunk_.events) last = std::max({last, event.time(), event.readEnd()});
        return std::uint64_t(last);
    }

    MusicEvent& add(std::uint64_t tick, MusicEventType type, const void* data, std::size_t size) {
        MusicEvent& event = chunk_.events.emplace_back(double(tick), type, data, UInt32(size));
        event.fileOrigin(key_).setPlaces(place_, FileOrigin::kNone);
        return event;
    }
    // A record of `size` zero bytes to fill.
    MusicEvent& add(std::uint64_t tick, MusicEventType type, std::size_t size) {
        MusicEvent& event = chunk_.events.emplace_back(double(tick), type, UInt32(size));
        event.fileOrigin(key_).setPlaces(place_, FileOrigin::kNone);
        return event;
    }

    std::string hex(const char* before, std::uint8_t value, const char* after) const {
        char text[80];
        std::snprintf(text, sizeof text, "%s0x%02X%s", before, value, after);
        return text;
    }

    ChunkCursor cursor_;
    std::vector<ParseFault>& warnings_;
    FileOriginKey key_;
    FileChunk chunk_;
    std::uint8_t runningStatus_ = 0;
    bool statusInterrupted_ = false; // a meta or system-exclusive event since the last status byte
    std::optional<std::size_t> openSystemExclusive_; // where a divided message without its end began
    std::uint64_t lastTick_ = 0;
    std::vector<Stray> strays_; // note-offs that ended nothing, in file order
    std::uint64_t place_ = 0; // the current event's place in the chunk
    std::uint64_t nextPlace_ = 0;
    std::array<bool, std::size_t(Oddity::Count)> warned_{};
    std::array<OpenNotes, 16 * 128> open_{};
};

// Ticks to beats: by ticks per quarter note, or for SMPTE time through the
// seconds the ticks stand for, placed at the file's tempo.
class TickClock {
public:
    TickClock(std::uint16_t division, const std::vector<FileChunk>& chunks) {
        if ((division & 0x8000) == 0) {
            ticksPerBeat_ = division;
            return;
        }
        const int fps = -static_cast<std::int8_t>(division >> 8);
        const double framesPerSecond = fps == 29 ? 30000.0 / 1001.0 : double(fps);
        ticksPerSecond_ = framesPerSecond * (division & 0xFF);
        std::vector<TempoMap::TimedPoint> tempi;
        for (const FileChunk& chunk : chunks)
            for (const MusicEvent& e : chunk.events)
                if (e.type() == kMusicEventType_ExtendedTempo)
                    tempi.push_back({e.time() / ticksPerSecond_, static_cast<const ExtendedTempoEvent*>(e.data())->bpm});
        tempoMap_ = TempoMap::fromSeconds(std::move(tempi));
    }

    double beats(std::uint64_t tick) const {
        if (ticksPerBeat_ > 0) return double(tick) / ticksPerBeat_;
        return tempoMap_.beatsForSeconds(double(tick) / ticksPerSecond_);
    }

private:
    double ticksPerBeat_ = 0.0;
    double ticksPerSecond_ = 0.0;
    TempoMap tempoMap_;
};

std::shared_ptr<MusicTrackData> newTrack() { return std::make_shared<MusicTrackData>(); }

// Where the events of a file's chunks go, chosen once from the file's format,
// its number of chunks and the load flags; each routing's track count and
// destinations are here alone.
class ChunkRouting {
public:
    ChunkRouting(std::uint16_t format, std::size_t chunks, MusicSequenceLoadFlags flags)
        : kind_(kindFor(format, chunks, flags)), format_(format), chunks_(chunks) {
        switch (kind_) {
        case Kind::ByChannel: trackCount_ = 16; break;
        case Kind::Conductor: trackCount_ = chunks - 1; break;
        case Kind::Patterns:
        case Kind::OneTrack: trackCount_ = chunks; break;
        }
    }

    std::size_t trackCount() const { return trackCount_; }
    // Format 1 of one chunk is read as format 0 is, and written back as one chunk again;
    // of none it keeps a conductor chunk once it is filled.
    bool tempoWithFirstTrack() const { return kind_ == Kind::OneTrack && format_ == 1 && chunks_ == 1; }
    // One track takes every event but the set-tempo ones.
    bool fillsOneTrack() const { return kind_ == Kind::OneTrack; }

    // The track that takes every event of chunk `c`, or null where each event
    // goes to its destination().
    MusicTrackData* wholeChunk(const MusicSequenceData& result, std::size_t c) const {
        switch (kind_) {
        case Kind::Patterns: return result.tracks[c].get();
        case Kind::Conductor: return c == 0 ? result.tempoTrack.get() : result.tracks[c - 1].get();
        case Kind::ByChannel:
        case Kind::OneTrack: return nullptr;
        }
        return nullptr;
    }

    // Set-tempo events go to the tempo track; the rest to the track of their
    // channel (metas and system messages to the first), or to the one track.
    MusicTrackData* destination(const MusicSequenceData& result, const MusicEvent& event) const {
        const int channel = channelOf(event);
        if (channel == kTempoChannel) return result.tempoTrack.get();
        if (kind_ == Kind::ByChannel) return result.tracks[channel >= 0 ? std::size_t(channel) : 0].get();
        return result.tracks[0].get();
    }

private:
    enum class Kind {
        ByChannel, // sixteen tracks, one a channel
        Patterns,  // format 2: each chunk whole into a track of its own, which keeps its own tempo events
        Conductor, // format 1 of several chunks: the first whole into the tempo track, each other into a track
        OneTrack,  // format 0, and format 1 of one chunk: one track besides the tempo track
    };
    static Kind kindFor(std::uint16_t format, std::size_t chunks, MusicSequenceLoadFlags flags) {
        if ((flags & kMusicSequenceLoadSMF_ChannelsToTracks) != 0) return Kind::ByChannel;
        if (format == 2) return Kind::Patterns;
        if (format == 1 && chunks > 1) return Kind::Conductor;
        return Kind::OneTrack;
    }

    Kind kind_;
    std::uint16_t format_;
    std::size_t chunks_;
    std::size_t trackCount_ = 0;
};

std::uint32_t littleEndian(std::span<const std::uint8_t> bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) value = (value << 8) | bytes[i];
    return value;
}

// Where the Standard MIDI File of a RIFF-wrapped one (form RMID) starts and
// ends: its "data" chunk. The whole file for anything else.
std::pair<std::size_t, std::size_t> midiFileWithin(std::span<const std::uint8_t> file) {
    if (file.size() < 12 || std::memcmp(file.data(), "RIFF", 4) != 0 || std::memcmp(file.data() + 8, "RMID", 4) != 0)
        return {0, file.size()};
    ChunkCursor riff(file, 0, file.size(), 0);
    for (std::size_t pos = 12; file.size() - pos >= 8;) {
        const std::size_t length = littleEndian(file.subspan(pos + 4, 4));
        if (length > file.size() - pos - 8) riff.fail("RIFF chunk past the end of the file", pos);
        if (std::memcmp(file.data() + pos, "data", 4) == 0) return {pos + 8, pos + 8 + length};
        pos += 8 + length + (length & 1);
        if (pos > file.size()) break;
    }
    riff.fail("RIFF file without a \"data\" chunk", 8);
}

// A chunk type as text, with a question mark for each byte that is no printable character.
std::string printable(std::span<const std::uint8_t> bytes) {
    std::string text;
    for (std::uint8_t b : bytes) text += b >= 0x20 && b < 0x7F ? char(b) : '?';
    return text;
}

} // namespace

std::optional<MusicSequenceData> StandardMIDIFileReader::read(std::span<const std::uint8_t> whole,
                                                              MusicSequenceLoadFlags flags, Fault& fault,
                                                              std::vector<Fault>* warnings) {
    const FileOriginKey key;
    std::vector<ParseFault> oddities;
    std::size_t base = 0; // where the Standard MIDI File starts within `whole`
    auto report = [&] {
        if (!warnings) return;
        if (base != 0)
            warnings->push_back({0, 0, "RIFF wrapper (form RMID), not written back: a save writes the Standard MIDI "
                                       "File of its \"data\" chunk alone"});
        for (ParseFault& oddity : oddities) warnings->push_back({oddity.chunk, base + oddity.offset, oddity.what});
    };
    try {
        const auto [begin, end] = midiFileWithin(whole);
        base = begin;
        const std::span<const std::uint8_t> file = whole.subspan(begin, end - begin);
        ChunkCursor header(file, 0, file.size(), 0);
        if (file.empty()) header.fail("empty file");
        if (file.size() < 8 || std::memcmp(file.data(), "MThd", 4) != 0) header.fail("not a Standard MIDI File", 0);
        const std::uint32_t headerLength = bigEndian(file.subspan(4, 4));
        if (headerLength < 6) header.fail("header chunk shorter than 6 bytes", 4);
        if (headerLength > file.size() - 8) header.fail("header chunk past the end of the file", 4);
        const std::uint16_t format = std::uint16_t(bigEndian(file.subspan(8, 2)));
        const std::uint16_t declaredTracks = std::uint16_t(bigEndian(file.subspan(10, 2)));
        const std::uint16_t division = std::uint16_t(bigEndian(file.subspan(12, 2)));
        if (format > 2) header.fail("unknown format " + std::to_string(format), 8);
        if (format == 0 && declaredTracks != 1)
            header.fail("format 0 with " + std::to_string(declaredTracks) + " tracks", 10);
        if (division & 0x8000) {
            const int fps = -static_cast<std::int8_t>(division >> 8);
            if (fps != 24 && fps != 25 && fps != 29 && fps != 30) header.fail("unknown SMPTE frame rate", 12);
            if ((division & 0xFF) == 0) header.fail("zero ticks per frame", 13);
        } else if (division == 0) {
            header.fail("zero ticks per quarter note", 12);
        }

        std::vector<FileChunk> chunks;
        std::size_t pos = 8 + std::size_t(headerLength);
        std::size_t chunkNumber = 1;
        while (chunks.size() < declaredTracks) {
            ChunkCursor at(file, pos, file.size(), chunkNumber);
            if (file.size() - pos < 8)
                at.fail("file ends before track " + std::to_string(chunks.size() + 1) + " of " +
                        std::to_string(declaredTracks));
            const std::uint32_t length = bigEndian(file.subspan(pos + 4, 4));
            if (length > file.size() - pos - 8) at.fail("chunk past the end of the file");
            const bool isTrack = std::memcmp(file.data() + pos, "MTrk", 4) == 0;
            if (isTrack)
                chunks.push_back(
                    TrackChunkParser(ChunkCursor(file, pos + 8, pos + 8 + length, chunkNumber), length, oddities, key)
                        .parse());
            else
                oddities.push_back({chunkNumber, pos,
                                    "unknown chunk \"" + printable(file.subspan(pos, 4)) + "\" of " +
                                        std::to_string(length) + " bytes, not written back"});
            pos += 8 + std::size_t(length);
            ++chunkNumber;
        }

        if (pos < file.size())
            oddities.push_back({chunkNumber, pos,
                                std::to_string(file.size() - pos) + " bytes after the last chunk, not written back"});

        const TickClock clock(division, chunks);
        const ChunkRouting routing(format, chunks.size(), flags);
        MusicSequenceData result;
        result.tempoTrack = newTrack();
        result.fileLayout = {format, division};
        result.fileLayout.noChunks = chunks.empty();
        if ((division & 0x8000) == 0) result.tempoTrack->timeResolution = SInt16(division);
        for (std::size_t i = 0; i < routing.trackCount(); ++i) result.tracks.push_back(newTrack());
        result.fileLayout.tempoWithFirstTrack = routing.tempoWithFirstTrack();
        // Each track's events as the chunks give them, laid into the track once all are read.
        std::unordered_map<MusicTrackData*, std::vector<MusicEvent>> filled;

        for (std::size_t c = 0; c < chunks.size(); ++c) {
            MusicTrackData* whole = routing.wholeChunk(result, c);
            const std::uint64_t chunkPlace = std::uint64_t(c) << 32;
            auto inChunk = [&](std::uint64_t place) {
                return place == FileOrigin::kNone ? place : chunkPlace | place;
            };
            std::vector<MusicEvent>& events = chunks[c].events;
            for (MusicEvent& e : events) {
                const double beats = clock.beats(std::uint64_t(e.time()));
                if (e.type() == kMusicEventType_MIDINoteMessage) {
                    const double end = clock.beats(std::uint64_t(e.readEnd()));
                    static_cast<MIDINoteMessage*>(e.mutableData())->duration = float(end - beats);
                    e.setReadEnd(end);
                }
                e.setTime(beats);
                e.fileOrigin(key).setPlaces(inChunk(e.fileOrigin().place()), inChunk(e.fileOrigin().releasePlace()));
            }
            std::vector<MusicTrackData*> touched;
            if (whole) {
                touched.push_back(whole);
                std::vector<MusicEvent>& kept = filled[whole];
                if (kept.empty()) kept = std::move(events);
                else kept.insert(kept.end(), std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
            } else {
                if (routing.fillsOneTrack() && !result.tracks.empty()) {
                    touched.push_back(result.tracks[0].get());
                    reserveMore(filled[result.tracks[0].get()], events.size());
                }
                for (MusicEvent& e : events) {
                    MusicTrackData* track = routing.destination(result, e);
                    if (std::find(touched.begin(), touched.end(), track) == touched.end()) touched.push_back(track);
                    filled[track].push_back(std::move(e));
                }
            }
            const double end = clock.beats(chunks[c].end);
            for (MusicTrackData* track : touched) track->setLength = std::max(track->setLength, end);
        }
        for (auto& [track, events] : filled) track->stored.assign(std::move(events));
        report();
        return result;
    } catch (const ParseFault& parseFault) {
        fault = {parseFault.chunk, base + parseFault.offset, parseFault.what};
        report();
        return std::nullopt;
    }
}
