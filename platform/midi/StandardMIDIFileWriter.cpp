#include "platform/midi/StandardMIDIFileWriter.h"

#include "platform/midi/MIDIMessageLength.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <span>
#include <tuple>
#include <unordered_map>

namespace {

// The largest delta time or length a variable-length number holds.
constexpr std::uint32_t kLargestDelta = 0x0FFFFFFF;
// Ticks are counted exactly up to here.
constexpr double kLatestTick = 9007199254740992.0; // 2^53

// The sequence cannot be written; the text says why.
struct Refusal {
    std::string what;
    bool silenceTooLong = false;
};

std::string describe(const char* format, auto... values) {
    char text[256];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

void putVariableLength(std::vector<std::uint8_t>& out, std::uint32_t value) {
    std::uint8_t bytes[4];
    int count = 0;
    do {
        bytes[count++] = std::uint8_t(value & 0x7F);
        value >>= 7;
    } while (value != 0 && count < 4);
    while (count > 1) out.push_back(bytes[--count] | 0x80);
    out.push_back(bytes[0]);
}

void putBigEndian(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(std::uint8_t(value >> (8 * i)));
}

// Beats to the file's ticks: by ticks per quarter note, or for SMPTE time
// through the seconds they stand for at the sequence's tempo, as the reader
// turns them back.
class TickTimeline {
public:
    TickTimeline(std::uint16_t division, std::span<const MusicTrackData* const> tracks) {
        if ((division & 0x8000) == 0) {
            ticksPerBeat_ = division;
            return;
        }
        const int fps = -static_cast<std::int8_t>(division >> 8);
        ticksPerSecond_ = (fps == 29 ? 30000.0 / 1001.0 : double(fps)) * (division & 0xFF);
        std::vector<TempoMap::Point> tempi;
        for (const MusicTrackData* track : tracks)
            track->stored.forEach([&](const MusicEvent& event) {
                if (event.type() == kMusicEventType_ExtendedTempo)
                    tempi.push_back({event.time(), static_cast<const ExtendedTempoEvent*>(event.data())->bpm});
            });
        std::stable_sort(tempi.begin(), tempi.end(), [](auto& a, auto& b) { return a.beats < b.beats; });
        tempoMap_ = TempoMap(std::move(tempi));
    }

    std::uint64_t tick(double beats) const {
        const double ticks = ticksPerBeat_ > 0.0 ? std::round(beats * ticksPerBeat_)
                                                 : std::round(tempoMap_.secondsForBeats(beats) * ticksPerSecond_);
        if (!(ticks >= 0.0 && ticks <= kLatestTick))
            throw Refusal{describe("an event at beat %g lies beyond the ticks a file can count", beats)};
        return std::uint64_t(ticks);
    }

private:
    double ticksPerBeat_ = 0.0;
    double ticksPerSecond_ = 0.0;
    TempoMap tempoMap_{std::vector<TempoMap::Point>{}};
};

std::span<const std::uint8_t> payloadOf(const MIDIMetaEvent& meta) {
    return {reinterpret_cast<const std::uint8_t*>(&meta) + offsetof(MIDIMetaEvent, data), meta.dataLength};
}

// The set-tempo events a save puts on one tick of one timeline with others.
// Of those the sequence holds the one it changes to last (the latest; of one
// beat the latest track's, of one track the last), and so must the file: read
// again, the last written of a tick holds. One that the file would write after
// it (in a later chunk, or where its place in the file puts it) holds for less
// than a tick in the sequence, as that last change follows it within the
// tick: it is left out. A timeline is the whole file's in format 0 and 1, and
// each chunk's own in format 2, whose patterns each keep their own tempo.
class SharedTempoTicks {
public:
    enum class Role : std::uint8_t { alone, holds, yields };

    // The changes of `tracks`, those of one timeline, in the order their
    // changes of one beat take effect: the tempo track, then the others.
    SharedTempoTicks(const TickTimeline& timeline, std::span<const MusicTrackData* const> tracks) {
        struct Change {
            std::uint64_t tick;
            double beats;
            std::size_t rank; // in the order the changes of one beat take effect
            const MusicEvent* event;
        };
        std::vector<Change> changes;
        for (const MusicTrackData* track : tracks)
            track->stored.forEach([&](const MusicEvent& event) {
                if (isTempoChange(event))
                    changes.push_back({timeline.tick(event.time()), event.time(), changes.size(), &event});
            });
        std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) {
            return std::tie(a.tick, a.beats, a.rank) < std::tie(b.tick, b.beats, b.rank);
        });
        // The last of each tick that more than one holds.
        for (std::size_t i = 1; i < changes.size(); ++i) {
            const bool lastOfItsTick = i + 1 == changes.size() || changes[i + 1].tick != changes[i].tick;
            if (lastOfItsTick && changes[i - 1].tick == changes[i].tick)
                ticks_.emplace(changes[i].tick, Shared{changes[i].event});
        }
    }

