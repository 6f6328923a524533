/*
 * Turns note, controller and program calls into short MIDI messages for the hosted unit. The
 * scheduling block is fetched once, at construction, and stays empty when no unit was made; every
 * message ends in send, which checks for that.
 */
#include "platform/audio/AVAudioUnitMIDIInstrument.h"

AVAudioUnitMIDIInstrument::AVAudioUnitMIDIInstrument(const AudioComponentDescription& description)
    : AVAudioUnit(description) {
    if (auAudioUnit())
        schedule_ = auAudioUnit()->scheduleMIDIEventBlock();
}

void AVAudioUnitMIDIInstrument::send(const std::uint8_t* bytes, NSInteger length) {
    if (schedule_)
        schedule_(AUEventSampleTimeImmediate, 0, length, bytes);
}

// The high four bits of the status say the kind of message, the low four the channel: channel 2
// gives 0x92, and channel 16 wraps to 0. By the MIDI standard a velocity of 0 ends the note.
void AVAudioUnitMIDIInstrument::startNote(std::uint8_t note, std::uint8_t velocity, std::uint8_t channel) {
    sendMIDIEvent(std::uint8_t(0x90 | (channel & 0x0F)), note, velocity);
}

void AVAudioUnitMIDIInstrument::stopNote(std::uint8_t note, std::uint8_t channel) {
    sendMIDIEvent(std::uint8_t(0x80 | (channel & 0x0F)), note, 0);
}

void AVAudioUnitMIDIInstrument::sendController(std::uint8_t controller, std::uint8_t value, std::uint8_t channel) {
    sendMIDIEvent(std::uint8_t(0xB0 | (channel & 0x0F)), controller, value);
}

void AVAudioUnitMIDIInstrument::sendProgramChange(std::uint8_t program, std::uint8_t channel) {
    sendMIDIEvent(std::uint8_t(0xC0 | (channel & 0x0F)), program);
}

// MIDI data bytes must have their top bit clear, so values wrap instead of clamping: 128 is sent
// as 0. The status goes out unchanged.
void AVAudioUnitMIDIInstrument::sendMIDIEvent(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    const std::uint8_t bytes[3] = {status, std::uint8_t(data1 & 0x7F), std::uint8_t(data2 & 0x7F)};
    send(bytes, 3);
}

// For messages with a single data byte, such as program change; the length must then be 2.
void AVAudioUnitMIDIInstrument::sendMIDIEvent(std::uint8_t status, std::uint8_t data1) {
    const std::uint8_t bytes[2] = {status, std::uint8_t(data1 & 0x7F)};
    send(bytes, 2);
}
