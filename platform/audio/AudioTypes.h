#pragma once

// Render-side value types of the audio-unit model: scalar aliases, status codes,
// buffer lists, time stamps and the render-event records the host hands to a
// render call. Layouts are fixed: render-event lists built by other code are read
// through these records, so sizes and offsets are checked at compile time.

#include <cstddef>
#include <cstdint>
#include <memory>

// --- Scalars ----------------------------------------------------------------

using UInt8 = std::uint8_t;
using UInt16 = std::uint16_t;
using UInt32 = std::uint32_t;
using UInt64 = std::uint64_t;
using SInt8 = std::int8_t;
using SInt16 = std::int16_t;
using SInt32 = std::int32_t;
using SInt64 = std::int64_t;
using Float32 = float;
using Float64 = double;
using OSStatus = std::int32_t;
using OSType = std::uint32_t;
using FourCharCode = std::uint32_t;

using AUValue = float;
using AUParameterAddress = std::uint64_t;
using AUEventSampleTime = std::int64_t;
using AUAudioFrameCount = std::uint32_t;
using AUAudioChannelCount = std::uint32_t;
using AUAudioUnitStatus = OSStatus;
using AUParameterObserverToken = void*;

using AudioUnitParameterID = std::uint32_t;
using AudioUnitParameterValue = float;
using AudioUnitScope = std::uint32_t;
using AudioUnitElement = std::uint32_t;

// A four-character code from its text, most significant byte first: fourCC("aufx").
constexpr FourCharCode fourCC(const char (&text)[5]) noexcept {
    return (FourCharCode(static_cast<unsigned char>(text[0])) << 24) |
           (FourCharCode(static_cast<unsigned char>(text[1])) << 16) |
           (FourCharCode(static_cast<unsigned char>(text[2])) << 8) |
           FourCharCode(static_cast<unsigned char>(text[3]));
}

// --- Status codes -----------------------------------------------------------

inline constexpr OSStatus noErr = 0;
inline constexpr OSStatus kAudio_ParamError = -50;
inline constexpr OSStatus kAudio_MemFullError = -108;
inline constexpr OSStatus kAudioUnitErr_CannotDoInCurrentContext = -10863;
inline constexpr OSStatus kAudioUnitErr_InvalidScope = -10866;
inline constexpr OSStatus kAudioUnitErr_Uninitialized = -10867;
inline constexpr OSStatus kAudioUnitErr_FormatNotSupported = -10868;
inline constexpr OSStatus kAudioUnitErr_TooManyFramesToProcess = -10874;
inline constexpr OSStatus kAudioUnitErr_FailedInitialization = -10875;
inline constexpr OSStatus kAudioUnitErr_NoConnection = -10876;
inline constexpr OSStatus kAudioUnitErr_InvalidElement = -10877;
inline constexpr OSStatus kAudioUnitErr_InvalidParameter = -10878;
inline constexpr OSStatus kAudioUnitErr_InvalidProperty = -10879;
inline constexpr OSStatus kAudioUnitErr_InvalidFilePath = -66742;
inline constexpr OSStatus kAudioUnitErr_InvalidParameterValue = -66743;
inline constexpr OSStatus kAudioComponentErr_InstanceInvalidated = -66749;

// --- Scopes -----------------------------------------------------------------

inline constexpr AudioUnitScope kAudioUnitScope_Global = 0;
inline constexpr AudioUnitScope kAudioUnitScope_Input = 1;
inline constexpr AudioUnitScope kAudioUnitScope_Output = 2;

// --- Render action flags ----------------------------------------------------

using AudioUnitRenderActionFlags = std::uint32_t;
inline constexpr AudioUnitRenderActionFlags kAudioUnitRenderAction_PreRender = 1u << 2;
inline constexpr AudioUnitRenderActionFlags kAudioUnitRenderAction_PostRender = 1u << 3;
inline constexpr AudioUnitRenderActionFlags kAudioUnitRenderAction_OutputIsSilence = 1u << 4;
inline constexpr AudioUnitRenderActionFlags kAudioOfflineUnitRenderAction_Preflight = 1u << 5;
inline constexpr AudioUnitRenderActionFlags kAudioOfflineUnitRenderAction_Render = 1u << 6;
inline constexpr AudioUnitRenderActionFlags kAudioOfflineUnitRenderAction_Complete = 1u << 7;
inline constexpr AudioUnitRenderActionFlags kAudioUnitRenderAction_PostRenderError = 1u << 8;
inline constexpr AudioUnitRenderActionFlags kAudioUnitRenderAction_DoNotCheckRenderArgs = 1u << 9;

// --- Time stamps ------------------------------------------------------------

struct SMPTETime {
    SInt16 mSubframes = 0;
    SInt16 mSubframeDivisor = 0;
    UInt32 mCounter = 0;
    UInt32 mType = 0;
    UInt32 mFlags = 0;
    SInt16 mHours = 0;
    SInt16 mMinutes = 0;
    SInt16 mSeconds = 0;
    SInt16 mFrames = 0;
};