    Role roleOf(const MusicEvent& event, std::uint64_t tick) const {
        if (ticks_.empty()) return Role::alone;
        const auto shared = ticks_.find(tick);
        if (shared == ticks_.end()) return Role::alone;
        return shared->second.holds == &event ? Role::holds : Role::yields;
    }

    // Told of each sharing set-tempo as the chunks are written, in turn: false
    // for one that follows the one its tick holds, which is left out.
    bool written(Role role, std::uint64_t tick) {
        if (role == Role::alone) return true;
        bool& holderWritten = ticks_.at(tick).holderWritten;
        if (role == Role::holds) holderWritten = true;
        return role == Role::holds || !holderWritten;
    }

private:
    struct Shared {
        const MusicEvent* holds;
        bool holderWritten = false;
    };
    std::unordered_map<std::uint64_t, Shared> ticks_;
};

// One event of a chunk: a channel message (running status applies) or bytes
// written as they stand. Events of one tick go in time order. Of one time,
// those read from a file go in the order they were read (`place`); an event
// made since takes the place of the read one its track holds before it at
// that time and follows it (`order`, the track's order); events made since
// that their track holds before the ones read at that time (`leads`) go
// first, as the markers that open a pattern's track. So a save at any
// division writes a track's events in its order, and one at the division read
// writes a file's events where they stood.
struct ChunkEntry {
    std::uint64_t tick;
    double time; // beats: the event's, a note end's its end
    std::uint64_t place;
    std::uint64_t order;
    std::size_t offset; // into the chunk's byte store
    std::uint32_t length;
    bool channel;
    bool leads = false;
    bool startsNote = false; // a note event's note-on, whose end is among the note ends
    bool read = false;       // the event was read from a file (a made one may take a read one's place)
    SharedTempoTicks::Role tempo = SharedTempoTicks::Role::alone;
};

class TrackChunkWriter {
public:
    TrackChunkWriter(const TickTimeline& timeline, SharedTempoTicks& sharedTempi, std::size_t chunk,
                     StandardMIDIFileWriter::Report& report)
        : timeline_(timeline), sharedTempi_(sharedTempi), chunk_(chunk), report_(report) {}

    void add(const MusicTrackData& track) {
        // Grown once: a long chunk's entries would otherwise be copied into ever larger fresh memory.
        const TrackEvents& events = track.stored;
        std::size_t notes = 0;
        events.forEach([&](const MusicEvent& event) { notes += event.type() == kMusicEventType_MIDINoteMessage; });
        reserveMore(entries_, events.size());
        reserveMore(ends_, notes);
        reserveMore(store_, 3 * (events.size() + notes));
        std::vector<std::size_t> madeFirst; // entries of events made since, before any read one at their time
        std::uint64_t lastRead = FileOrigin::kNone; // the place of the last event read at this time
        double time = std::numeric_limits<double>::quiet_NaN(); // that of the entry before
        events.forEach([&](const MusicEvent& event) {
            const std::size_t first = entries_.size();
            add(event);
            order_ += 2;
            if (first == entries_.size()) return;
            if (!(entries_[first].time == time)) {
                madeFirst.clear();
                lastRead = FileOrigin::kNone;
                time = entries_[first].time;
            }
            entries_[first].read = entries_[first].place != FileOrigin::kNone;
            if (entries_[first].place == FileOrigin::kNone) {
                if (lastRead != FileOrigin::kNone)
                    entries_[first].place = lastRead;
                else
                    madeFirst.push_back(first);
                return;
            }
            if (lastRead == FileOrigin::kNone)
                for (const std::size_t entry : madeFirst) entries_[entry].leads = true;
            lastRead = entries_[first].place;
        });
        endTick_ = std::max(endTick_, timeline_.tick(track.length()));
    }

