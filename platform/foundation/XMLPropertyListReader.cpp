#include "platform/foundation/XMLPropertyListReader.h"

#include "platform/foundation/PropertyListRules.h"
#include "platform/foundation/PropertyListWriting.h"

#include <expat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

namespace platform {

namespace property_list {
namespace {

// What the bytes are when they are no XML in an encoding we read.
bool checkKind(std::string_view text, std::string* error) {
    const auto byte = [&](std::size_t at) { return at < text.size() ? static_cast<unsigned char>(text[at]) : 0x100u; };
    if ((byte(0) == 0xFE && byte(1) == 0xFF) || (byte(0) == 0xFF && byte(1) == 0xFE) || byte(0) == 0 ||
        byte(1) == 0) {
        return fail(error, "The data is not a property list in a supported encoding: it looks like UTF-16 or "
                           "UTF-32; property lists are read as UTF-8 or ISO-8859-1.");
    }
    const auto start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return fail(error, "The data is not a property list: it holds only blanks.");
    const char first = text[start];
    if (first == '{' || first == '[' || first == '(' || first == '"') {
        return fail(error, "The data is not a property list: it looks like JSON or an old-style text list, which "
                           "are not supported.");
    }
    if (first != '<') return fail(error, "The data is not a property list.");
    return true;
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// An integer is decimal (a leading zero makes no octal) or 0x-hexadecimal without
// a sign, within -2^63 ... 2^64 - 1; anything else is refused naming the key.
// Blanks around it are read past, but other readers take "0x" only first.
std::optional<Value> integerValue(std::string_view written, const std::string& key, std::string* error) {
    const std::string_view number = trimmed(written);
    const auto refuse = [&](const std::string& why) {
        refuseNumber(error, key, "integer", number, why);
        return std::optional<Value>();
    };
    if (number.empty()) return refuse("is empty");
    std::size_t index = 0;
    bool negative = false;
    if (number[index] == '+' || number[index] == '-') negative = number[index++] == '-';
    unsigned base = 10;
    if (number.size() > index + 2 && number[index] == '0' && (number[index + 1] == 'x' || number[index + 1] == 'X')) {
        // Other readers take no sign before "0x".
        if (index != 0) return refuse("is hexadecimal with a sign, which is no property-list integer");
        if (number.data() != written.data()) {
            return refuse("is hexadecimal behind a blank, which is no property-list integer");
        }
        base = 16;
        index += 2;
    }
    if (index >= number.size()) return refuse("is not a decimal or 0x-hexadecimal number");
    const auto outside = [&] { return refuse("lies outside the range of a property-list integer, " + integerRange()); };
    std::uint64_t magnitude = 0;
    for (; index < number.size(); ++index) {
        const char c = number[index];
        unsigned digit;
        if (c >= '0' && c <= '9') digit = unsigned(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f') digit = unsigned(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F') digit = unsigned(c - 'A' + 10);
        else return refuse("is not a decimal or 0x-hexadecimal number");
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / base) return outside();
        magnitude = magnitude * base + digit;
    }
    if (!negative) return Value(magnitude);
    if (magnitude > std::uint64_t(1) << 63) return outside();
    return Value(static_cast<std::int64_t>(0 - magnitude));
}

// A real is decimal with an optional exponent, or an infinity or NaN, never empty
// or followed by stray characters.
std::optional<Value> realValue(std::string_view number, const std::string& key, std::string* error) {
    if (number.empty()) {
        refuseNumber(error, key, "real", number, "is empty");
        return std::nullopt;
    }
    // from_chars takes a "-" but no "+".
    const std::string_view digits = number.starts_with('+') ? number.substr(1) : number;
    double value = 0.0;
    const auto [end, code] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars takes a NaN's payload, "nan(123)", which other readers do not.
    if (digits.empty() || (digits.size() < number.size() && digits.starts_with('-')) ||
        end != digits.data() + digits.size() || code == std::errc::invalid_argument ||
        digits.find('(') != std::string_view::npos) {
        refuseNumber(error, key, "real", number, "is not a decimal number");
        return std::nullopt;
    }
    if (code == std::errc::result_out_of_range) {
        refuseNumber(error, key, "real", number, "lies outside the range of a double");
        return std::nullopt;
    }
    return Value(value);
}

// An XML date as other readers take it: four digits of year, "-" and two of
// month, "-" and two of day, optionally "T" and two of hour, ":" and two of
// minute, ":" and two of second, then "Z" (what follows it is not read). Each
// field within its range. Its seconds from 2001-01-01, or nothing.
std::optional<double> xmlDateSeconds(std::string_view text) {
    std::size_t at = 0;
    const auto field = [&](std::size_t digits, char before) -> std::optional<unsigned> {
        if (before != 0 && (at >= text.size() || text[at] != before)) return std::nullopt;
        const std::size_t start = at + (before != 0 ? 1 : 0);
        if (start + digits > text.size()) return std::nullopt;
        unsigned value = 0;
        for (std::size_t index = start; index < start + digits; ++index) {
            if (text[index] < '0' || text[index] > '9') return std::nullopt;
            value = value * 10 + unsigned(text[index] - '0');
        }
        at = start + digits;
        return value;
    };
    const auto year = field(4, 0);
    const auto month = year ? field(2, '-') : std::nullopt;
    const auto day = month ? field(2, '-') : std::nullopt;
    if (!day) return std::nullopt;
    std::optional<unsigned> hour, minute, second;
    if ((hour = field(2, 'T')) && (minute = field(2, ':'))) second = field(2, ':');
    if (at >= text.size() || text[at] != 'Z') return std::nullopt;
    const bool leap = *year % 4 == 0 && (*year % 100 != 0 || *year % 400 == 0);
    static constexpr unsigned monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (*year < 1 || *month < 1 || *month > 12 || *day < 1 ||
        *day > monthDays[*month - 1] + (*month == 2 && leap ? 1 : 0) || hour.value_or(0) > 23 ||
        minute.value_or(0) > 59 || second.value_or(0) > 59) {
        return std::nullopt;
    }
    return double(daysFrom2001(*year, *month, *day)) * 86400.0 +
           double(hour.value_or(0) * 3600 + minute.value_or(0) * 60 + second.value_or(0));
}

// Base64 as other readers take it, and only so: letters, digits, "+" and "/",
// blanks anywhere, "=" filling the last group and nothing after it. Decoded a
// piece at a time as the parser hands the text over, so that data is never
// held as its text too: megabytes of data cost one pass and their bytes.
class Base64Reader {
public:
    // Begins anew, with room for the bytes of `characters` of base64.
    void begin(std::size_t characters) {
        bytes_ = listBuffer(characters / 4 * 3);
        bits_ = 0;
        characters_ = 0;
        padding_ = 0;
        broken_ = false;
    }