using AudioTimeStampFlags = std::uint32_t;
inline constexpr AudioTimeStampFlags kAudioTimeStampSampleTimeValid = 1u << 0;
inline constexpr AudioTimeStampFlags kAudioTimeStampHostTimeValid = 1u << 1;
inline constexpr AudioTimeStampFlags kAudioTimeStampRateScalarValid = 1u << 2;
inline constexpr AudioTimeStampFlags kAudioTimeStampWordClockTimeValid = 1u << 3;
inline constexpr AudioTimeStampFlags kAudioTimeStampSMPTETimeValid = 1u << 4;

struct AudioTimeStamp {
    Float64 mSampleTime = 0.0;
    UInt64 mHostTime = 0;
    Float64 mRateScalar = 0.0;
    UInt64 mWordClockTime = 0;
    SMPTETime mSMPTETime{};
    AudioTimeStampFlags mFlags = 0;
    UInt32 mReserved = 0;
};

// --- Buffers ----------------------------------------------------------------

struct AudioBuffer {
    UInt32 mNumberChannels;
    UInt32 mDataByteSize;
    void* mData;
};

// Variable-length: mBuffers holds mNumberBuffers entries. Build one for more than
// one buffer with AudioBufferListOwner (or AVAudioPCMBuffer, which also owns samples).
struct AudioBufferList {
    UInt32 mNumberBuffers;
    AudioBuffer mBuffers[1];
};

// Bytes a list with `bufferCount` buffers occupies.
constexpr std::size_t audioBufferListSize(UInt32 bufferCount) noexcept {
    return offsetof(AudioBufferList, mBuffers) +
           sizeof(AudioBuffer) * (bufferCount > 0 ? bufferCount : 1);
}

// Owns the memory of an AudioBufferList with room for a fixed number of buffers
// (not the samples). The buffers start as `channelsPerBuffer` channels, no data,
// size 0. Allocates once, at construction.
class AudioBufferListOwner {
public:
    explicit AudioBufferListOwner(UInt32 bufferCount, UInt32 channelsPerBuffer = 1);

    AudioBufferList* list() noexcept { return list_; }
    const AudioBufferList* list() const noexcept { return list_; }
    AudioBufferList* operator->() noexcept { return list_; }
    UInt32 capacity() const noexcept { return capacity_; }

private:
    std::unique_ptr<std::max_align_t[]> storage_;
    AudioBufferList* list_;
    UInt32 capacity_;
};

// --- Render events ----------------------------------------------------------

enum AURenderEventType : std::uint8_t {
    AURenderEventParameter = 1,
    AURenderEventParameterRamp = 2,
    AURenderEventMIDI = 8,
    AURenderEventMIDISysEx = 9,
    AURenderEventMIDIEventList = 10,
};

// Sample time that asks for delivery at once; events sent through the MIDI output
// block carry it plus their offset into the buffer.
inline constexpr AUEventSampleTime AUEventSampleTimeImmediate = AUEventSampleTime(-4294967296LL);

union AURenderEvent;

struct AURenderEventHeader {
    union AURenderEvent* next;
    AUEventSampleTime eventSampleTime;
    AURenderEventType eventType;
    std::uint8_t reserved;
};

struct AUParameterEvent {
    union AURenderEvent* next;
    AUEventSampleTime eventSampleTime;
    AURenderEventType eventType;
    std::uint8_t reserved[3];
    AUAudioFrameCount rampDurationSampleFrames;
    AUParameterAddress parameterAddress;
    AUValue value;
};

// A MIDI or system-exclusive event. The first three data bytes sit inline; a
// longer message (system exclusive) continues in the memory right after the record.
struct AUMIDIEvent {
    union AURenderEvent* next;
    AUEventSampleTime eventSampleTime;
    AURenderEventType eventType;
    std::uint8_t reserved;
    std::uint16_t length;
    std::uint8_t cable;
    std::uint8_t data[3];
};

union AURenderEvent {
    AURenderEventHeader head;
    AUParameterEvent parameter;
    AUMIDIEvent MIDI;
};

static_assert(sizeof(AUMIDIEvent) == 24, "AUMIDIEvent is 24 bytes");
static_assert(offsetof(AUMIDIEvent, next) == 0);
static_assert(offsetof(AUMIDIEvent, eventSampleTime) == 8);
static_assert(offsetof(AUMIDIEvent, eventType) == 16);
static_assert(offsetof(AUMIDIEvent, reserved) == 17);
static_assert(offsetof(AUMIDIEvent, length) == 18);
static_assert(offsetof(AUMIDIEvent, cable) == 20);
static_assert(offsetof(AUMIDIEvent, data) == 21);
static_assert(offsetof(AURenderEventHeader, eventType) == 16);
static_assert(offsetof(AUParameterEvent, eventType) == 16);
static_assert(offsetof(AUParameterEvent, rampDurationSampleFrames) == 20);
static_assert(offsetof(AUParameterEvent, parameterAddress) == 24);
static_assert(offsetof(AUParameterEvent, value) == 32);
static_assert(sizeof(AUParameterEvent) == 40);
static_assert(sizeof(AURenderEvent) == 40);

// --- Integers of the object model -------------------------------------------

using NSInteger = std::intptr_t;
using NSUInteger = std::uintptr_t;