    void write(std::vector<std::uint8_t>& out) {
        const auto before = [](const ChunkEntry& a, const ChunkEntry& b) {
            return std::tuple(a.tick, a.time, !a.leads, a.place, a.order) <
                   std::tuple(b.tick, b.time, !b.leads, b.place, b.order);
        };
        // No two entries are equal (each has an order of its own), so the
        // events' entries, which come in their track's time order and mostly
        // in file order already, and the note ends, each sorted alone and
        // taken in turns, stand as all sorted at once would.
        for (auto* part : {&entries_, &ends_})
            if (!std::is_sorted(part->begin(), part->end(), before))
                std::stable_sort(part->begin(), part->end(), before);
        std::uint64_t endTick = endTick_;
        const std::vector<const ChunkEntry*> written = writtenEntries(before, endTick);
        // Written in place after the chunk's header, whose length is filled in at the end.
        out.insert(out.end(), {'M', 'T', 'r', 'k', 0, 0, 0, 0});
        const std::size_t start = out.size();
        reserveMore(out, store_.size() + (entries_.size() + ends_.size()) * 2 + 8);
        std::uint64_t now = 0;
        std::uint8_t runningStatus = 0;
        for (const ChunkEntry* entry : written) {
            if (!entry) continue;
            const std::uint8_t* bytes = store_.data() + entry->offset;
            putDelta(out, entry->tick - now, entry->tick);
            now = entry->tick;
            if (entry->channel && bytes[0] == runningStatus) {
                out.insert(out.end(), bytes + 1, bytes + entry->length);
            } else {
                out.insert(out.end(), bytes, bytes + entry->length);
                runningStatus = entry->channel ? bytes[0] : 0;
            }
        }
        if (endOfTrack_ && *endOfTrack_ < now)
            report_.warnings.push_back(describe("chunk %zu: left out the end-of-track event at tick %llu: events "
                                                "follow it up to tick %llu",
                                                chunk_, static_cast<unsigned long long>(*endOfTrack_),
                                                static_cast<unsigned long long>(now)));
        putDelta(out, std::max(endTick, now) - now, std::max(endTick, now));
        out.insert(out.end(), {0xFF, 0x2F, 0x00});
        const std::size_t length = out.size() - start;
        if (length > 0xFFFFFFFF) throw Refusal{describe("chunk %zu would be longer than 4 GB", chunk_)};
        for (int i = 0; i < 4; ++i) out[start - 4 + std::size_t(i)] = std::uint8_t(length >> (8 * (3 - i)));
    }

private:
    // The entries in the order written, events and note ends taken in turns;
    // null for a note-off read bridging a silence that no longer needs it.
    // Note-offs left out inside a sounding note of their key are not there,
    // nor set-tempos that would hold in the place of a later change of their tick.
    // `endTick` becomes the chunk's end: no earlier than the last entry's,
    // even one left out, so that leaving one out keeps the end.
    std::vector<const ChunkEntry*> writtenEntries(const auto& before, std::uint64_t& endTick) {
        std::vector<const ChunkEntry*> written;
        written.reserve(entries_.size() + ends_.size());
        std::array<std::uint32_t, 16 * 128> sounding{}; // notes of each channel and key begun, not yet ended
        std::array<std::uint32_t, 16 * 128> open{};     // note-ons of any kind, as a read pairs them
        std::vector<std::size_t> strays;                // note-offs a read finds ending nothing, into `written`
        struct {
            std::size_t count = 0;
            const ChunkEntry* first = nullptr;
        } inside, yielding; // note-offs left out inside a sounding note of their key; set-tempos left out
        for (auto event = entries_.cbegin(), end = ends_.cbegin(); event != entries_.cend() || end != ends_.cend();) {
            const bool endFirst = end != ends_.cend() && (event == entries_.cend() || before(*end, *event));
            const ChunkEntry& entry = endFirst ? *end++ : *event++;
            const std::uint8_t* bytes = store_.data() + entry.offset;
            if (!sharedTempi_.written(entry.tempo, entry.tick)) {
                if (yielding.count++ == 0) yielding.first = &entry;
                continue;
            }
            if (entry.startsNote || endFirst) {
                std::uint32_t& notes = sounding[keyIndex(bytes)];
                notes = entry.startsNote ? notes + 1 : notes - (notes > 0);
            } else if (entry.channel && endsANote(bytes, entry.length) && sounding[keyIndex(bytes)] > 0) {
                if (inside.count++ == 0) inside.first = &entry;
                continue;
            }
            if (entry.channel && entry.length == 3 && (bytes[0] & 0xF0) == 0x90 && bytes[2] != 0) {
                ++open[keyIndex(bytes)];
            } else if (entry.channel && endsANote(bytes, entry.length)) {
                std::uint32_t& notes = open[keyIndex(bytes)];
                if (notes == 0) strays.push_back(written.size());
                notes -= (notes > 0);
            }
            written.push_back(&entry);
        }
        if (inside.count > 0) warnStrayNoteOffsInsideNotes(inside.count, *inside.first);
        if (yielding.count > 0) warnTempiLeftOut(yielding.count, *yielding.first);
        if (!written.empty()) endTick = std::max(endTick, written.back()->tick);
        leaveOutUnneededStrays(written, strays, endTick);
        return written;
    }