    void read(std::string_view text) {
        std::array<std::uint8_t, piece / 4 * 3> bytes;
        while (!text.empty() && !broken_) {
            const std::string_view now = text.substr(0, piece);
            text.remove_prefix(now.size());
            std::uint8_t* end = decode(now, bytes.data());
            bytes_.insert(bytes_.end(), bytes.data(), end);
        }
    }

    // The bytes read, or nothing where the text is no base64. A last group of 2
    // or 3 characters gives 1 or 2 bytes and is filled to 4.
    std::optional<Value::Bytes> finish() {
        const std::size_t rest = characters_ % 4;
        if (broken_ || rest == 1 || (rest == 0 ? padding_ != 0 : padding_ != 4 - rest)) return std::nullopt;
        if (rest == 2) bytes_.push_back(std::uint8_t(bits_ >> 4));
        if (rest == 3) bytes_.insert(bytes_.end(), {std::uint8_t(bits_ >> 10), std::uint8_t(bits_ >> 2)});
        return std::move(bytes_);
    }

private:
    // Characters decoded at a time: with a group begun before them, at most
    // piece / 4 groups end among them.
    static constexpr std::size_t piece = 1024;
    static constexpr std::uint8_t kPadding = 64, kBlank = 65, kOther = 66;
    // Each character's six bits, or what else it is.
    static constexpr std::array<std::uint8_t, 256> kSextets = [] {
        std::array<std::uint8_t, 256> sextets{};
        sextets.fill(kOther);
        constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (std::size_t index = 0; index < alphabet.size(); ++index)
            sextets[static_cast<unsigned char>(alphabet[index])] = std::uint8_t(index);
        sextets['='] = kPadding;
        for (const char blank : {' ', '\t', '\r', '\n'}) sextets[static_cast<unsigned char>(blank)] = kBlank;
        return sextets;
    }();

