#pragma once

namespace ZUL {

// Bytes with text renderings (hexadecimal in four layouts, a colour code and
// an XML element). Renderings return a class-wide buffer that stays valid
// until the next rendering of any object: not for use from two threads.
class CData {
public:
    CData();
    virtual ~CData();
    CData(const CData&) = delete;
    CData& operator=(const CData&) = delete;

    virtual const char* ClassName();
    virtual int ClassCount();
    virtual int Length();
    virtual bool Empty();
    virtual int DataSize();
    virtual int ObjectSize();
    virtual const char* String();
    virtual const char* Hex2();
    virtual const char* ColorRGB();
    virtual const char* Hex3();
    virtual const char* Hex4();
    virtual const char* Hex5();
    virtual const char* XML(int tabs);

    void Clear();
    // A zero-filled block of n elements of the given size; null when either is 0.
    static void* CAlloc(unsigned long n, unsigned long size);
    // The size of a buffer for n bytes and a terminating zero, in whole words.
    static int Padding(int n);
    static int StrLen(const char* text);

protected:
    // What data points at while the object owns no bytes.
    static char placeholder[];

    bool ownsData() const { return data != nullptr && data != placeholder; }
    // Replaces the shared rendering buffer; returns the new one.
    static char* keepRendering(char* buffer);
    // What the XML of an object without data reads.
    static constexpr char undefinedXML[] = "<CData>\n\tundefined</CData>";
    // Writes `tabs` tab characters at `out`; returns the end.
    static char* writeTabs(char* out, int tabs) {
        for (int i = 0; i < tabs; ++i) *out++ = '\t';
        return out;
    }

    const char* className;
    char* data;
    int len;

    static int count;
    static char* temp;
    static int* wtemp;
    static char* err;

private:
    const char* renderHex(const char* prefix, int width, bool separated, const char* whenEmpty);
};

// Printable names of the 128 seven-bit codes.
class CPrinTable {
public:
    CPrinTable();

    const char** index[128];
    const char* names[128];
};

} // namespace ZUL
