#pragma once

// What a preset's name must be to make one visible file of its own in its
// folder, the file that is replaced through a temporary file beside it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace preset_name {

// The extension of a preset file.
inline constexpr std::string_view extension = ".aupreset";

// The longest name in bytes: with the extension and what the temporary file's
// name adds, it still fits the 255 bytes of a file name.
std::size_t longest();

// Why the name cannot be a preset's, as one sentence; nothing when it can.
// A name is refused when it is empty or blank (white space of any script, the
// no-break and ideographic spaces included), no UTF-8, holds a "/", a "\" or a
// control character, begins with a dot or is longer than longest().
std::optional<std::string> refusal(std::string_view name);

} // namespace preset_name