    // The three bytes of a group's 24 bits.
    static std::uint8_t* putGroup(std::uint8_t* out, std::uint32_t group) {
        out[0] = std::uint8_t(group >> 16);
        out[1] = std::uint8_t(group >> 8);
        out[2] = std::uint8_t(group);
        return out + 3;
    }

    // Decodes `text` into `out`; the end of the bytes it gave.
    std::uint8_t* decode(std::string_view text, std::uint8_t* out) {
        const auto* at = reinterpret_cast<const unsigned char*>(text.data());
        const auto* const end = at + text.size();
        while (at != end) {
            // Whole groups of four letters at once, while none is begun and no "=" seen.
            while (characters_ % 4 == 0 && padding_ == 0 && end - at >= 4) {
                const std::uint32_t a = kSextets[at[0]], b = kSextets[at[1]], c = kSextets[at[2]],
                                    d = kSextets[at[3]];
                if ((a | b | c | d) >= 64) break;
                out = putGroup(out, a << 18 | b << 12 | c << 6 | d);
                characters_ += 4;
                at += 4;
            }
            if (at == end) break;
            const std::uint8_t sextet = kSextets[*at++];
            if (sextet < 64) {
                if (padding_ != 0) {
                    fail();
                    return out;
                }
                bits_ = (bits_ << 6) | sextet;
                if (++characters_ % 4 == 0) {
                    out = putGroup(out, bits_);
                    bits_ = 0;
                }
            } else if (sextet == kPadding) {
                ++padding_;
            } else if (sextet != kBlank) {
                fail();
                return out;
            }
        }
        return out;
    }

    void fail() {
        broken_ = true;
        bytes_ = {};
    }

    Value::Bytes bytes_;
    std::uint32_t bits_ = 0;
    std::size_t characters_ = 0;
    std::size_t padding_ = 0;
    bool broken_ = false;
};

// The UTF-8 character at `at` is cut or malformed.
bool brokenCharacterAt(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    return lead >= 0x80 && !validUTF8(text.substr(at, length));
}

// Reads an XML property list with expat, the one parser that sees the text, and
// holds what it delivers to the rules of a property list. The open containers
// are a stack, so no depth of the file reaches the call stack. Entities declared
// in a document type are never expanded: a reference to one is refused.
class XMLReader {
public:
    explicit XMLReader(std::string_view text) : text_(text) {}

