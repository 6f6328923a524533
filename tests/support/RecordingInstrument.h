#pragma once

// An instrument unit for tests that only notes down the MIDI scheduled for it,
// as it arrives, with the time it is meant for: its sample time in seconds at
// 48000 Hz, or the main run loop's clock time for a message to sound at once.

#include "platform/audio/AUAudioUnit.h"
#include "platform/audio/AVAudioUnitMIDIInstrument.h"
#include "platform/foundation/RunLoop.h"

#include <cmath>
#include <cstdint>
#include <ostream>
#include <memory>
#include <vector>

namespace test_support {

class RecordingInstrument : public AUAudioUnit {
public:
    static constexpr AudioComponentDescription kDescription{kAudioUnitType_MusicDevice, fourCC("rEcd"), fourCC("TeSt"),
                                                            0, 0};
    struct Received {
        double seconds;
        std::vector<std::uint8_t> bytes;

        // Times agree to a nanosecond.
        friend bool operator==(const Received& a, const Received& b) {
            return std::fabs(a.seconds - b.seconds) < 1e-9 && a.bytes == b.bytes;
        }
        friend void PrintTo(const Received& r, std::ostream* out) {
            *out << r.seconds << " s:";
            for (auto b : r.bytes) *out << ' ' << int(b);
        }
    };

    // A node hosting a new recording unit.
    static std::shared_ptr<AVAudioUnitMIDIInstrument> node() {
        static AudioComponent component =
            AudioComponentRegister(&kDescription, "TeSt: Recorder", 1,
                                   [](const AudioComponentDescription& d, AudioComponentInstantiationOptions o,
                                      NSError* e) -> std::shared_ptr<AUAudioUnit> {
                                       auto unit = std::make_shared<RecordingInstrument>();
                                       return unit->init(d, o, e) ? unit : nullptr;
                                   });
        (void)component;
        return std::make_shared<AVAudioUnitMIDIInstrument>(kDescription);
    }
    static std::shared_ptr<std::vector<Received>> log(const std::shared_ptr<AVAudioUnit>& node) {
        return std::dynamic_pointer_cast<RecordingInstrument>(node->auAudioUnit())->received;
    }

    AUScheduleMIDIEventBlock scheduleMIDIEventBlock() override {
        return [log = received](AUEventSampleTime time, std::uint8_t, NSInteger length, const std::uint8_t* bytes) {
            const bool atOnce = time >= AUEventSampleTimeImmediate && time - AUEventSampleTimeImmediate < (1ll << 32);
            log->push_back({atOnce ? platform::RunLoop::main().now() : double(time) / 48000.0,
                            std::vector<std::uint8_t>(bytes, bytes + length)});
        };
    }

    std::shared_ptr<std::vector<Received>> received = std::make_shared<std::vector<Received>>();
};

} // namespace test_support
