/*
 * Packs meta event values into raw payload bytes and reads them back as numbers, records or text.
 * The constructors here delegate to the default one, which sets the type, then hand their values
 * to the setter. Setters go through replaceData, so data and length change together. Getters check
 * the payload with holds before they index it, and they check again on each call because no
 * decoded value is kept.
 */
#include "shared/MIDISequences/tree/MetaEvents.h"

#include "shared/Common/PrintHelpers.h"

#include <initializer_list>
#include <utility>

namespace {

constexpr std::string_view kSequenceNumberError = "Fehler: Das Sequenznummer Event ist nicht initialisiert.";
// Shared by the channel prefix and the port, so the printed line does not tell which of the two
// was short.
constexpr std::string_view kPrefixError = "Fehler: Das Prefix Event ist nicht initialisiert.";
constexpr std::string_view kTempoError = "Fehler: Das Tempo Event ist nicht initialisiert.";
constexpr std::string_view kOffsetError = "Fehler: Das SMTP Event ist nicht initialisiert.";
constexpr std::string_view kSignatureError = "Fehler: Das Signatur Event ist nicht initialisiert.";

// The largest exponent whose power of two fits the 8-bit denominator.
constexpr std::uint8_t kMaxDenominatorExponent = 7;

// Values print as decimal numbers without padding: 1 and 2 with ":" give "1:2". Each number adds
// at least one digit, so an empty `out` means the first value, which gets no separator.
std::string joined(std::initializer_list<std::uint8_t> values, std::string_view separator) {
    std::string out;
    for (const auto value : values) {
        if (!out.empty())
            out += separator;
        out += std::to_string(value);
    }
    return out;
}

} // namespace

void MetaEvent::replaceData(std::vector<std::uint8_t> bytes) {
    data = std::move(bytes);
    // The size must come from `data`, since `bytes` has been moved from by now.
    length = static_cast<std::uint32_t>(data.size());
}

bool MetaEvent::holds(std::size_t needed, std::string_view error) const {
    // A longer payload passes too; the getters ignore the bytes past those they need.
    if (data.size() >= needed)
        return true;
    safeprint(error);
    return false;
}

// Sequence number

MetaSequenceNumberEvent::MetaSequenceNumberEvent(double position, std::uint16_t number) : MetaSequenceNumberEvent() {
    // A delegating constructor can't initialize members in its list, so the position is assigned
    // here.
    this->position = position;
    setSequenceNumber(number);
}

std::uint16_t MetaSequenceNumberEvent::getSequenceNumber() const {
    if (!holds(2, kSequenceNumberError))
        return 0;
    // Bytes 44 and 1 give 44 + 256 * 1 = 300. The largest sum, 255 + 256 * 255 = 65535, still fits
    // 16 bits.
    return static_cast<std::uint16_t>(data[0] + 256 * data[1]);
}

void MetaSequenceNumberEvent::setSequenceNumber(std::uint16_t number) {
    replaceData({static_cast<std::uint8_t>(number & 0xFF), static_cast<std::uint8_t>(number >> 8)});
}

void MetaSequenceNumberEvent::dumpout() const {
    MetaEvent::dumpout();
    // The getter runs before this line is printed, so with a short payload the error line comes
    // first, then number 0.
    safeprint("\t\tnumber: " + std::to_string(getSequenceNumber()) + ".");
}

// Channel prefix and port

MetaChannelPrefixEvent::MetaChannelPrefixEvent(double position, std::uint8_t value) : MetaChannelPrefixEvent() {
    this->position = position;
    setPrefix(value);
}

// A 0 can be a stored value or a short payload; only the printed line tells them apart.
std::uint8_t MetaChannelPrefixEvent::getPrefix() const { return holds(1, kPrefixError) ? data[0] : 0; }

void MetaChannelPrefixEvent::setPrefix(std::uint8_t value) { replaceData({value}); }

MetaMidiPortEvent::MetaMidiPortEvent(double position, std::uint8_t value) : MetaMidiPortEvent() {
    this->position = position;
    setPort(value);
}

std::uint8_t MetaMidiPortEvent::getPort() const { return holds(1, kPrefixError) ? data[0] : 0; }

void MetaMidiPortEvent::setPort(std::uint8_t value) { replaceData({value}); }

// Tempo

MetaSetTempoEvent::MetaSetTempoEvent(double position, std::uint8_t value1, std::uint8_t value2, std::uint8_t value3)
    : MetaSetTempoEvent() {
    this->position = position;
    setTempo(value1, value2, value3);
}

