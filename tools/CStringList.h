#pragma once

#include "tools/CPointerList.h"

namespace ZUL {

// The pieces a string splits into: zero-terminated byte buffers that the list
// owns from the moment they are appended.
class CStringList {
public:
    CStringList() = default;
    ~CStringList();
    CStringList(const CStringList&) = delete;
    CStringList& operator=(const CStringList&) = delete;

    void Clear();
    // Takes ownership of piece, a buffer from malloc/calloc.
    void Append(char* piece);
    int Count();
    // Piece i, or null outside 0 to Count() - 1.
    const char* At(int i);

private:
    CPointerList pieces;
};

} // namespace ZUL
