/*
 * Implements a counted byte string on the data pointer and len that CString uses from CData. Most
 * edits go through setPieces(), which builds the new buffer before it clears the old one, so a
 * failed allocation keeps the text and a source may lie inside the string itself. Number
 * assignment, reassign() and file loading clear first instead. Binary operators put their result
 * in the one static tempstr, or answer the operand itself when there is nothing to do. Search,
 * replace and split share Find(), which works in byte offsets.
 */
#include "tools/CString.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/FileManager.h"
#include "tools/CStringList.h"
#include "tools/Utility.h"

#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

namespace ZUL {

namespace {

// A long long, so that sums and products of lengths are compared with it before they are narrowed
// to int.
constexpr long long kMaxLength = INT_MAX - 8;  // leaves room for Padding()

// Independent of the locale and well defined for negative char values, which std::isspace is not;
// vertical tab and form feed do not count.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD, for what XML cannot hold

// The UTF-8 sequence at text[i]: its length (0 when it is ill-formed: overlong,
// cut, a surrogate or a byte that starts no sequence) and whether XML allows the
// character (not controls other than tab, line feed and return, nor U+FFFE, U+FFFF).
struct Utf8Character {
    int length;
    bool allowed;
};

// Needs i < length. For E2 82 AC the lead byte gives size 3 and code 2, the next byte makes it
// 0x82 and the last 0x20AC, so the answer is {3, true}.
Utf8Character utf8CharacterAt(const unsigned char* text, int i, int length) {
    const unsigned char c = text[i];
    if (c < 0x80) return {1, c >= 0x20 || c == '\t' || c == '\n' || c == '\r'};
    int size = 0;
    std::uint32_t code = 0;
    // C0 and C1 could only begin overlong forms and F5 upwards only codes above 0x10FFFF, so these
    // fall through to the ill-formed case.
    if (c >= 0xC2 && c <= 0xDF) size = 2, code = c & 0x1Fu;
    else if (c >= 0xE0 && c <= 0xEF) size = 3, code = c & 0x0Fu;
    else if (c >= 0xF0 && c <= 0xF4) size = 4, code = c & 0x07u;
    else return {0, false};
    // Must precede the loop, which reads text[i + 1] to text[i + size - 1].
    if (i + size > length) return {0, false};
    for (int k = 1; k < size; ++k) {
        if ((text[i + k] & 0xC0) != 0x80) return {0, false};
        code = (code << 6) | (text[i + k] & 0x3Fu);
    }
    // Indexed by size: E0 80 80 decodes to 0, below the 0x800 that three bytes must reach, and is
    // refused as overlong.
    static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[size] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {0, false};
    return {size, code != 0xFFFE && code != 0xFFFF};
}

// Writes text as an XML element body (or, with out null, only counts): markup and
// the carriage return (which a reader would turn into a line feed) escaped, each
// character XML cannot hold and each byte of an ill-formed sequence as U+FFFD.
// Returns the length.
long long writeEscaped(char* out, const char* text, int length) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    long long size = 0;
    const auto put = [&](const char* piece, std::size_t count) {
        if (out != nullptr) std::memcpy(out + size, piece, count);
        size += static_cast<long long>(count);
    };
    for (int i = 0; i < length;) {
        switch (text[i]) {
        case '&': put("&amp;", 5); ++i; continue;
        case '<': put("&lt;", 4); ++i; continue;
        case '>': put("&gt;", 4); ++i; continue;
        case '\r': put("&#13;", 5); ++i; continue;
        default: break;
        }
        const Utf8Character character = utf8CharacterAt(bytes, i, length);
        if (character.allowed) put(text + i, static_cast<std::size_t>(character.length));
        else put(kReplacement, 3);
        // An ill-formed sequence advances by one byte only, so the bytes after it are examined
        // afresh: E2 82 41 gives two U+FFFD and then A. A well-formed but disallowed character is
        // skipped whole and gives one.
        i += character.length == 0 ? 1 : character.length;
    }
    return size;
}

} // namespace

// Live objects, tempstr included: init() adds one and the destructor takes one off, so init() must
// run once per object. The constant initialiser is in place before any static CString of another
// unit is constructed.
int CString::count = 0;
char CString::nirvana = 0;
CString CString::tempstr;

