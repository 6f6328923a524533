/*
 * Keeps text pieces in a pointer list and frees them with std::free on Clear() or destruction.
 */
#include "tools/CStringList.h"

#include <cstdlib>

namespace ZUL {

CStringList::~CStringList() { Clear(); }

void CStringList::Clear() {
    pieces.Rewind();
    while (void* piece = pieces.Next()) std::free(piece);
    pieces.Clear();
}

void CStringList::Append(char* piece) {
    // A null entry would end the loop in Clear() early.
    if (piece != nullptr) pieces.Add(piece);
}

int CStringList::Count() { return pieces.Count(); }

const char* CStringList::At(int i) {
    if (i < 0 || i >= pieces.Count()) return nullptr;
    return static_cast<const char*>(pieces.At(i));
}

} // namespace ZUL