    // A read keeps a note-off that ends nothing only where a silence longer
    // than a delta time needs it, deciding in file order; a file kept one to
    // bridge a silence, but here (its chunk merged with others', say) the
    // chunk's events may leave no silence for it. Written, it would be left out
    // when the file is read again, and a save of that would differ: it is left
    // out here. One moved since (no longer in its file's place) stays where it was put.
    void leaveOutUnneededStrays(std::vector<const ChunkEntry*>& written, const std::vector<std::size_t>& strays,
                                std::uint64_t endTick) {
        if (strays.empty()) return;
        std::vector<std::uint64_t> ticks{0, endTick}; // where the chunk writes something anyway
        std::size_t next = 0;
        for (std::size_t i = 0; i < written.size(); ++i) {
            if (next < strays.size() && strays[next] == i) ++next;
            else ticks.push_back(written[i]->tick);
        }
        std::sort(ticks.begin(), ticks.end());
        std::size_t count = 0;
        const ChunkEntry* first = nullptr;
        for (const std::size_t stray : strays) {
            const std::uint64_t at = written[stray]->tick;
            const auto after = std::lower_bound(ticks.begin(), ticks.end(), at);
            const bool bridges = after != ticks.end() && *after != at && *after - *std::prev(after) > kLargestDelta;
            if (bridges) ticks.insert(after, at);
            if (bridges || !written[stray]->read) continue;
            if (count++ == 0) first = written[stray];
            written[stray] = nullptr;
        }
        if (count == 0) return;
        const std::uint8_t* bytes = store_.data() + first->offset;
        report_.warnings.push_back(describe("chunk %zu: %zu note-off%s ending no note, read to bridge a silence that "
                                            "no longer is one here, left out, as a read would leave %s out (%skey %u "
                                            "on channel %u at tick %llu)",
                                            chunk_, count, count == 1 ? "" : "s", count == 1 ? "it" : "them",
                                            count == 1 ? "" : "the first: ", unsigned(bytes[1]),
                                            unsigned(bytes[0] & 0x0F), static_cast<unsigned long long>(first->tick)));
    }

    static std::size_t keyIndex(const std::uint8_t* bytes) { return std::size_t(bytes[0] & 0x0F) * 128 + bytes[1]; }
    static bool endsANote(const std::uint8_t* bytes, std::size_t length) {
        const std::uint8_t kind = bytes[0] & 0xF0;
        return length == 3 && (kind == 0x80 || (kind == 0x90 && bytes[2] == 0));
    }

    // A note-off that ended no note where it was read (another chunk's, with
    // channels split into tracks) would, written inside a sounding note of its
    // key, end that note there when the file is read again: it is left out.
    // One line for all of the chunk's, naming the first.
    void warnStrayNoteOffsInsideNotes(std::size_t count, const ChunkEntry& first) {
        const std::uint8_t* bytes = store_.data() + first.offset;
        report_.warnings.push_back(describe("chunk %zu: %zu note-off%s ending no note of %s own, left out: each falls "
                                            "inside a sounding note of its key, which it would end there (%skey %u on "
                                            "channel %u at tick %llu)",
                                            chunk_, count, count == 1 ? "" : "s", count == 1 ? "its" : "their",
                                            count == 1 ? "" : "the first: ", unsigned(bytes[1]),
                                            unsigned(bytes[0] & 0x0F), static_cast<unsigned long long>(first.tick)));
    }