CString::CString() { init(); }

CString::CString(const char* text) {
    init();
    if (text != nullptr) setText(text, static_cast<long long>(std::strlen(text)));
}

CString::~CString() {
    Clear();
    --count;
}

void CString::init() {
    ++count;
    className = "CString";
}

int CString::ClassCount() { return count; }

// An empty string answers the placeholder, so the strcmp comparisons below see the placeholder's
// text in its stead.
const char* CString::Data() const { return isEmptyText() ? placeholder : data; }
const char* CString::String() { return Data(); }
const char* CString::c_str() { return Data(); }

// Drops the old text before allocating, so a failed allocation leaves the string empty, unlike
// setPieces(). The caller fills in the n bytes.
void CString::reassign(int n) {
    Clear();
    if (n <= 0) return;
    auto* buffer = static_cast<char*>(CAlloc(static_cast<unsigned long>(Padding(n)), 1));
    if (buffer == nullptr) return;
    data = buffer;
    len = n;
}

// Joins "ab" and "cde" by allocating for 5 bytes and copying the second piece to buffer + 2. No
// terminator is stored, so the code counts on CAlloc() giving zeroed memory and Padding() more
// than total bytes.
bool CString::setPieces(const char* first, long long firstLength, const char* second, long long secondLength) {
    const long long total = firstLength + secondLength;
    if (total > kMaxLength) return false;
    if (total == 0) {
        Clear();
        return true;
    }
    auto* buffer = static_cast<char*>(CAlloc(static_cast<unsigned long>(Padding(static_cast<int>(total))), 1));
    if (buffer == nullptr) return false;
    // The length tests keep null pointers away from memcpy: setText() passes a null second piece,
    // and data may be null while the string is empty.
    if (firstLength > 0) std::memcpy(buffer, first, static_cast<std::size_t>(firstLength));
    if (secondLength > 0) std::memcpy(buffer + firstLength, second, static_cast<std::size_t>(secondLength));
    // Only now may the old buffer go, since first or second can point into it.
    Clear();
    data = buffer;
    len = static_cast<int>(total);
    return true;
}

CString& CString::appendFormatted(const char* format, ...) {
    // Ample for the two formats in use: the largest double under %f takes 317 characters, being a
    // sign, 309 digits, the point and 6 decimals.
    char number[512];
    va_list arguments;
    va_start(arguments, format);
    const int written = std::vsnprintf(number, sizeof number, format, arguments);
    va_end(arguments);
    if (written > 0) *this += number;
    return *this;
}

// Assignment, comparison, access

CString& CString::operator=(const CString& other) {
    if (&other == this) return *this;
    if (other.isEmptyText()) Clear();
    else setText(other.data, other.len);
    return *this;
}

CString& CString::operator=(char* text) {
    *this = static_cast<const char*>(text);
    return *this;
}

int CString::operator=(const char* text) {
    // The text may be this string's own (s = s.c_str()): it is copied before the old
    // buffer goes.
    if (text == nullptr) Clear();
    else setText(text, static_cast<long long>(std::strlen(text)));
    return len;
}

CString& CString::operator=(int number) {
    Clear();
    return appendFormatted("%d", number);
}

CString& CString::operator=(double number) {
    Clear();
    // %f writes six decimals, so 2.5 becomes "2.500000".
    return appendFormatted("%f", number);
}

char& CString::operator[](int i) {
    if (i >= 0 && i < len && ownsData()) return data[i];
    // Reset at each miss, so a value written through an earlier out-of-range reference is not read
    // back here.
    nirvana = 0;
    return nirvana;
}

char CString::At(int i) { return (i >= 0 && i < len && ownsData()) ? data[i] : 0; }
char CString::First() { return At(0); }
// On an empty string this asks for At(-1), which answers 0.
char CString::Last() { return At(len - 1); }

