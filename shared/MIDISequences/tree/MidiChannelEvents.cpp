/*
 * Fills in the channel-voice event nodes from explicit values and prints the note event for dumps.
 * Each constructor first runs its class's default constructor, which sets the status kind, and
 * then writes position, channel and its own values. Nothing is range-checked or masked on the way
 * in.
 */
#include "shared/MIDISequences/tree/MidiChannelEvents.h"

#include "shared/Common/NumberText.h"
#include "shared/Common/PrintHelpers.h"

#include <utility>

namespace {

// Takes the event by its base class, so one helper serves each constructor here.
void place(EventNode& event, double position, std::uint8_t channel) {
    event.position = position;
    event.channel = channel;
}

} // namespace

// A constructor that delegates may not initialise members in the same list, so the fields are
// assigned in the body, after the defaults are in place.
MidiNoteEvent::MidiNoteEvent(double position, float duration, std::uint8_t channel, std::uint8_t note,
                             std::uint8_t velocity, std::uint8_t release)
    : MidiNoteEvent() {
    place(*this, position, channel);
    this->duration = duration;
    number = note;
    this->velocity = velocity;
    releaseVelocity = release;
}

void MidiNoteEvent::dumpout() const {
    EventNode::dumpout();
    safeprint("\t\tduration: " + text(duration) + ".");
    // to_string widens the byte to int, so key 60 prints as "60" and not as a character.
    safeprint("\t\tnumber: " + std::to_string(number) + ".");
    safeprint("\t\tvelocity: " + std::to_string(velocity) + ".");
    safeprint("\t\treleaseVelocity: " + std::to_string(releaseVelocity) + ".");
}

MidiPolyPressureEvent::MidiPolyPressureEvent(double position, std::uint8_t channel, std::uint8_t number,
                                             std::uint8_t value)
    : MidiPolyPressureEvent() {
    place(*this, position, channel);
    this->number = number;
    this->value = value;
}

MidiControllerEvent::MidiControllerEvent(double position, std::uint8_t channel, std::uint8_t number,
                                         std::uint8_t value)
    : MidiControllerEvent() {
    place(*this, position, channel);
    this->number = number;
    this->value = value;
}

MidiProgramChangeEvent::MidiProgramChangeEvent(double position, std::uint8_t channel, std::uint8_t value)
    : MidiProgramChangeEvent() {
    place(*this, position, channel);
    this->value = value;
}

MidiChannelPressureEvent::MidiChannelPressureEvent(double position, std::uint8_t channel, std::uint8_t value)
    : MidiChannelPressureEvent() {
    place(*this, position, channel);
    this->value = value;
}

// A given record is shared, so later changes the caller makes to it show up in this event. With a
// null argument the event keeps the record its default constructor made, so bend is set either
// way.
MidiPitchBendEvent::MidiPitchBendEvent(double position, std::uint8_t channel, std::shared_ptr<PitchBend> bend)
    : MidiPitchBendEvent() {
    place(*this, position, channel);
    if (bend)  // no record given: keep the node's own
        this->bend = std::move(bend);
}
