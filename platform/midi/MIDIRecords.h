#pragma once

// The platform's variable-length MIDI records. Each ends in a one-element
// array that really runs on for the record's length: they are only ever read
// and written through storage the owner sized for the whole payload.

#include <cstddef>
#include <cstdint>

struct MIDIMetaEvent {
    std::uint8_t metaEventType;
    std::uint8_t unused1;
    std::uint8_t unused2;
    std::uint8_t unused3;
    std::uint32_t dataLength;
    std::uint8_t data[1];
};

struct MIDIRawData {
    std::uint32_t length;
    std::uint8_t data[1];
};

struct MusicEventUserData {
    std::uint32_t length;
    std::uint8_t data[1];
};

struct MIDIPacket {
    std::uint64_t timeStamp;
    std::uint16_t length;
    std::uint8_t data[256];
};

// Fixed-size event records of a music track.

struct MIDINoteMessage {
    std::uint8_t channel;
    std::uint8_t note;
    std::uint8_t velocity;
    std::uint8_t releaseVelocity;
    float duration; // beats
};

struct MIDIChannelMessage {
    std::uint8_t status;
    std::uint8_t data1;
    std::uint8_t data2;
    std::uint8_t reserved;
};

struct ExtendedTempoEvent {
    double bpm;
};

struct ParameterEvent {
    std::uint32_t parameterID;
    std::uint32_t scope;
    std::uint32_t element;
    float value;
};

// The preset is not owned by the track: its holder keeps it alive.
struct AUPresetEvent {
    std::uint32_t scope;
    std::uint32_t element;
    const void* preset;
};

struct NoteParamsControlValue {
    std::uint32_t mID;
    float mValue;
};

// argCount counts pitch and velocity too: argCount - 2 controls follow.
struct MusicDeviceNoteParams {
    std::uint32_t argCount;
    float mPitch;
    float mVelocity;
    NoteParamsControlValue mControls[1];
};

struct ExtendedNoteOnEvent {
    std::uint32_t instrumentID;
    std::uint32_t groupID;
    float duration; // beats
    MusicDeviceNoteParams extendedParams;
};

struct MusicTrackLoopInfo {
    double loopDuration; // beats
    std::int32_t numberOfLoops;
};

static_assert(offsetof(MIDINoteMessage, note) == 1);
static_assert(offsetof(MIDINoteMessage, releaseVelocity) == 3);
static_assert(offsetof(MIDINoteMessage, duration) == 4);
static_assert(sizeof(MIDINoteMessage) == 8);

static_assert(offsetof(MIDIChannelMessage, data2) == 2);
static_assert(sizeof(MIDIChannelMessage) == 4);

static_assert(sizeof(ExtendedTempoEvent) == 8);

static_assert(offsetof(ParameterEvent, value) == 12);
static_assert(sizeof(ParameterEvent) == 16);

static_assert(offsetof(AUPresetEvent, preset) == 8);
static_assert(sizeof(AUPresetEvent) == 16);

static_assert(offsetof(MusicDeviceNoteParams, mControls) == 12);
static_assert(offsetof(ExtendedNoteOnEvent, duration) == 8);
static_assert(offsetof(ExtendedNoteOnEvent, extendedParams) == 12);
static_assert(sizeof(ExtendedNoteOnEvent) == 32);

static_assert(offsetof(MusicTrackLoopInfo, numberOfLoops) == 8);
static_assert(sizeof(MusicTrackLoopInfo) == 16);

static_assert(offsetof(MIDIMetaEvent, metaEventType) == 0);
static_assert(offsetof(MIDIMetaEvent, dataLength) == 4);
static_assert(offsetof(MIDIMetaEvent, data) == 8);
static_assert(sizeof(MIDIMetaEvent) == 12);

static_assert(offsetof(MIDIRawData, length) == 0);
static_assert(offsetof(MIDIRawData, data) == 4);
static_assert(sizeof(MIDIRawData) == 8);

static_assert(offsetof(MusicEventUserData, length) == 0);
static_assert(offsetof(MusicEventUserData, data) == 4);
static_assert(sizeof(MusicEventUserData) == 8);

static_assert(offsetof(MIDIPacket, timeStamp) == 0);
static_assert(offsetof(MIDIPacket, length) == 8);
static_assert(offsetof(MIDIPacket, data) == 10);