// A null text compares unequal to every string.
bool CString::operator==(const char* text) { return text != nullptr && std::strcmp(Data(), text) == 0; }
// Like the operators below, compares up to the first zero byte, so texts that differ only after
// one count as equal.
bool CString::operator==(CString& other) { return std::strcmp(Data(), other.Data()) == 0; }
bool CString::operator!=(CString& other) { return !(*this == other); }
bool CString::operator!=(const char* text) { return !(*this == text); }
bool CString::operator<(CString& other) { return std::strcmp(Data(), other.Data()) < 0; }
bool CString::operator>(CString& other) { return std::strcmp(Data(), other.Data()) > 0; }
bool CString::operator<=(CString& other) { return std::strcmp(Data(), other.Data()) <= 0; }
bool CString::operator>=(CString& other) { return std::strcmp(Data(), other.Data()) >= 0; }

// Changing the text in place

CString& CString::operator+=(CString& other) {
    // s += s works, as both pieces are read before the buffer is released: "ab" becomes "abab".
    if (!other.isEmptyText()) setPieces(Data(), len, other.data, other.len);
    return *this;
}

CString& CString::operator+=(const char* text) {
    if (text != nullptr && *text != '\0') setPieces(data, len, text, static_cast<long long>(std::strlen(text)));
    return *this;
}

CString& CString::operator+=(char c) {
    // Each call allocates and copies the whole text again, so building a long text this way costs
    // quadratic time. A zero byte is stored and counted too.
    setPieces(data, len, &c, 1);
    return *this;
}

CString& CString::operator+=(int number) { return appendFormatted("%d", number); }
CString& CString::operator+=(double number) { return appendFormatted("%f", number); }

CString& CString::operator-=(const char* text) {
    // The result is not searched again: taking "ab" from "aabb" leaves "ab".
    Replace(text, nullptr, 0, true);
    return *this;
}

CString& CString::operator-=(int n) {
    if (n <= 0) return *this;
    if (n < len) setText(data, len - n);
    else Clear();
    return *this;
}

// Answers 1 when the text was replaced, not the number of occurrences, and 0 when it stays as it
// was. A null newText deletes. Replacing "," by "--" in "a,b,c" finds 2 occurrences, so total is 5
// + 2 * (2 - 1) = 7.
int CString::Replace(const char* oldText, const char* newText, int start, bool all) {
    if (isEmptyText() || oldText == nullptr) return 0;
    if (newText != nullptr && std::strcmp(newText, oldText) == 0) return 0;
    int position = Find(oldText, start);
    if (position < 0) return 0;

    const long long oldLength = static_cast<long long>(std::strlen(oldText));
    const long long newLength = newText == nullptr ? 0 : static_cast<long long>(std::strlen(newText));

    // One pass: count the occurrences that will be replaced, then build the text once.
    long long occurrences = 0;
    // The search resumes behind each match, so matches never overlap: "aaa" holds "aa" once. The
    // building loop repeats the same Find() steps and therefore meets the same positions.
    for (int p = position; p >= 0; p = all ? Find(oldText, static_cast<int>(p + oldLength)) : -1) ++occurrences;
    const long long total = len + occurrences * (newLength - oldLength);
    if (total > kMaxLength) return 0;

    char* buffer = nullptr;
    // A total of 0 means everything was removed: no buffer is made, the string ends up empty and
    // the answer is still 1.
    if (total > 0) {
        buffer = static_cast<char*>(CAlloc(static_cast<unsigned long>(Padding(static_cast<int>(total))), 1));
        if (buffer == nullptr) return 0;
        char* out = buffer;
        long long copied = 0;  // bytes of the old text consumed
        for (long long k = 0; k < occurrences; ++k) {
            // Copies the stretch between the previous match and this one; the new text follows in
            // place of the match.
            std::memcpy(out, data + copied, static_cast<std::size_t>(position - copied));
            out += position - copied;
            if (newLength > 0) {
                std::memcpy(out, newText, static_cast<std::size_t>(newLength));
                out += newLength;
            }
            copied = position + oldLength;
            if (k + 1 < occurrences) position = Find(oldText, static_cast<int>(copied));
        }
        std::memcpy(out, data + copied, static_cast<std::size_t>(len - copied));
    }
    // Kept until last because Find() searches the old buffer throughout, and oldText or newText
    // may point into it.
    Clear();
    if (buffer != nullptr) {
        data = buffer;
        len = static_cast<int>(total);
    }
    return 1;
}

