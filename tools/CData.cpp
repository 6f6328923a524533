/*
 * Renders an object's bytes as hexadecimal, as a colour code or as an XML element, and builds a
 * table of texts for the seven-bit codes. The four hexadecimal layouts differ only in the prefix,
 * width and separator they pass to renderHex. A rendering that has bytes to show is written into a
 * fresh zero-filled block, which keepRendering then puts in place of the previous one. Objects
 * without bytes, and failed allocations, get constant texts that leave the shared buffer alone.
 */
#include "tools/CData.h"

#include <cstdlib>
#include <cstring>

namespace ZUL {

namespace {

const char kDigits[] = "0123456789ABCDEF";
const char kOutOfMemory[] = "(out of memory)";

char* writeHexByte(char* out, unsigned char byte) {
    *out++ = kDigits[byte >> 4];
    *out++ = kDigits[byte & 0x0F];
    return out;
}

} // namespace

char CData::placeholder[] = "(null*)";
int CData::count = 0;
char* CData::temp = nullptr;
int* CData::wtemp = nullptr;
char* CData::err = nullptr;

CData::CData() : className("CData"), data(placeholder), len(0) { ++count; }

CData::~CData() {
    Clear();
    // The last object to go takes the shared buffers along, so a rendered text must not be used
    // after that. The null pointers let a later object start afresh.
    if (--count <= 0) {
        std::free(temp);
        std::free(wtemp);
        std::free(err);
        temp = nullptr;
        wtemp = nullptr;
        err = nullptr;
    }
}

void CData::Clear() {
    // The bytes go to std::free, so whatever sets data must allocate with the malloc family. Back
    // at the placeholder, a second Clear frees nothing.
    if (ownsData()) std::free(data);
    data = placeholder;
    len = 0;
}

const char* CData::ClassName() { return className; }
int CData::ClassCount() { return count; }
int CData::Length() { return len; }
bool CData::Empty() { return len == 0; }
int CData::DataSize() { return Padding(len); }
int CData::ObjectSize() { return static_cast<int>(sizeof(CData)); }
const char* CData::String() { return Hex5(); }

void* CData::CAlloc(unsigned long n, unsigned long size) {
    if (n == 0 || size == 0) return nullptr;
    return std::calloc(n, size);
}

// Adds the terminating zero and rounds up to a multiple of 4: 3 gives 4, but 4 gives 8. The sum is
// done in long long so that it cannot overflow near the top of int.
int CData::Padding(int n) {
    if (n <= 0) return 0;
    return static_cast<int>(((static_cast<long long>(n) + 1 + 3) / 4) * 4);
}

int CData::StrLen(const char* text) {
    return text == nullptr ? 0 : static_cast<int>(std::strlen(text));
}

char* CData::keepRendering(char* buffer) {
    std::free(temp);
    temp = buffer;
    return temp;
}

// width is the number of characters per byte, prefix and blank included, and must match what the
// loop writes. With Hex5, the bytes 0A FF need 2 * 5 = 10 characters, padded to 12, and read "0x0A
// 0xFF".
const char* CData::renderHex(const char* prefix, int width, bool separated, const char* whenEmpty) {
    if (len <= 0 || !ownsData()) return whenEmpty;
    const long long size = static_cast<long long>(len) * width;
    // Leaves headroom below the int limit, so that both the cast and Padding's rounding still fit.
    if (size > 0x7FFFFFF0) return kOutOfMemory;
    auto* buffer = static_cast<char*>(CAlloc(static_cast<unsigned long>(Padding(static_cast<int>(size))), 1));
    if (buffer == nullptr) return kOutOfMemory;
    const std::size_t prefixLength = std::strlen(prefix);
    char* out = buffer;
    for (int i = 0; i < len; ++i) {
        std::memcpy(out, prefix, prefixLength);
        out = writeHexByte(out + prefixLength, static_cast<unsigned char>(data[i]));
        if (separated) *out++ = ' ';
    }
    if (separated) *(out - 1) = '\0';  // no blank after the last byte
    return keepRendering(buffer);
}

const char* CData::Hex2() { return renderHex("", 2, false, "00"); }
const char* CData::Hex3() { return renderHex("", 3, true, "00"); }
const char* CData::Hex4() { return renderHex("#", 4, true, "#00"); }
const char* CData::Hex5() { return renderHex("0x", 5, true, "0x00"); }

// Uses the first three bytes at most; a shorter object gives a shorter code, so the single byte 0A
// reads "#0A".
const char* CData::ColorRGB() {
    if (len <= 0 || !ownsData()) return "#000000";
    const int bytes = len < 3 ? len : 3;
    auto* buffer = static_cast<char*>(CAlloc(static_cast<unsigned long>(Padding(1 + 2 * bytes)), 1));
    if (buffer == nullptr) return kOutOfMemory;
    char* out = buffer;
    *out++ = '#';
    for (int i = 0; i < bytes; ++i) out = writeHexByte(out, static_cast<unsigned char>(data[i]));
    return keepRendering(buffer);
}

const char* CData::XML(int tabs) {
    if (len <= 0 || !ownsData()) return undefinedXML;
    if (tabs < 0) tabs = 0;
    const char* hex = Hex5();
    // Compares addresses, not text: renderHex returns this very array when it fails.
    if (hex == kOutOfMemory) return undefinedXML;
    const int hexLength = StrLen(hex);
    // The 35 is the 25 characters of the opening text, the newline after the bytes and the 9 of
    // the closing line. The tabs are written three times, and Padding adds the ending zero.
    auto* buffer = static_cast<char*>(CAlloc(static_cast<unsigned long>(Padding(hexLength + 35 + 3 * tabs)), 1));
    if (buffer == nullptr) return undefinedXML;
    char* out = writeTabs(buffer, tabs);
    out = std::strcpy(out, "<CData encoding='HEX5'>\n\t") + 25;
    out = writeTabs(out, tabs);
    std::memcpy(out, hex, static_cast<std::size_t>(hexLength));
    out += hexLength;
    *out++ = '\n';
    out = writeTabs(out, tabs);
    std::strcpy(out, "</CData>\n");
    // hex lies in the shared buffer, so it had to be copied before this call frees it.
    return keepRendering(buffer);  // releases the Hex5 text
}

CPrinTable::CPrinTable() {
    static const char* const controls[32] = {
        "<NUL>", "<SOH>", "<STX>", "<ETX>", "<EOT>", "<ENQ>", "<ACK>", "<BEL>",
        "<BS>",  "\t",    "\n",    "<VT>",  "<FF>",  "\r",    "<SO>",  "<SI>",
        "<DLE>", "<DC1>", "<DC2>", "<DC3>", "<DC4>", "<NAK>", "<SYN>", "<ETB>",
        "<CAN>", "<EM>",  "<SUB>", "<ESC>", "<FS>",  "<GS>",  "<RS>",  "<US>"};
    // One-character texts for the printable codes, each followed by its zero.
    static const char printable[] =
        " \0!\0\"\0#\0$\0%\0&\0'\0(\0)\0*\0+\0,\0-\0.\0/\0"
        "0\0001\0002\0003\0004\0005\0006\0007\0008\0009\0:\0;\0<\0=\0>\0?\0"
        "@\0A\0B\0C\0D\0E\0F\0G\0H\0I\0J\0K\0L\0M\0N\0O\0"
        "P\0Q\0R\0S\0T\0U\0V\0W\0X\0Y\0Z\0[\0\\\0]\0^\0_\0"
        "`\0a\0b\0c\0d\0e\0f\0g\0h\0i\0j\0k\0l\0m\0n\0o\0"
        "p\0q\0r\0s\0t\0u\0v\0w\0x\0y\0z\0{\0|\0}\0~";
    for (int code = 0; code < 128; ++code) {
        if (code < 32) names[code] = controls[code];
        else if (code == 127) names[code] = "<DEL>";
        else names[code] = printable + 2 * (code - 32);
        // Points into this object's own names, so a later change to an entry there shows through
        // index too.
        index[code] = &names[code];
    }
}

} // namespace ZUL
