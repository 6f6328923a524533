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
// no-break and ideographic spaces included), shows nothing (only such blanks,
// format characters, marks with no letter and fillers), no UTF-8, holds a
// bidirectional control character, a "/", a "\" or a control character,
// holds a character that draws nothing (unassigned, a noncharacter, private
// use, a format character or a filler: no two names may look the same but for
// what cannot be seen), begins or ends with a blank, begins with a dot or, in
// its normal form, is longer than longest().
std::optional<std::string> refusal(std::string_view name);

// The name in Unicode's composed normal form (NFC), the form a preset's file is
// named in and names are compared in: "café" typed with a combining accent is
// the same preset as with the composed letter.
std::string normalized(std::string_view name);

} // namespace preset_name
