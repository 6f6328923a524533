#pragma once

// The utility's tables and ready-made strings. Every unit that includes this
// header gets its own copies, built during its static initialisation.

#include "tools/CData.h"
#include "tools/CString.h"

#include <array>

namespace ZUL {

namespace detail {
constexpr std::array<char, 513> makeHexTable() {
    constexpr char digits[] = "0123456789ABCDEF";
    std::array<char, 513> table{};
    for (int b = 0; b < 256; ++b) {
        table[static_cast<std::size_t>(2 * b)] = digits[b >> 4];
        table[static_cast<std::size_t>(2 * b + 1)] = digits[b & 0x0F];
    }
    return table;
}
} // namespace detail

// For every byte value b its two upper-case hex digits at 2b and 2b + 1.
static constexpr std::array<char, 513> hextable = detail::makeHexTable();

static CPrinTable PrinTable;
static CString invalid("null");
static CString empty(" ");

} // namespace ZUL