Tempo MetaSetTempoEvent::getTempo() const {
    Tempo tempo;
    if (holds(3, kTempoError)) {
        // The bytes keep their payload order. The file format puts the high byte first, so 7, 161,
        // 32 stands for 7 * 65536 + 161 * 256 + 32 = 500000 microseconds per quarter note.
        tempo.b1 = data[0];
        tempo.b2 = data[1];
        tempo.b3 = data[2];
    }
    return tempo;
}

std::string MetaSetTempoEvent::getTempoV() const {
    return holds(3, kTempoError) ? joined({data[0], data[1], data[2]}, ", ") : std::string();
}

void MetaSetTempoEvent::setTempo(std::uint8_t value1, std::uint8_t value2, std::uint8_t value3) {
    replaceData({value1, value2, value3});
}

// SMPTE offset

MetaSMTPOffsetEvent::MetaSMTPOffsetEvent(double position, std::uint8_t hours, std::uint8_t minutes,
                                         std::uint8_t seconds, std::uint8_t frames, std::uint8_t fract)
    : MetaSMTPOffsetEvent() {
    this->position = position;
    setOffset(hours, minutes, seconds, frames, fract);
}

SMTPOffset MetaSMTPOffsetEvent::getOffset() const {
    SMTPOffset offset;
    if (holds(5, kOffsetError)) {
        offset.hours = data[0];
        offset.minutes = data[1];
        offset.seconds = data[2];
        offset.frames = data[3];
        offset.fract = data[4];
    }
    return offset;
}

std::string MetaSMTPOffsetEvent::getOffsetV() const {
    return holds(5, kOffsetError) ? joined({data[0], data[1], data[2], data[3], data[4]}, ":") : std::string();
}

void MetaSMTPOffsetEvent::setOffset(std::uint8_t hours, std::uint8_t minutes, std::uint8_t seconds,
                                    std::uint8_t frames, std::uint8_t fract) {
    // The payload order is the argument order, which getOffset and getOffsetV index by position.
    // No field is checked for its range.
    replaceData({hours, minutes, seconds, frames, fract});
}

// Time signature

MetaTimeSignatureEvent::MetaTimeSignatureEvent(double position, std::uint8_t numerator, std::uint8_t denumerator,
                                               std::uint8_t _8th, std::uint8_t _32nd)
    : MetaTimeSignatureEvent() {
    this->position = position;
    setSignature(numerator, denumerator, _8th, _32nd);
}

bool MetaTimeSignatureEvent::holdsSignature() const {
    // The size check must come first, because the exponent is read from data[1]. Either failure
    // prints the error once.
    if (!holds(4, kSignatureError))
        return false;
    if (data[1] <= kMaxDenominatorExponent)
        return true;
    safeprint(kSignatureError);
    return false;
}

TimeSignature MetaTimeSignatureEvent::getSignature() const {
    TimeSignature signature;
    if (!holdsSignature())
        return signature;
    signature.numerator = data[0];
    // An exponent of 3 gives 8. Without the check above, 8 would give 256, which the cast cuts to
    // 0.
    signature.denumerator = static_cast<std::uint8_t>(1u << data[1]);
    signature._8th = data[2];
    signature._32nd = data[3];
    return signature;
}

std::string MetaTimeSignatureEvent::getSignatureV() const {
    if (!holdsSignature())
        return {};
    return std::to_string(data[0]) + "/" + std::to_string(1u << data[1]) + ", " + joined({data[2], data[3]}, ", ");
}

void MetaTimeSignatureEvent::setSignature(std::uint8_t numerator, std::uint8_t denumerator, std::uint8_t _8th,
                                          std::uint8_t _32nd) {
    // `denumerator` is stored as the exponent, so 6/8 is set with 6 and 3. The note value from
    // getSignature can't be passed back unchanged: a 4 would read as 16.
    replaceData({numerator, denumerator, _8th, _32nd});
}

// Key signature

MetaKeySignatureEvent::MetaKeySignatureEvent(double position, std::uint8_t sf, std::uint8_t mi)
    : MetaKeySignatureEvent() {
    this->position = position;
    setSignature(sf, mi);
}

KeySignature MetaKeySignatureEvent::getSignature() const {
    KeySignature signature;
    if (holds(2, kSignatureError)) {
        signature.sf = data[0];
        signature.mi = data[1];
    }
    return signature;
}

std::string MetaKeySignatureEvent::getSignatureV() const {
    // Both bytes print unsigned. The file format counts flats as negative, so two flats in major,
    // stored as 254 and 0, give "0, 254".
    return holds(2, kSignatureError) ? joined({data[1], data[0]}, ", ") : std::string();
}

void MetaKeySignatureEvent::setSignature(std::uint8_t sf, std::uint8_t mi) { replaceData({sf, mi}); }
