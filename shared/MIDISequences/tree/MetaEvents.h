#pragma once

#include "shared/Common/MIDIConstants.h"
#include "shared/MIDISequences/tree/UserEvent.h"
#include "shared/MIDISequences/vocabulary/MusicalValues.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Meta events of a Standard MIDI File: `type` is the meta type byte, `data` the
// payload. Setters replace the whole payload and leave `length` equal to its
// size. Getters count `data`, not `length`: a payload too short for them prints
// one "Fehler" line and gives a neutral value (0, a fresh record, "").
class MetaEvent : public UserEvent {
public:
    MetaEvent() { statusMask = 0; }

    std::uint8_t type = META_SPECIFIC;

protected:
    MetaEvent(std::uint8_t kind, std::uint32_t fixedLength) : MetaEvent() {
        type = kind;
        length = fixedLength;
    }
    void replaceData(std::vector<std::uint8_t> bytes);
    // True when `data` holds `needed` bytes; otherwise prints `error`.
    bool holds(std::size_t needed, std::string_view error) const;
};

// Sequence number, stored LOW byte first: the section numbers in files written
// by the pattern sequences depend on that order.
class MetaSequenceNumberEvent : public MetaEvent {
public:
    MetaSequenceNumberEvent() : MetaEvent(META_SEQUENCENUMBER, 2) {}
    MetaSequenceNumberEvent(double position, std::uint16_t number);

    std::uint16_t getSequenceNumber() const;
    void setSequenceNumber(std::uint16_t number);

    void dumpout() const override;
};

// The nine text kinds share their code but are unrelated classes: a query for
// one kind never returns another.
template <std::uint8_t Kind>
class MetaTextKind : public MetaEvent {
public:
    MetaTextKind() : MetaEvent(Kind, 0) {}
    MetaTextKind(double position, std::string_view text) : MetaTextKind() {
        this->position = position;
        setText(text);
    }

    std::string getText() const { return toText(); }
    void setText(std::string_view text) { replaceData(std::vector<std::uint8_t>(text.begin(), text.end())); }
};

class MetaTextEvent : public MetaTextKind<META_TEXT> {
public:
    using MetaTextKind::MetaTextKind;
};
class MetaCopyrightEvent : public MetaTextKind<META_COPYRIGHT> {
public:
    using MetaTextKind::MetaTextKind;
};
class MetaTrackNameEvent : public MetaTextKind<META_TRACKNAME> {
public:
    using MetaTextKind::MetaTextKind;
};
class MetaInstrumentNameEvent : public MetaTextKind<META_INSTRUMENTNAME> {
public:
    using MetaTextKind::MetaTextKind;
};
class MetaLyricsEvent : public MetaTextKind<META_LYRICS> {
public:
    using MetaTextKind::MetaTextKind;
};
class MetaMarkerEvent : public MetaTextKind<META_MARKER> {
public:
    using MetaTextKind::MetaTextKind;
};
class MetaCuePointEvent : public MetaTextKind<META_CUEPOINT> {
public:
    using MetaTextKind::MetaTextKind;
};
class MetaProgramNameEvent : public MetaTextKind<META_PROGRAMNAME> {
public:
    using MetaTextKind::MetaTextKind;
};
class MetaDeviceNameEvent : public MetaTextKind<META_DEVICENAME> {
public:
    using MetaTextKind::MetaTextKind;
};

// Sets the payload only: the node's own `channel` is not touched.
class MetaChannelPrefixEvent : public MetaEvent {
public:
    MetaChannelPrefixEvent() : MetaEvent(META_CHANNELPREFIX, 1) {}
    MetaChannelPrefixEvent(double position, std::uint8_t value);

    std::uint8_t getPrefix() const;
    void setPrefix(std::uint8_t value);
};

class MetaMidiPortEvent : public MetaEvent {
public:
    MetaMidiPortEvent() : MetaEvent(META_MIDIPORT, 1) {}
    MetaMidiPortEvent(double position, std::uint8_t value);

    std::uint8_t getPort() const;
    void setPort(std::uint8_t value);
};

class MetaEndOfTrackEvent : public MetaEvent {
public:
    MetaEndOfTrackEvent() : MetaEvent(META_EOT, 0) {}
    explicit MetaEndOfTrackEvent(double position) : MetaEndOfTrackEvent() { this->position = position; }
};

// The three bytes are stored as given; ConvertTempo does the arithmetic.
class MetaSetTempoEvent : public MetaEvent {
public:
    MetaSetTempoEvent() : MetaEvent(META_SETTEMPO, 3) {}
    MetaSetTempoEvent(double position, std::uint8_t value1, std::uint8_t value2, std::uint8_t value3);

    Tempo getTempo() const;
    std::string getTempoV() const;  // "7, 161, 32"
    void setTempo(std::uint8_t value1, std::uint8_t value2, std::uint8_t value3);
};

class MetaSMTPOffsetEvent : public MetaEvent {
public:
    MetaSMTPOffsetEvent() : MetaEvent(META_SMTPOFFSET, 5) {}
    MetaSMTPOffsetEvent(double position, std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds,
                        std::uint8_t frames, std::uint8_t fract);

    SMTPOffset getOffset() const;
    std::string getOffsetV() const;  // "1:2:3:4:5"
    void setOffset(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds, std::uint8_t frames,
                   std::uint8_t fract);
};

// The payload keeps the file form: the denominator as a power-of-two exponent.
// The getters turn it into the note value; an exponent of 8 or more has none
// that fits 8 bits and is reported like a short payload.
class MetaTimeSignatureEvent : public MetaEvent {
public:
    MetaTimeSignatureEvent() : MetaEvent(META_TIMESIGNATURE, 4) {}
    MetaTimeSignatureEvent(double position, std::uint8_t numerator, std::uint8_t denumerator, std::uint8_t _8th,
                           std::uint8_t _32nd);

    TimeSignature getSignature() const;
    std::string getSignatureV() const;  // "6/8, 24, 8"
    void setSignature(std::uint8_t numerator, std::uint8_t denumerator, std::uint8_t _8th, std::uint8_t _32nd);

private:
    bool holdsSignature() const;
};

class MetaKeySignatureEvent : public MetaEvent {
public:
    MetaKeySignatureEvent() : MetaEvent(META_KEYSIGNATURE, 2) {}
    MetaKeySignatureEvent(double position, std::uint8_t sf, std::uint8_t mi);

    KeySignature getSignature() const;
    std::string getSignatureV() const;  // the mode first: "0, 2"
    void setSignature(std::uint8_t sf, std::uint8_t mi);
};

class MetaSequencerSpecificEvent : public MetaEvent {
public:
    MetaSequencerSpecificEvent() : MetaEvent(META_SPECIFIC, 0) {}
    MetaSequencerSpecificEvent(double position, std::uint32_t length, const std::vector<std::uint8_t>& data)
        : MetaSequencerSpecificEvent() {
        this->position = position;
        setData(length, data);
    }
};

// A meta type without a class of its own.
class MetaUnknownEvent : public MetaEvent {
public:
    MetaUnknownEvent() : MetaEvent(META_UNKNOWN, 0) {}
    MetaUnknownEvent(double position, std::uint32_t length, const std::vector<std::uint8_t>& data)
        : MetaUnknownEvent() {
        this->position = position;
        setData(length, data);
    }
};