CString& CString::Insert(int pos, const char* text) {
    // pos == len is refused, so this cannot append, nor put text into an empty string. Insert(1,
    // "XY") turns "abc" into "aXYbc".
    if (text == nullptr || *text == '\0' || pos < 0 || pos >= len || isEmptyText()) return *this;
    const long long textLength = static_cast<long long>(std::strlen(text));
    const long long total = len + textLength;
    if (total > kMaxLength) return *this;
    auto* buffer = static_cast<char*>(CAlloc(static_cast<unsigned long>(Padding(static_cast<int>(total))), 1));
    if (buffer == nullptr) return *this;
    std::memcpy(buffer, data, static_cast<std::size_t>(pos));
    std::memcpy(buffer + pos, text, static_cast<std::size_t>(textLength));
    std::memcpy(buffer + pos + textLength, data + pos, static_cast<std::size_t>(len - pos));
    Clear();
    data = buffer;
    len = static_cast<int>(total);
    return *this;
}

CString& CString::TrimLeft() {
    if (isEmptyText()) return *this;
    int first = 0;
    while (first < len && isSpace(data[first])) ++first;
    // The source lies in the string's own buffer, which setPieces() allows. For all-blank text
    // first equals len, and a length of 0 clears the string.
    if (first > 0) setText(data + first, len - first);
    return *this;
}

CString& CString::TrimRight() {
    if (isEmptyText()) return *this;
    int end = len;
    while (end > 0 && isSpace(data[end - 1])) --end;
    if (end < len) setText(data, end);
    return *this;
}

CString& CString::Trim() {
    if (!isEmptyText()) {
        TrimLeft();
        TrimRight();
    }
    return *this;
}

CString& CString::Uppercase() {
    // Changes ASCII letters only, in place and without allocating; the bytes of multibyte UTF-8
    // characters are left alone.
    for (int i = 0; i < len && ownsData(); ++i)
        if (data[i] >= 'a' && data[i] <= 'z') data[i] = static_cast<char>(data[i] - 'a' + 'A');
    return *this;
}

CString& CString::Lowercase() {
    for (int i = 0; i < len && ownsData(); ++i)
        if (data[i] >= 'A' && data[i] <= 'Z') data[i] = static_cast<char>(data[i] - 'A' + 'a');
    return *this;
}

CString& CString::Revertcase() {
    for (int i = 0; i < len && ownsData(); ++i) {
        if (data[i] >= 'a' && data[i] <= 'z') data[i] = static_cast<char>(data[i] - 'a' + 'A');
        else if (data[i] >= 'A' && data[i] <= 'Z') data[i] = static_cast<char>(data[i] - 'A' + 'a');
    }
    return *this;
}

CString& CString::Encode() {
    if (isEmptyText()) return *this;
    const char* hex = Hex2();
    // Hex2() reports failure through this text, in which case the string is kept.
    if (std::strcmp(hex, "(out of memory)") != 0) setText(hex, static_cast<long long>(std::strlen(hex)));
    return *this;
}

CString& CString::Decode() { return *this; }

// Binary operators

CString& CString::operator+(CString& other) {
    // Answers this string itself, so a change made through the result changes the operand.
    if (other.isEmptyText()) return *this;
    // In a + b + c the second call runs on tempstr itself, which works because setPieces() copies
    // before clearing.
    tempstr.setPieces(data, isEmptyText() ? 0 : len, other.data, other.len);
    return tempstr;
}

CString& CString::operator+(const char* text) {
    if (text == nullptr) return *this;
    tempstr.setPieces(data, isEmptyText() ? 0 : len, text, static_cast<long long>(std::strlen(text)));
    return tempstr;
}

CString& CString::operator+(int number) {
    tempstr = *this;
    tempstr += number;
    return tempstr;
}

CString& CString::operator+(double number) {
    tempstr = *this;
    tempstr += number;
    return tempstr;
}

CString& CString::operator*(int n) {
    // Factors of 0 and below also answer the string itself, not an empty one.
    if (n <= 1) return *this;
    const long long total = static_cast<long long>(isEmptyText() ? 0 : len) * n;
    if (total > kMaxLength) return tempstr;  // no such buffer can be had: tempstr as it was
    if (total == 0) {
        tempstr.Clear();
        return tempstr;
    }
    auto* buffer = static_cast<char*>(CAlloc(static_cast<unsigned long>(Padding(static_cast<int>(total))), 1));
    if (buffer == nullptr) return tempstr;
    for (int k = 0; k < n; ++k) std::memcpy(buffer + static_cast<long long>(k) * len, data, static_cast<std::size_t>(len));
    // Cleared only after the copies, as this string may be tempstr. "ab" * 3 has total 6, with
    // copies at 0, 2 and 4.
    tempstr.Clear();
    tempstr.data = buffer;
    tempstr.len = static_cast<int>(total);
    return tempstr;
}