    std::optional<Value> read(std::string* error) {
        const std::string_view text = text_;
        const std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> parser(XML_ParserCreate(nullptr),
                                                                             XML_ParserFree);
        if (!parser) {
            fail(error, "The property list could not be read: no memory for the XML parser.");
            return std::nullopt;
        }
        parser_ = parser.get();
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, guarded<&XMLReader::startElement>, guarded<&XMLReader::endElement>);
        XML_SetCharacterDataHandler(parser_, guarded<&XMLReader::characters>);
        // A default handler turns off the expansion of declared entities: the
        // references to those declared inside reach skippedEntity, to those
        // declared outside the default handler.
        XML_SetDefaultHandler(parser_, guarded<&XMLReader::unexpanded>);
        XML_SetSkippedEntityHandler(parser_, guarded<&XMLReader::skippedEntity>);
        XML_SetAttlistDeclHandler(parser_, guarded<&XMLReader::attributeDeclaration>);
        XML_SetUnknownEncodingHandler(parser_, unknownEncoding, this);
        XML_SetParamEntityParsing(parser_, XML_PARAM_ENTITY_PARSING_NEVER);
        // The parser copies what it is given into a buffer of its own: given in
        // pieces, the text costs it no second copy.
        constexpr std::size_t chunk = std::size_t(1) << 20;
        for (std::size_t at = 0;;) {
            const std::size_t size = std::min(chunk, text.size() - at);
            const bool last = at + size == text.size();
            if (XML_Parse(parser_, text.data() + at, int(size), last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
                if (outOfMemory_ || XML_GetErrorCode(parser_) == XML_ERROR_NO_MEMORY) {
                    outOfMemory(error, "read");
                    return std::nullopt;
                }
                fail(error, failure_.empty() ? malformed() : failure_);
                return std::nullopt;
            }
            if (last) break;
            at += size;
        }
        return std::move(root_);
    }

private:
    enum class Element { Key, String, Integer, Real, Date, Data, True, False };

    static constexpr std::size_t unnamed = std::size_t(-1);
    static inline const std::string noName;
    struct Container {
        bool dictionary;
        // The open dictionary whose waiting key this container is the value of,
        // or its array's: a key is never copied for what lies beneath it.
        std::size_t namedBy;
        Value::Array elements;
        Value::Dictionary entries;
        std::optional<std::string> key;  // read, waiting for its value
        unsigned long keyLine = 0;
    };

    static XMLReader& self(void* data) { return *static_cast<XMLReader*>(data); }

    // The scalar element of this name, or none: told apart by length and first
    // letter, one comparison for each element read.
    static const std::pair<std::string_view, Element>* scalarNamed(std::string_view name) {
        static constexpr std::pair<std::string_view, Element> scalars[] = {
            {"key", Element::Key},   {"string", Element::String}, {"integer", Element::Integer},
            {"real", Element::Real}, {"date", Element::Date},     {"data", Element::Data},
            {"true", Element::True}, {"false", Element::False}};
        std::size_t index = 0;
        switch (name.size()) {
        case 3: index = 0; break;
        case 4: index = name[0] == 'r' ? 3 : name[0] == 't' ? 6 : name[1] == 'a' && name[2] == 't' && name[3] == 'e' ? 4 : 5; break;
        case 5: index = 7; break;
        case 6: index = 1; break;
        case 7: index = 2; break;
        default: return nullptr;
        }
        return scalars[index].first == name ? &scalars[index] : nullptr;
    }

    // A handler as the parser calls it: memory running out inside it stops the
    // parser, for no exception may cross the parser's C frames.
    template <auto handler, class... Arguments>
    static void guarded(void* data, Arguments... arguments) {
        try {
            handler(data, arguments...);
        } catch (const std::bad_alloc&) {
            XMLReader& reader = self(data);
            reader.outOfMemory_ = true;
            XML_StopParser(reader.parser_, XML_FALSE);
        }
    }

    // "line 3, column 7" of what the parser reads now.
    std::string here() const {
        return "line " + std::to_string(XML_GetCurrentLineNumber(parser_)) + ", column " +
               std::to_string(XML_GetCurrentColumnNumber(parser_) + 1);
    }

    // The key a container is the value of, or its array's; empty for the root.
    const std::string& nameOf(const Container& container) const {
        return container.namedBy == unnamed ? noName : *open_[container.namedBy].key;
    }

    // The key of the value being read, or its array's: what a refusal names.
    const std::string& label() const {
        if (open_.empty()) return noName;
        const Container& top = open_.back();
        return top.dictionary && top.key ? *top.key : nameOf(top);
    }

    // Where the next container's name comes from: the open dictionary's key, or
    // what names the open array.
    std::size_t nextNamedBy() const {
        if (open_.empty()) return unnamed;
        return open_.back().dictionary ? open_.size() - 1 : open_.back().namedBy;
    }

