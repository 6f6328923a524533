#include "platform/midi/StandardMIDIFileWriter.h"

#include "platform/midi/MIDIMessageLength.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The largest tick a track can reach with one delta per event.
constexpr double kMaximumTick = 0x0FFFFFFF;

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

// One event of a chunk: a channel message (running status applies) or bytes
// written as they stand.
struct ChunkEntry {
    std::uint32_t tick;
    std::uint32_t order;
    bool channel;
    std::uint32_t offset; // into the chunk's byte store
    std::uint32_t length;
};

class TrackChunkWriter {
public:
    TrackChunkWriter(const MusicTrackData& track, double ticksPerQuarter) : track_(track), ticksPerQuarter_(ticksPerQuarter) {}

    bool write(std::vector<std::uint8_t>& out) {
        std::uint32_t order = 0;
        for (const MusicEvent& event : track_.events) {
            if (!add(event, order)) return false;
            order += 2;
        }
        std::stable_sort(entries_.begin(), entries_.end(), [](const ChunkEntry& a, const ChunkEntry& b) {
            return a.tick != b.tick ? a.tick < b.tick : a.order < b.order;
        });
        std::uint32_t endTick = 0;
        if (!tick(track_.length(), endTick)) return false;

        std::vector<std::uint8_t> body;
        body.reserve(store_.size() + entries_.size() * 2 + 4);
        std::uint32_t now = 0;
        std::uint8_t runningStatus = 0;
        for (const ChunkEntry& entry : entries_) {
            putVariableLength(body, entry.tick - now);
            now = entry.tick;
            const std::uint8_t* bytes = store_.data() + entry.offset;
            if (entry.channel && bytes[0] == runningStatus) {
                body.insert(body.end(), bytes + 1, bytes + entry.length);
            } else {
                body.insert(body.end(), bytes, bytes + entry.length);
                runningStatus = entry.channel ? bytes[0] : 0;
            }
        }
        putVariableLength(body, std::max(endTick, now) - now);
        body.insert(body.end(), {0xFF, 0x2F, 0x00});

        out.insert(out.end(), {'M', 'T', 'r', 'k'});
        putBigEndian(out, std::uint32_t(body.size()), 4);
        out.insert(out.end(), body.begin(), body.end());
        return true;
    }

private:
    bool tick(double beats, std::uint32_t& out) const {
        const double ticks = std::round(beats * ticksPerQuarter_);
        if (!(ticks >= 0.0 && ticks <= kMaximumTick)) return false;
        out = std::uint32_t(ticks);
        return true;
    }

    bool add(const MusicEvent& event, std::uint32_t order) {
        std::uint32_t at = 0;
        if (!tick(event.time(), at)) return false;
        const std::uint8_t* data = static_cast<const std::uint8_t*>(event.data());
        switch (event.type()) {
        case kMusicEventType_MIDINoteMessage: {
            const auto* note = static_cast<const MIDINoteMessage*>(event.data());
            const std::uint8_t channel = note->channel & 0x0F, key = note->note & 0x7F;
            std::uint32_t end = 0;
            if (!tick(event.time() + note->duration, end)) return false;
            entry(at, order, true, {std::uint8_t(0x90 | channel), key, std::uint8_t(note->velocity & 0x7F)});
            entry(end, order + 1, true, {std::uint8_t(0x80 | channel), key, std::uint8_t(note->releaseVelocity & 0x7F)});
            return true;
        }
        case kMusicEventType_MIDIChannelMessage: {
            const auto* message = static_cast<const MIDIChannelMessage*>(event.data());
            const std::uint8_t bytes[3] = {message->status, std::uint8_t(message->data1 & 0x7F),
                                           std::uint8_t(message->data2 & 0x7F)};
            const std::size_t length = 1 + midiMessageDataLength(message->status);
            if (message->status < 0xF0) {
                entry(at, order, true, {bytes, length});
            } else {
                const std::uint8_t escape[5] = {0xF7, std::uint8_t(length), bytes[0], bytes[1], bytes[2]};
                entry(at, order, false, {escape, length + 2});
            }
            return true;
        }
        case kMusicEventType_MIDIRawData: {
            const auto* raw = static_cast<const MIDIRawData*>(event.data());
            const std::uint8_t* bytes = data + offsetof(MIDIRawData, data);
            if (raw->length > kMaximumTick) return false;
            const bool systemExclusive = raw->length > 0 && bytes[0] == 0xF0;
            std::vector<std::uint8_t> out{systemExclusive ? std::uint8_t(0xF0) : std::uint8_t(0xF7)};
            const std::uint32_t skip = systemExclusive ? 1 : 0;
            putVariableLength(out, raw->length - skip);
            out.insert(out.end(), bytes + skip, bytes + raw->length);
            entry(at, order, false, out);
            return true;
        }
        case kMusicEventType_Meta: {
            const auto* meta = static_cast<const MIDIMetaEvent*>(event.data());
            if (meta->metaEventType == 0x2F) return true; // each chunk ends with its own
            if (meta->dataLength > kMaximumTick) return false;
            std::vector<std::uint8_t> out{0xFF, meta->metaEventType};
            putVariableLength(out, meta->dataLength);
            const std::uint8_t* bytes = data + offsetof(MIDIMetaEvent, data);
            out.insert(out.end(), bytes, bytes + meta->dataLength);
            entry(at, order, false, out);
            return true;
        }
        case kMusicEventType_ExtendedTempo: {
            const double bpm = static_cast<const ExtendedTempoEvent*>(event.data())->bpm;
            const double microseconds = std::clamp(std::round(60e6 / bpm), 1.0, double(0xFFFFFF));
            const auto value = std::uint32_t(microseconds);
            entry(at, order, false,
                  {0xFF, 0x51, 0x03, std::uint8_t(value >> 16), std::uint8_t(value >> 8), std::uint8_t(value)});
            return true;
        }
        default:
            return true; // user, parameter, preset and extended-note events have no file form
        }
    }

    void entry(std::uint32_t tick, std::uint32_t order, bool channel, std::span<const std::uint8_t> bytes) {
        entries_.push_back({tick, order, channel, std::uint32_t(store_.size()), std::uint32_t(bytes.size())});
        store_.insert(store_.end(), bytes.begin(), bytes.end());
    }
    void entry(std::uint32_t tick, std::uint32_t order, bool channel, std::initializer_list<std::uint8_t> bytes) {
        entry(tick, order, channel, std::span<const std::uint8_t>(bytes.begin(), bytes.size()));
    }

    const MusicTrackData& track_;
    double ticksPerQuarter_;
    std::vector<ChunkEntry> entries_;
    std::vector<std::uint8_t> store_;
};

} // namespace

std::optional<std::vector<std::uint8_t>> StandardMIDIFileWriter::write(const MusicSequenceData& sequence,
                                                                       std::uint16_t ticksPerQuarter) {
    std::vector<std::uint8_t> out{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1};
    const std::size_t chunks = 1 + sequence.tracks.size();
    if (chunks > 0xFFFF || ticksPerQuarter == 0 || ticksPerQuarter > 0x7FFF) return std::nullopt;
    putBigEndian(out, std::uint32_t(chunks), 2);
    putBigEndian(out, ticksPerQuarter, 2);
    if (!TrackChunkWriter(*sequence.tempoTrack, ticksPerQuarter).write(out)) return std::nullopt;
    for (const auto& track : sequence.tracks)
        if (!TrackChunkWriter(*track, ticksPerQuarter).write(out)) return std::nullopt;
    return out;
}