CString& CString::operator-(int n) {
    if (n <= 0) return *this;
    if (n < len) tempstr.setText(data, len - n);
    else tempstr.Clear();
    return tempstr;
}

CString& CString::operator-(const char* text) {
    if (text == nullptr) return *this;
    tempstr = *this;
    tempstr.Replace(text, nullptr, 0, true);
    return tempstr;
}

// Search, parts, numbers

int CString::Find(const char* text, int start) {
    // An empty search text matches nowhere, which also spares Replace() and its loops a match of
    // length 0.
    if (isEmptyText() || text == nullptr || *text == '\0') return -1;
    if (start < 0) start = 0;
    if (start >= len) return -1;
    const std::size_t textLength = std::strlen(text);
    if (textLength > static_cast<std::size_t>(len - start)) return -1;
    // The last place where text still fits: offset 3 for "ab" in "abcab". The check above keeps it
    // from falling before data + start.
    const char* end = data + len - textLength;
    for (const char* p = data + start; p <= end; ++p) {
        // Jumps to the next byte equal to the first of text; the + 1 lets end itself be a
        // candidate.
        p = static_cast<const char*>(std::memchr(p, text[0], static_cast<std::size_t>(end - p + 1)));
        if (p == nullptr) return -1;
        if (std::memcmp(p, text, textLength) == 0) return static_cast<int>(p - data);
    }
    return -1;
}

const char* CString::SubStr(int pos, int n) {
    if (isEmptyText() || pos < 0 || pos >= len || n <= 0) return nullptr;
    // Compares with len - pos because pos + n could overflow. SubStr(3, 10) of "hello" gives "lo".
    if (n > len - pos) n = len - pos;
    auto* buffer = static_cast<char*>(CAlloc(static_cast<unsigned long>(Padding(n)), 1));
    if (buffer == nullptr) return nullptr;
    std::memcpy(buffer, data + pos, static_cast<std::size_t>(n));
    return keepRendering(buffer);
}

// Empty pieces are skipped: "a,,b" split at "," gives "a" and "b" and answers 2. Only pos 0
// empties the list first; with any other pos the pieces already there stay and count towards max.
// A max of 0 or less sets no limit, and -1 means unusable arguments or an empty string.
int CString::Split(const char* separator, CStringList* list, int max, int pos) {
    if (separator == nullptr || *separator == '\0' || list == nullptr || isEmptyText()) return -1;
    if (pos == 0) list->Clear();
    if (pos < 0) pos = 0;
    const int separatorLength = static_cast<int>(std::strlen(separator));

    auto appendPiece = [&](int from, int to) {
        const int length = to - from;
        // The extra byte is for the terminator, since the list keeps no lengths.
        auto* piece = static_cast<char*>(CAlloc(static_cast<unsigned long>(Padding(length + 1)), 1));
        if (piece == nullptr) return;
        std::memcpy(piece, data + from, static_cast<std::size_t>(length));
        list->Append(piece);
    };

    while (pos < len) {
        const int found = Find(separator, pos);
        const int end = found < 0 ? len : found;
        if (end > pos) {
            appendPiece(pos, end);
            if (max > 0 && list->Count() >= max) break;
        }
        if (found < 0) break;
        pos = found + separatorLength;
    }
    return list->Count();
}

int CString::Integer() { return isEmptyText() ? 0 : std::atoi(data); }
// Where long has 64 bits, "FFFFFFFF" is read as 4294967295 and narrows to -1.
int CString::HexToInt() { return isEmptyText() ? 0 : static_cast<int>(std::strtol(data, nullptr, 16)); }
float CString::Float() { return isEmptyText() ? 0.0f : static_cast<float>(std::atof(data)); }
double CString::Double() { return isEmptyText() ? 0.0 : std::atof(data); }
// Tests for presence, not meaning: "0" is true as well.
bool CString::ToBool() { return !isEmptyText(); }