    std::string owner() const {
        const std::string& name = label();
        return name.empty() && open_.empty() ? "The property list" : "The entry " + quotedText(name);
    }

    void stop(std::string reason) {
        if (failure_.empty()) failure_ = std::move(reason);
        XML_StopParser(parser_, XML_FALSE);
    }

    bool stopped() const { return outOfMemory_ || !failure_.empty(); }

    // A value may begin here: the list holds one, a dictionary's values follow keys.
    bool mayBegin() {
        if (open_.empty() && root_) {
            stop("The property list holds a second value at " + here() + ", where it holds one.");
            return false;
        }
        if (!open_.empty() && open_.back().dictionary && !open_.back().key) {
            const std::string& name = nameOf(open_.back());
            stop("The property list holds a value that follows no key at " + here() +
                 (name.empty() ? std::string() : ", in the dictionary " + quotedText(name)) + ".");
            return false;
        }
        return true;
    }

    // A value, or what makes one, where it belongs: made in its place in an array.
    template <class Made>
    void place(Made&& made) {
        if (open_.empty()) {
            root_.emplace(std::forward<Made>(made));
            return;
        }
        Container& top = open_.back();
        if (top.dictionary) {
            // The last of equal keys wins, as other readers have it.
            top.entries.insert_or_assign(std::move(*top.key), Value(std::forward<Made>(made)));
            top.key.reset();
        } else {
            top.elements.emplace_back(std::forward<Made>(made));
        }
    }

    // A text as a value: equal short texts share one, as a binary list shares
    // them, so a list repeating a few names costs each name once.
    Value text(std::string&& characters) {
        constexpr std::size_t longestShared = 64, mostShared = 1024;
        if (characters.size() > longestShared) return Value(std::move(characters));
        if (const auto known = texts_.find(characters); known != texts_.end()) return known->second;
        if (texts_.size() == mostShared) return Value(std::move(characters));
        std::string key = characters;
        return texts_.emplace(std::move(key), Value(std::move(characters))).first->second;
    }

    // Counts what is made of the list, as the binary reader counts it (each
    // element one value, each text's bytes): false, the parser stopped with the
    // reason, once it is beyond the bound.
    bool make(std::uint64_t values, std::uint64_t payloadBytes) {
        if (cost_.add(values, payloadBytes)) return true;
        std::string reason;
        cost_.refuse(&reason);
        stop(std::move(reason));
        return false;
    }

    // The parser expands references in attributes whatever handlers are set, so a
    // reference to a declared entity is looked for in the tag as written.
    void refuseDeclaredReferences(std::string_view markup, std::string_view where) {
        for (auto amp = markup.find('&'); amp != std::string_view::npos; amp = markup.find('&', amp + 1)) {
            const auto semicolon = markup.find(';', amp);
            if (semicolon == std::string_view::npos) return;  // no reference: the parser refuses it
            const std::string_view name = markup.substr(amp + 1, semicolon - amp - 1);
            if (name.starts_with('#') || name == "amp" || name == "lt" || name == "gt" || name == "quot" ||
                name == "apos")
                continue;
            return stop(owner() + " holds " + quotedText("&" + std::string(name) + ";") + " in " + std::string(where) +
                        " at " + here() + ": " + std::string(kUndefined) + ".");
        }
    }

