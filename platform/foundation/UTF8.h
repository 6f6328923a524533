#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace platform {

// The code point UTF-8 text begins with and its length in bytes; none when it
// begins with none (empty, or a stray, overlong, surrogate or too large sequence).
std::optional<std::pair<char32_t, std::size_t>> firstCodePoint(std::string_view text);

} // namespace platform