    // One line for the chunk's set-tempos left out (see SharedTempoTicks), naming the first.
    void warnTempiLeftOut(std::size_t count, const ChunkEntry& first) {
        const std::uint8_t* bytes = store_.data() + first.offset;
        report_.warnings.push_back(describe("chunk %zu: %zu set-tempo event%s left out, as %s would hold in the place "
                                            "of a later change of tempo written before it on its tick (%s%u us at "
                                            "tick %llu)",
                                            chunk_, count, count == 1 ? "" : "s", count == 1 ? "it" : "each",
                                            count == 1 ? "" : "the first: ",
                                            unsigned(bytes[3]) << 16 | unsigned(bytes[4]) << 8 | bytes[5],
                                            static_cast<unsigned long long>(first.tick)));
    }

    void putDelta(std::vector<std::uint8_t>& body, std::uint64_t delta, std::uint64_t tick) const {
        if (delta > kLargestDelta)
            throw Refusal{describe("chunk %zu: a delta time of %llu ticks before tick %llu is longer than a file can "
                                   "hold (0x0FFFFFFF)",
                                   chunk_, static_cast<unsigned long long>(delta), static_cast<unsigned long long>(tick)),
                          true};
        putVariableLength(body, std::uint32_t(delta));
    }

    void putLength(std::vector<std::uint8_t>& out, std::size_t length) const {
        if (length > kLargestDelta)
            throw Refusal{describe("chunk %zu: an event of %zu bytes is longer than a file can hold", chunk_, length)};
        putVariableLength(out, std::uint32_t(length));
    }

    void add(const MusicEvent& event) {
        const std::uint64_t at = timeline_.tick(event.time());
        const std::uint8_t* data = static_cast<const std::uint8_t*>(event.data());
        switch (event.type()) {
        case kMusicEventType_MIDINoteMessage: {
            const auto* note = static_cast<const MIDINoteMessage*>(event.data());
            const std::uint8_t channel = note->channel & 0x0F, key = note->note & 0x7F;
            const std::uint64_t end = timeline_.tick(event.end());
            warnIfNested(channel, key, end, event.time());
            entry(event, at, true, {std::uint8_t(0x90 | channel), key, std::uint8_t(note->velocity & 0x7F)});
            entries_.back().startsNote = true;
            const std::uint8_t release = note->releaseVelocity & 0x7F;
            const bool asRead = release == 0 && event.fileOrigin().noteOnRelease(); // a note-on of velocity 0
            noteEnd(event, end, {std::uint8_t((asRead ? 0x90 : 0x80) | channel), key, release});
            return;
        }
        case kMusicEventType_MIDIChannelMessage: {
            const auto* message = static_cast<const MIDIChannelMessage*>(event.data());
            const std::uint8_t bytes[3] = {message->status, std::uint8_t(message->data1 & 0x7F),
                                           std::uint8_t(message->data2 & 0x7F)};
            const std::size_t length = 1 + midiMessageDataLength(message->status);
            if (message->status < 0xF0) {
                entry(event, at, true, {bytes, length});
            } else {
                const std::uint8_t escape[5] = {0xF7, std::uint8_t(length), bytes[0], bytes[1], bytes[2]};
                entry(event, at, false, {escape, length + 2});
            }
            return;
        }
        case kMusicEventType_MIDIRawData: {
            const auto* raw = static_cast<const MIDIRawData*>(event.data());
            const std::uint8_t* bytes = data + offsetof(MIDIRawData, data);
            const bool systemExclusive = raw->length > 0 && bytes[0] == 0xF0 && !event.fileOrigin().escape();
            std::vector<std::uint8_t> out{systemExclusive ? std::uint8_t(0xF0) : std::uint8_t(0xF7)};
            const std::uint32_t skip = systemExclusive ? 1 : 0;
            putLength(out, raw->length - skip);
            out.insert(out.end(), bytes + skip, bytes + raw->length);
            entry(event, at, false, out);
            return;
        }
        case kMusicEventType_Meta: {
            const auto* meta = static_cast<const MIDIMetaEvent*>(event.data());
            if (meta->metaEventType == 0x2F) { // ends the chunk there, unless events follow
                endOfTrack_ = std::min(endOfTrack_.value_or(at), at);
                endTick_ = std::max(endTick_, at);
                return;
            }
            // As made or as read: a malformed one read from a file goes back as it was.
            const auto payload = payloadOf(*meta);
            std::vector<std::uint8_t> out{0xFF, meta->metaEventType};
            putLength(out, payload.size());
            out.insert(out.end(), payload.begin(), payload.end());
            entry(event, at, false, out);
            return;
        }
        case kMusicEventType_ExtendedTempo: {
            const double bpm = static_cast<const ExtendedTempoEvent*>(event.data())->bpm;
            const double microseconds = std::round(60e6 / bpm);
            if (!(microseconds >= 1.0 && microseconds <= double(0xFFFFFF)))
                throw Refusal{describe("chunk %zu: a tempo of %g bpm at beat %g is outside what a set-tempo holds",
                                       chunk_, bpm, event.time())};
            const auto value = std::uint32_t(microseconds);
            entry(event, at, false,
                  {0xFF, 0x51, 0x03, std::uint8_t(value >> 16), std::uint8_t(value >> 8), std::uint8_t(value)});
            entries_.back().tempo = sharedTempi_.roleOf(event, at);
            return;
        }
        default:
            return; // user, parameter, preset and extended-note events have no file form
        }
    }