    static void startElement(void* data, const XML_Char* name, const XML_Char** attributes) {
        XMLReader& reader = self(data);
        if (reader.stopped()) return;
        // A tag without attributes (a default declared for one among them) holds no reference.
        const XML_Index tagAt = attributes[0] != nullptr ? XML_GetCurrentByteIndex(reader.parser_) : -1;
        const int tagLength = tagAt >= 0 ? XML_GetCurrentByteCount(reader.parser_) : 0;
        if (tagAt >= 0 && tagLength > 0 && std::size_t(tagAt) < reader.text_.size()) {
            reader.refuseDeclaredReferences(reader.text_.substr(std::size_t(tagAt), std::size_t(tagLength)),
                                            "an attribute");
            if (reader.stopped()) return;
        }
        const std::string_view element(name);
        if (!reader.inList_) {
            if (element != "plist") {
                reader.stop("The data is XML but not a property list: its root element is " +
                            quotedText("<" + std::string(element) + ">") + ".");
                return;
            }
            reader.inList_ = true;
            return;
        }
        if (reader.scalar_) {
            reader.stop("The element " + quotedText("<" + std::string(element) + ">") + " at " + reader.here() +
                        " lies inside <" + std::string(reader.scalarName_) + ">, which holds only text.");
            return;
        }
        if (element == "dict" || element == "array") {
            if (!reader.mayBegin()) return;
            if (!mayNestDeeper(reader.open_.size())) {
                std::string reason;
                nestedTooDeep(&reason, reader.label());
                reader.stop(std::move(reason));
                return;
            }
            reader.open_.push_back(Container{element == "dict", reader.nextNamedBy(), {}, {}, {}, 0});
            return;
        }
        const auto* scalar = scalarNamed(element);
        if (scalar == nullptr) {
            reader.stop("The property list holds the element " + quotedText("<" + std::string(element) + ">") + " at " +
                        reader.here() +
                        ", which no property list holds.");
            return;
        }
        if (scalar->second == Element::Key) {
            Container* dictionary = reader.open_.empty() || !reader.open_.back().dictionary ? nullptr
                                                                                              : &reader.open_.back();
            if (dictionary == nullptr) {
                reader.stop("The property list holds a key outside a dictionary at " + reader.here() + ".");
                return;
            }
            if (dictionary->key) {
                reader.stop("The key " + quotedText(*dictionary->key) + " at line " + std::to_string(dictionary->keyLine) +
                            " has no value: another key follows at " + reader.here() + ".");
                return;
            }
            dictionary->keyLine = XML_GetCurrentLineNumber(reader.parser_);
        } else if (!reader.mayBegin()) {
            return;
        }
        reader.scalar_ = scalar->second;
        reader.scalarName_ = scalar->first;
        reader.scalarLine_ = XML_GetCurrentLineNumber(reader.parser_);
        reader.scalarColumn_ = XML_GetCurrentColumnNumber(reader.parser_) + 1;
        reader.characters_.clear();
        if (scalar->second == Element::Data) reader.data_.begin(reader.textAfterTag());
    }

    // How far the text after the start tag the parser is at runs before the next
    // markup: all of the element's text, unless a comment or a section splits it.
    std::size_t textAfterTag() const {
        const XML_Index tagAt = XML_GetCurrentByteIndex(parser_);
        const int tagLength = XML_GetCurrentByteCount(parser_);
        if (tagAt < 0 || tagLength <= 0 || std::size_t(tagAt) + std::size_t(tagLength) > text_.size()) return 0;
        const std::string_view after = text_.substr(std::size_t(tagAt) + std::size_t(tagLength));
        return std::min(after.size(), after.find('<'));
    }

    static void characters(void* data, const XML_Char* text, int length) {
        XMLReader& reader = self(data);
        if (reader.stopped() || !reader.scalar_) return;
        if (*reader.scalar_ == Element::Data) reader.data_.read(std::string_view(text, std::size_t(length)));
        else reader.characters_.append(text, std::size_t(length));
    }

    static void endElement(void* data, const XML_Char* name) {
        XMLReader& reader = self(data);
        if (reader.stopped()) return;
        if (reader.scalar_) {
            const Element scalar = *reader.scalar_;
            reader.scalar_.reset();
            reader.endScalar(scalar);
            return;
        }
        const std::string_view element(name);
        if (element == "plist") {
            if (!reader.root_) reader.stop("The property list holds no value.");
            return;
        }
        Container finished = std::move(reader.open_.back());
        reader.open_.pop_back();
        if (finished.dictionary && finished.key) {
            reader.stop("The key " + quotedText(*finished.key) + " at line " + std::to_string(finished.keyLine) +
                        " has no value.");
            return;
        }
        if (!reader.make(1, 0)) return;
        if (finished.dictionary) reader.place(std::move(finished.entries));
        else reader.place(std::move(finished.elements));
    }

