/*
 * Reads tracks back as plain values and builds the variable-length records that the music-sequence
 * calls take. eventsOf walks a track with an iterator and copies each event out, and timesOf is
 * built on it. The sequence helpers check statuses with EXPECT_EQ, since ASSERT_EQ needs a
 * function returning void; a failed call is recorded and the helper goes on. Record works the
 * other way: its static builders lay out header and payload, and as hands the call a typed
 * pointer.
 */
#pragma once

// Builders and readers for music-sequence tests.

#include "platform/midi/MusicSequence.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <initializer_list>
#include <limits>
#include <vector>

namespace music_test {

// A time past every event: clears or cuts a track to its end.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Equality is memberwise and exact: times compare as doubles without tolerance, and payloads must
// agree in length and in each byte.
struct StoredEvent {
    double time;
    MusicEventType type;
    std::vector<std::uint8_t> bytes;

    friend bool operator==(const StoredEvent&, const StoredEvent&) = default;
};

inline std::vector<StoredEvent> eventsOf(const MusicTrack& track) {
    std::vector<StoredEvent> events;
    MusicEventIterator iterator;
    EXPECT_EQ(NewMusicEventIterator(track, &iterator), noErr);
    Boolean has = 0;
    while (MusicEventIteratorHasCurrentEvent(iterator, &has) == noErr && has) {
        double time = 0;
        MusicEventType type = 0;
        const void* data = nullptr;
        UInt32 size = 0;
        EXPECT_EQ(MusicEventIteratorGetEventInfo(iterator, &time, &type, &data, &size), noErr);
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        // The payload is copied before the iterator moves on, so the result does not lean on the
        // iterator disposed below.
        events.push_back({time, type, {bytes, bytes + size}});
        EXPECT_EQ(MusicEventIteratorNextEvent(iterator), noErr);
    }
    DisposeMusicEventIterator(iterator);
    return events;
}

inline std::vector<double> timesOf(const MusicTrack& track) {
    std::vector<double> times;
    for (const StoredEvent& event : eventsOf(track)) times.push_back(event.time);
    return times;
}

// Handles are appended in track order to what the vector already holds. A count of 0 gives a
// sequence with no tracks, the usual target for a load.
inline MusicSequence newSequence(int tracks, std::vector<MusicTrack>* handles = nullptr) {
    MusicSequence sequence;
    EXPECT_EQ(NewMusicSequence(&sequence), noErr);
    for (int i = 0; i < tracks; ++i) {
        MusicTrack track;
        EXPECT_EQ(MusicSequenceNewTrack(sequence, &track), noErr);
        if (handles) handles->push_back(track);
    }
    return sequence;
}

inline MusicTrack trackAt(const MusicSequence& sequence, UInt32 index) {
    MusicTrack track;
    EXPECT_EQ(MusicSequenceGetIndTrack(sequence, index, &track), noErr);
    return track;
}

inline MusicTrack tempoTrackOf(const MusicSequence& sequence) {
    MusicTrack track;
    EXPECT_EQ(MusicSequenceGetTempoTrack(sequence, &track), noErr);
    return track;
}

// Variable-length records built in 8-byte aligned storage.
class Record {
public:
    static Record meta(std::uint8_t type, std::initializer_list<std::uint8_t> data) {
        // The size is the offset of data plus the payload, not sizeof, so trailing struct padding
        // does not count towards the record.
        Record r(offsetof(MIDIMetaEvent, data) + data.size());
        auto* meta = r.as<MIDIMetaEvent>();
        meta->metaEventType = type;
        meta->dataLength = std::uint32_t(data.size());
        std::copy(data.begin(), data.end(), r.bytes() + offsetof(MIDIMetaEvent, data));
        return r;
    }
    static Record raw(std::initializer_list<std::uint8_t> data) {
        Record r(offsetof(MIDIRawData, data) + data.size());
        r.as<MIDIRawData>()->length = std::uint32_t(data.size());
        std::copy(data.begin(), data.end(), r.bytes() + offsetof(MIDIRawData, data));
        return r;
    }
    static Record user(std::initializer_list<std::uint8_t> data) {
        Record r(offsetof(MusicEventUserData, data) + data.size());
        r.as<MusicEventUserData>()->length = std::uint32_t(data.size());
        std::copy(data.begin(), data.end(), r.bytes() + offsetof(MusicEventUserData, data));
        return r;
    }

    // Any record's bytes as they stand.
    static Record fromBytes(const std::vector<std::uint8_t>& bytes) {
        Record r(bytes.size());
        std::copy(bytes.begin(), bytes.end(), r.bytes());
        return r;
    }

    // The pointer borrows storage_, so the Record has to outlive the call that uses it.
    template <typename T>
    T* as() { return reinterpret_cast<T*>(storage_.data()); }
    std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(storage_.data()); }
    std::vector<std::uint8_t> content() const {
        const auto* b = reinterpret_cast<const std::uint8_t*>(storage_.data());
        return {b, b + size_};
    }

private:
    // Rounds up to whole 8-byte words with a floor of 16 bytes: a size of 5 gives (16 + 7) / 8 = 2
    // words, a size of 17 gives 24 / 8 = 3. size_ keeps the exact length for content.
    explicit Record(std::size_t size) : size_(size), storage_((std::max<std::size_t>(size, 16) + 7) / 8, 0) {}
    std::size_t size_;
    std::vector<std::uint64_t> storage_;
};

// With KOV_MIDI_SEED_FOLDER set, the files tests make are kept there to seed the fuzzer.
inline void keepAsSeed(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    // The folder must exist already, as opening a file stream creates none. A name used twice
    // keeps the later bytes.
    const char* folder = std::getenv("KOV_MIDI_SEED_FOLDER");
    if (folder == nullptr) return;
    std::ofstream(std::string(folder) + "/" + name + ".mid", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Copies the whole object representation, so padding bytes are part of the result.
template <typename T>
std::vector<std::uint8_t> bytesOf(const T& value) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(&value);
    return {b, b + sizeof value};
}

} // namespace music_test