const int* CString::Unicode() {
    if (isEmptyText()) return nullptr;
    const int size = Padding(len);
    auto* buffer = static_cast<int*>(CAlloc(static_cast<unsigned long>(size), sizeof(int)));
    if (buffer == nullptr) return nullptr;
    // One int per byte with its sign kept, not per UTF-8 character: byte E9 becomes -23.
    for (int i = 0; i < len; ++i) buffer[i] = static_cast<signed char>(data[i]);
    // Freed only once the new buffer exists; this ends the life of the pointer an earlier call
    // returned.
    std::free(wtemp);
    wtemp = buffer;
    return wtemp;
}

bool CString::IsASCII() {
    for (const char* p = Data(); *p != '\0'; ++p)
        if (static_cast<unsigned char>(*p) & 0x80) return false;
    return true;
}

// Accepts letters, with digits from the second place on: "a1" passes, "1a" and "a_b" do not. An
// empty string passes, as the loop never runs.
bool CString::IsKeyword() {
    for (int i = 0; i < len && ownsData(); ++i) {
        const char c = data[i];
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool digit = c >= '0' && c <= '9';
        if (!letter && !(digit && i > 0)) return false;
    }
    return true;
}

// Console and files

CString& CString::operator>>(int n) {
    if (isEmptyText()) return *this;
    for (int i = 0; i < n; ++i) platform::Console::write(std::string_view(data, static_cast<std::size_t>(len)));
    return *this;
}

int CString::operator<<(const char* path) {
    if (path == nullptr) return 0;
    // The old text goes before the file is read, so a failed load leaves the string empty.
    Clear();
    // Read through the file manager: a FIFO, a folder or an oversized file is refused
    // at once instead of blocking or exhausting memory.
    std::string error;
    const auto bytes = platform::FileManager::defaultManager().readBytes(platform::URL(path), &error);
    if (!bytes) {
        platform::Console::write("\nERROR: File " + platform::Console::quoted(path, '\'') +
                                 " could not be opened for loading. (" + error + ")");
        return 0;
    }
    // An empty file also answers 0, but without an error message.
    if (bytes->empty()) return 0;
    if (bytes->size() > static_cast<std::size_t>(kMaxLength) ||
        !setText(reinterpret_cast<const char*>(bytes->data()), static_cast<long long>(bytes->size())))
        platform::Console::printf("\nERROR: While reading file.");
    return len;
}

CString& CString::operator>>(const char* path) {
    if (path == nullptr) return *this;
    // Nothing is written for an empty string, so an existing file at path keeps its content.
    if (isEmptyText()) {
        platform::Console::printf("\nError: String object is empty.");
        return *this;
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(data);
    std::string error;
    if (!platform::FileManager::defaultManager().writeBytes(
            platform::URL(path), std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(len)), &error))
        platform::Console::write("\nERROR: File " + platform::Console::quoted(path, '\'') +
                                 " could not be opened for saving. (" + error + ")");
    return *this;
}

const char* CString::XML(int tabs) {
    if (isEmptyText()) return undefinedXML;
    if (tabs < 0) tabs = 0;
    const long long body = writeEscaped(nullptr, data, len);
    // 39 is 27 for the opening line with its line feed and tab, 1 for the line feed after the body
    // and 11 for the closing line; tabs are written three times. "a&b" with one tab has body 7 and
    // size 49.
    const long long size = body + 39 + 3LL * tabs;
    if (size > kMaxLength) return undefinedXML;
    auto* buffer = static_cast<char*>(CAlloc(static_cast<unsigned long>(Padding(static_cast<int>(size))), 1));
    if (buffer == nullptr) return undefinedXML;
    char* out = writeTabs(buffer, tabs);
    // 27 steps onto the zero that strcpy wrote, so the next write covers it.
    out = std::strcpy(out, "<CString encoding='UTF8'>\n\t") + 27;
    out = writeTabs(out, tabs);
    out += writeEscaped(out, data, len);
    *out++ = '\n';
    out = writeTabs(out, tabs);
    std::strcpy(out, "</CString>\n");
    return keepRendering(buffer);
}

} // namespace ZUL