    void endScalar(Element scalar) {
        if (scalar == Element::True || scalar == Element::False) {
            if (make(1, 0)) place(scalar == Element::True);
            return;
        }
        std::string reason;
        std::optional<Value> value;
        std::uint64_t payloadBytes = 0;
        switch (scalar) {
        case Element::Key:
            if (!make(1, characters_.size())) return;
            open_.back().key = std::move(characters_);
            return;
        case Element::String:
            payloadBytes = characters_.size();
            value = text(std::move(characters_));
            break;
        case Element::True:
        case Element::False: break;
        case Element::Integer: value = integerValue(characters_, label(), &reason); break;
        case Element::Real: value = realValue(trimmed(characters_), label(), &reason); break;
        case Element::Date:
            if (const auto seconds = xmlDateSeconds(characters_)) {
                value = Value(Date{*seconds});
            } else {
                reason = owner() + " holds the date " + quotedText(characters_) +
                         ", which is none: a date is written YYYY-MM-DDTHH:MM:SSZ in UTC, each field within its "
                         "range.";
            }
            break;
        case Element::Data:
            if (auto bytes = data_.finish()) {
                payloadBytes = bytes->size();
                value = Value(std::move(*bytes));
            } else {
                reason = owner() + " holds data that is no base64: letters, digits, \"+\" and \"/\" in groups of "
                                   "four, \"=\" filling the last and nothing after it.";
            }
            break;
        }
        if (!value) {
            // Where the element began, before the sentence's end.
            const std::string where = " (line " + std::to_string(scalarLine_) + ", column " +
                                      std::to_string(scalarColumn_) + ")";
            reason.insert(reason.ends_with('.') ? reason.size() - 1 : reason.size(), where);
            return stop(std::move(reason));
        }
        if (make(1, payloadBytes)) place(std::move(*value));
    }

    static void skippedEntity(void* data, const XML_Char* name, int parameter) {
        XMLReader& reader = self(data);
        if (reader.stopped() || parameter != 0) return;
        reader.stop(reader.owner() + " holds " + quotedText("&" + std::string(name) + ";") + ", " +
                    std::string(kUndefined) + " (" +
                    reader.here() + ").");
    }

    static void unexpanded(void* data, const XML_Char* text, int length) {
        XMLReader& reader = self(data);
        if (reader.stopped() || !reader.inList_ || length < 2 || text[0] != '&') return;
        reader.stop(reader.owner() + " holds " + quotedText(std::string_view(text, std::size_t(length))) + ", " +
                    std::string(kUndefined) + " (" + reader.here() + ").");
    }

    // A default given in the document type lands in the attributes of the
    // element it is declared for, expanded: its literal (where the parser stands)
    // is looked at as written.
    static void attributeDeclaration(void* data, const XML_Char*, const XML_Char*, const XML_Char*,
                                     const XML_Char* defaultValue, int) {
        XMLReader& reader = self(data);
        const XML_Index at = XML_GetCurrentByteIndex(reader.parser_);
        if (reader.stopped() || defaultValue == nullptr || at < 0 || std::size_t(at) >= reader.text_.size()) return;
        const std::string_view rest = reader.text_.substr(std::size_t(at));
        const char quote = rest.front();
        const auto end = rest.find(quote, 1);
        if ((quote != '"' && quote != '\'') || end == std::string_view::npos) return;
        reader.refuseDeclaredReferences(rest.substr(0, end), "an attribute's default");
    }

    static int unknownEncoding(void* data, const XML_Char* name, XML_Encoding*) {
        self(data).encoding_ = name;
        return XML_STATUS_ERROR;
    }

    static constexpr std::string_view kUndefined =
        "an entity reference that a property list does not define: only &amp;, &lt;, &gt;, &quot;, &apos; and "
        "character references are read";

