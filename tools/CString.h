#pragma once

#include "tools/CData.h"

namespace ZUL {

class CStringList;

// A byte string. Binary operators answer a class-wide temporary (valid until
// the next binary operator) instead of a new object, and texts come back in
// the shared buffers of CData: one thread only.
class CString : public CData {
public:
    CString();
    explicit CString(const char* text);
    ~CString() override;
    CString(const CString&) = delete;

    int ClassCount() override;
    const char* String() override;
    const char* XML(int tabs) override;

    virtual CString& operator=(const CString& other);
    virtual CString& operator=(char* text);
    virtual int operator=(const char* text);
    virtual CString& operator=(int number);
    virtual CString& operator=(double number);
    virtual char& operator[](int i);
    virtual bool operator==(const char* text);
    virtual bool operator==(CString& other);
    virtual bool operator!=(CString& other);
    virtual bool operator!=(const char* text);
    virtual bool operator<(CString& other);
    virtual bool operator>(CString& other);
    virtual bool operator<=(CString& other);
    virtual bool operator>=(CString& other);
    virtual CString& operator+=(CString& other);
    virtual CString& operator+=(const char* text);
    virtual CString& operator+=(char c);
    virtual CString& operator+=(int number);
    virtual CString& operator+=(double number);
    virtual CString& operator-=(const char* text);
    virtual CString& operator-=(int n);
    virtual CString& operator+(CString& other);
    virtual CString& operator+(const char* text);
    virtual CString& operator+(int number);
    virtual CString& operator+(double number);
    virtual CString& operator*(int n);
    virtual CString& operator-(int n);
    virtual CString& operator-(const char* text);
    // Prints the text n times.
    virtual CString& operator>>(int n);
    // Loads the whole file; answers its length, 0 on failure.
    virtual int operator<<(const char* path);
    // Saves the text, replacing the file atomically.
    virtual CString& operator>>(const char* path);
    virtual char At(int i);
    virtual char First();
    virtual char Last();
    virtual int Find(const char* text, int start);
    virtual int Replace(const char* oldText, const char* newText, int start, bool all);
    virtual CString& Insert(int pos, const char* text);
    virtual const char* SubStr(int pos, int n);
    virtual CString& Trim();
    virtual CString& TrimLeft();
    virtual CString& TrimRight();
    virtual int Split(const char* separator, CStringList* list, int max, int pos);
    virtual CString& Uppercase();
    virtual CString& Lowercase();
    virtual CString& Revertcase();
    virtual int Integer();
    virtual int HexToInt();
    virtual float Float();
    virtual double Double();
    virtual bool ToBool();
    virtual const int* Unicode();
    virtual CString& Decode();
    virtual CString& Encode();
    virtual bool IsASCII();
    virtual bool IsKeyword();
    virtual const char* c_str();

    void init();
    const char* Data() const;
    void reassign(int n);

protected:
    static int count;
    static CString tempstr;
    static char nirvana;

private:
    bool isEmptyText() const { return len == 0 || !ownsData(); }
    // Replaces the text by the given pieces; false (text kept) when no buffer can be had.
    bool setPieces(const char* first, long long firstLength, const char* second, long long secondLength);
    bool setText(const char* text, long long length) { return setPieces(text, length, nullptr, 0); }
    CString& appendFormatted(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

} // namespace ZUL