    // A file pairs the note-ons and note-offs of one key first-in-first-out: a
    // note that ends before an earlier one of its key comes back with their ends traded.
    void warnIfNested(std::uint8_t channel, std::uint8_t key, std::uint64_t end, double beat) {
        std::uint64_t& latest = latestEnds_[std::size_t(channel) * 128 + key];
        if (end < latest && !nestedWarned_) {
            nestedWarned_ = true;
            report_.warnings.push_back(describe("chunk %zu: the note of key %u on channel %u at beat %g ends inside an "
                                                "earlier one of its key; a file pairs them first-in-first-out, so they "
                                                "read back with their ends traded",
                                                chunk_, unsigned(key), unsigned(channel), beat));
        }
        latest = std::max(latest, end);
    }

    // The event's bytes at `tick`, in its place and the track's order.
    void entry(const MusicEvent& event, std::uint64_t tick, bool channel, std::span<const std::uint8_t> bytes) {
        entries_.push_back({tick, event.time(), event.fileOrigin().place(), order_, store_.size(),
                            std::uint32_t(bytes.size()), channel});
        store_.insert(store_.end(), bytes.begin(), bytes.end());
    }
    void entry(const MusicEvent& event, std::uint64_t tick, bool channel, std::initializer_list<std::uint8_t> bytes) {
        entry(event, tick, channel, std::span<const std::uint8_t>(bytes.begin(), bytes.size()));
    }
    // A note's end at `tick`, in its release's place, right after its start in the track's order.
    void noteEnd(const MusicEvent& note, std::uint64_t tick, std::initializer_list<std::uint8_t> bytes) {
        ends_.push_back({tick, note.end(), note.fileOrigin().releasePlace(), order_ + 1, store_.size(),
                         std::uint32_t(bytes.size()), true});
        store_.insert(store_.end(), bytes.begin(), bytes.end());
    }

    const TickTimeline& timeline_;
    SharedTempoTicks& sharedTempi_;
    std::size_t chunk_;
    StandardMIDIFileWriter::Report& report_;
    std::uint64_t order_ = 0;
    std::uint64_t endTick_ = 0;
    std::optional<std::uint64_t> endOfTrack_; // the earliest end-of-track event made in the chunk's tracks
    std::array<std::uint64_t, 16 * 128> latestEnds_{};
    bool nestedWarned_ = false;
    std::vector<ChunkEntry> entries_;
    std::vector<ChunkEntry> ends_; // of notes, apart until written: they do not come in time order
    std::vector<std::uint8_t> store_;
};