    // The refusal of a text the parser does not take, saying where.
    std::string malformed() const {
        const XML_Error code = XML_GetErrorCode(parser_);
        const std::string where = "line " + std::to_string(XML_GetErrorLineNumber(parser_)) + ", column " +
                                  std::to_string(XML_GetErrorColumnNumber(parser_) + 1);
        const auto index = std::size_t(std::max<XML_Index>(0, XML_GetErrorByteIndex(parser_)));
        if (code == XML_ERROR_UNKNOWN_ENCODING && !encoding_.empty()) {
            return "The property list is encoded in " + quotedText(encoding_) +
                   ", which is not supported: it must be UTF-8 or ISO-8859-1.";
        }
        if (index >= text_.size() || code == XML_ERROR_NO_ELEMENTS || code == XML_ERROR_UNCLOSED_TOKEN ||
            code == XML_ERROR_PARTIAL_CHAR || code == XML_ERROR_UNCLOSED_CDATA_SECTION) {
            return "The property list is incomplete: it does not end with </plist> (" + where + ").";
        }
        if (code == XML_ERROR_INVALID_TOKEN && brokenCharacterAt(text_, index)) {
            return "The property list is not valid UTF-8 at " + where + ".";
        }
        // A reference: from its "&" over the characters of a name.
        constexpr std::string_view nameCharacters =
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789#._:-";
        std::size_t begin = index;
        while (begin > 0 && text_[begin] != '&' && nameCharacters.find(text_[begin - 1]) != std::string_view::npos)
            --begin;
        if (begin > 0 && text_[begin] != '&' && text_[begin - 1] == '&') --begin;
        if (text_[begin] == '&') {
            auto end = text_.find_first_not_of(nameCharacters, begin + 1);
            if (end != std::string_view::npos && text_[end] == ';') ++end;
            const std::string reference(text_.substr(begin, std::min(end, text_.size()) - begin));
            const std::string why = code == XML_ERROR_UNDEFINED_ENTITY ? std::string(kUndefined)
                                    : code == XML_ERROR_BAD_CHAR_REF
                                        ? "a reference to a character that XML cannot hold"
                                        : "which is no well-formed reference: a \"&\" is written \"&amp;\"";
            return owner() + " holds " + quotedText(reference) + ", " + why + " (" + where + ").";
        }
        // The markup around the fault, when it is short.
        constexpr std::size_t longest = 80;
        std::string quote;
        const auto open = text_.rfind('<', index);
        const auto close = text_.find('>', index);
        if (open != std::string_view::npos && close != std::string_view::npos && close - open < longest &&
            text_.substr(open + 1, close - open).find('<') == std::string_view::npos &&
            validUTF8(text_.substr(open, close + 1 - open))) {
            quote = " at " + quotedText(text_.substr(open, close + 1 - open));
        }
        const std::string& name = label();
        return "The property list is no well-formed XML at " + where +
               (name.empty() ? std::string() : ", in the entry " + quotedText(name)) + ": " + XML_ErrorString(code) +
               quote + ".";
    }

    XML_Parser parser_ = nullptr;
    bool outOfMemory_ = false;
    std::string_view text_;
    std::string failure_;
    std::string encoding_;
    bool inList_ = false;
    ReadCost cost_;
    std::vector<Container> open_;
    std::unordered_map<std::string, Value> texts_;  // short texts read, each shared by its equals
    std::optional<Element> scalar_;
    std::string_view scalarName_;
    unsigned long scalarLine_ = 0;
    unsigned long scalarColumn_ = 0;
    std::string characters_;  // of the open scalar but data
    Base64Reader data_;        // of open data
    std::optional<Value> root_;
};

} // namespace
} // namespace property_list

std::optional<Value> XMLPropertyListReader::read(std::string_view text, std::string* error) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a UTF-8 byte-order mark
    if (!property_list::checkKind(text, error)) return std::nullopt;
    return property_list::XMLReader(text).read(error);
}

} // namespace platform
