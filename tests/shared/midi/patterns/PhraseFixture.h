#pragma once

// Standard MIDI Files for phrase tests, built byte by byte, and the fixture
// that captures the lines phrases print.

#include "platform/foundation/RunLoop.h"
#include "shared/MIDISequences/patterns/PhraseEvent.h"
#include "tests/platform/midi/StandardMIDIFileBytes.h"
#include "tests/support/ConsoleTexts.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

namespace phrase_test {

// One track chunk's events at beat positions; bytes() sorts them by time (at
// one tick note-offs first, then the order of the calls) and writes delta times.
class Track {
public:
    explicit Track(std::uint16_t division = 480) : division_(division) {}

    Track& note(double beat, double length, std::uint8_t key, std::uint8_t channel = 0,
                std::uint8_t velocity = 100) {
        add(beat, 1, {std::uint8_t(0x90 | channel), key, velocity});
        add(beat + length, 0, {std::uint8_t(0x80 | channel), key, 0});
        return *this;
    }
    Track& controller(double beat, std::uint8_t number, std::uint8_t value, std::uint8_t channel = 0) {
        add(beat, 1, {std::uint8_t(0xB0 | channel), number, value});
        return *this;
    }
    Track& marker(double beat, const std::string& text) {
        smf::Bytes bytes{0xFF, 0x06, std::uint8_t(text.size())};
        bytes.insert(bytes.end(), text.begin(), text.end());
        add(beat, 1, bytes);
        return *this;
    }

    smf::Bytes bytes() const {
        auto events = events_;
        std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
            return std::tie(a.tick, a.rank) < std::tie(b.tick, b.rank);
        });
        smf::Bytes out;
        std::uint32_t now = 0;
        for (const Event& event : events) {
            smf::putVariableLength(out, event.tick - now);
            now = event.tick;
            out.insert(out.end(), event.bytes.begin(), event.bytes.end());
        }
        out.insert(out.end(), {0x00, 0xFF, 0x2F, 0x00});
        return out;
    }
    std::uint16_t division() const { return division_; }

private:
    struct Event {
        std::uint32_t tick;
        int rank;
        smf::Bytes bytes;
    };
    void add(double beat, int rank, smf::Bytes bytes) {
        events_.push_back({std::uint32_t(std::lround(beat * division_)), rank, std::move(bytes)});
    }

    std::uint16_t division_;
    std::vector<Event> events_;
};

// Temporary files and the lines printed, per test.
class PhraseTest : public ::testing::Test {
protected:
    ~PhraseTest() override { drain(); }

    static void drain() { platform::RunLoop::main().drain(); }

    // A one-track file holding `track`.
    std::filesystem::path write(const std::string& name, const Track& track) {
        return writeBytes(name, smf::file(1, track.division(), {track.bytes()}));
    }
    std::filesystem::path writeBytes(const std::string& name, const smf::Bytes& bytes) {
        const auto path = folder_ / name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    std::streamsize(bytes.size()));
        return path;
    }

    // The lines printed so far (after the main queue has run); then forgets them.
    std::vector<std::string> lines() {
        drain();
        auto texts = console_.texts();
        console_.clear();
        return texts;
    }
    std::size_t count(const std::vector<std::string>& texts, const std::string& line) {
        return std::size_t(std::count(texts.begin(), texts.end(), line));
    }

    test_support::TemporaryFolder folder_;
    test_support::ConsoleTexts console_;
};

// The fields a test compares, in a form gtest prints.
struct Seen {
    std::int64_t id;
    std::int64_t type;
    int channel;
    int number;
    double position;
    double duration;

    friend bool operator==(const Seen&, const Seen&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Seen& s) {
        return out << "{id " << s.id << ", type " << s.type << ", ch " << s.channel << ", #" << s.number << ", at "
                   << s.position << ", len " << s.duration << "}";
    }
};

inline std::vector<Seen> seen(const std::vector<PhraseEventPtr>& events) {
    std::vector<Seen> out;
    for (const auto& e : events) out.push_back({e->id, e->type, e->channel, e->number, e->position, e->duration});
    return out;
}

} // namespace phrase_test