// The tracks each chunk holds. Format 0 and format 2, and format 1 read from a
// file of one chunk while it holds one track (the first of several format-1
// chunks reads as the conductor), keep the tempo track's events in the first
// chunk; format 0 holds one track at most. A sequence of no tracks and no tempo (no events,
// no end) has no chunk,
// as a file of none reads back, and so has one read from a file of none while
// its tracks stay empty; but format 0 always has its one chunk. A format-1
// conductor with no track gets an empty one after it, without which it would
// read back as the first track.
std::vector<std::vector<const MusicTrackData*>> chunkTracks(const MusicSequenceData& sequence, std::uint16_t format) {
    const bool conductorChunk =
        format == 1 && !(sequence.fileLayout.tempoWithFirstTrack && sequence.tracks.size() <= 1);
    const auto empty = [](const auto& track) { return track->stored.empty() && track->setLength <= 0.0; };
    const bool stillNone =
        sequence.fileLayout.noChunks && std::all_of(sequence.tracks.begin(), sequence.tracks.end(), empty);
    const bool nothing = format != 0 && (sequence.tracks.empty() || stillNone) && empty(sequence.tempoTrack);
    std::vector<std::vector<const MusicTrackData*>> chunks;
    if (conductorChunk && !nothing) chunks.push_back({sequence.tempoTrack.get()});
    if (!nothing)
        for (const auto& track : sequence.tracks) chunks.push_back({track.get()});
    if (conductorChunk && chunks.size() == 1) chunks.emplace_back();
    if (!conductorChunk && !nothing) {
        if (chunks.empty()) chunks.emplace_back();
        chunks.front().insert(chunks.front().begin(), sequence.tempoTrack.get());
    }
    return chunks;
}

} // namespace

bool StandardMIDIFileWriter::hasFileForm(const MusicEvent& event) {
    switch (event.type()) {
    case kMusicEventType_MIDINoteMessage:
    case kMusicEventType_MIDIChannelMessage:
    case kMusicEventType_MIDIRawData:
    case kMusicEventType_ExtendedTempo: return true;
    case kMusicEventType_Meta: return static_cast<const MIDIMetaEvent*>(event.data())->metaEventType != 0x2F;
    default: return false;
    }
}

std::optional<std::vector<std::uint8_t>> StandardMIDIFileWriter::write(const MusicSequenceData& sequence,
                                                                       std::uint16_t division, Report& report) {
    try {
        if (division == 0) throw Refusal{"a division of 0 ticks"};
        if (division & 0x8000) {
            const int fps = -static_cast<std::int8_t>(division >> 8);
            if ((fps != 24 && fps != 25 && fps != 29 && fps != 30) || (division & 0xFF) == 0)
                throw Refusal{describe("the SMPTE division 0x%04X", unsigned(division))};
        }
        std::uint16_t format = sequence.fileLayout.format;
        if (format == 0 && sequence.tracks.size() > 1) format = 1;
        const auto chunks = chunkTracks(sequence, format);
        if (chunks.size() > 0xFFFF) throw Refusal{describe("%zu tracks are more than a file can hold", chunks.size())};

        std::vector<const MusicTrackData*> all{sequence.tempoTrack.get()};
        for (const auto& track : sequence.tracks) all.push_back(track.get());
        const TickTimeline timeline(division, all);
        // Set-tempos meet on a tick only within one timeline: the song's, or each format-2 pattern's.
        const bool patterns = format == 2;
        SharedTempoTicks songTempi(timeline, patterns ? std::span<const MusicTrackData* const>{} : all);

        std::vector<std::uint8_t> out{'M', 'T', 'h', 'd', 0, 0, 0, 6};
        putBigEndian(out, format, 2);
        putBigEndian(out, std::uint32_t(chunks.size()), 2);
        putBigEndian(out, division, 2);
        for (std::size_t c = 0; c < chunks.size(); ++c) {
            std::optional<SharedTempoTicks> patternTempi;
            if (patterns) patternTempi.emplace(timeline, chunks[c]);
            TrackChunkWriter chunk(timeline, patterns ? *patternTempi : songTempi, c + 1, report);
            for (const MusicTrackData* track : chunks[c]) chunk.add(*track);
            chunk.write(out);
        }
        return out;
    } catch (const Refusal& refusal) {
        report.refusal = refusal.what;
        report.silenceTooLong = refusal.silenceTooLong;
        return std::nullopt;
    }
}
