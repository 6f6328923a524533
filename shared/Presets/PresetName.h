#pragma once

// What a preset's name must be to make one visible file of its own in its
// folder, the file that is replaced through a temporary file beside it.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace preset_name {

// The extension of a preset file.
inline constexpr std::string_view extension = ".aupreset";

// The longest name in bytes: with the extension and what the temporary file's
// name adds, it still fits the 255 bytes of a file name.
std::size_t longest();

// What a code point is to a name, from the newest Unicode tables at hand. Each
// code point has one kind; where it may stand in a name:
//
// | kind           | code points                                    | in a name                                      |
// |----------------|------------------------------------------------|------------------------------------------------|
// | drawn          | letters, digits, punctuation, symbols, emoji   | anywhere                                       |
// | blank          | white space: U+0020, no-break, ideographic ... | inside, never at either end                    |
// | blankControl   | tab, line feed and the other spacing controls, | nowhere; a name of only blanks is "blank"      |
// |                | the line and paragraph separators              |                                                |
// | control        | the other control characters                   | nowhere                                        |
// | pathSeparator  | "/", "\"                                       | nowhere                                        |
// | mark           | combining marks, viramas, the keycap U+20E3    | anywhere: drawn on the character before        |
// | selector       | variation selectors: U+FE0E-FE0F               | right after an emoji                           |
// |                | U+FE00-FE0D                                    | right after an ideograph, a mathematical       |
// |                |                                                | symbol beyond ASCII or a Myanmar, Phags-pa or  |
// |                |                                                | Manichaean character                           |
// |                | U+E0100-E01EF                                  | right after an ideograph                       |
// |                | U+180B-180D, U+180F                            | right after a Mongolian letter                 |
// | graphemeJoiner | U+034F                                         | before a mark, whose order it keeps            |
// | joiner         | U+200C, U+200D                                 | where they shape: after a virama (U+200D also  |
// |                |                                                | at the end and before a virama), U+200D        |
// |                |                                                | between pictographs of an emoji sequence, and  |
// |                |                                                | by ICU's Joining_Type: U+200D after a letter   |
// |                |                                                | that joins what follows (dual, left) or before |
// |                |                                                | one that joins what precedes (dual, right),    |
// |                |                                                | U+200C only between two such letters           |
// | tag            | U+E0020-E007F                                  | after an emoji: tags closed by U+E007F (flags) |
// | bidiControl    | marks, embeddings, overrides, isolates         | nowhere: they make a name show other than it   |
// |                |                                                | reads                                          |
// | filler         | Hangul fillers, the blank Braille pattern, the | nowhere                                        |
// |                | Khmer inherent vowels                          |                                                |
// | invisible      | the other format and ignorable characters      | nowhere                                        |
// | privateUse     | private-use characters                         | nowhere: no font is sure to draw them          |
// | noncharacter   | U+FFFE, U+FFFF, ...                            | nowhere                                        |
// | unassigned     | code points Unicode assigns no character to    | nowhere                                        |
//
// Besides, a name is refused when it is empty, no UTF-8, only blanks, shows
// nothing (only blanks, marks, selectors, joiners, tags, bidirectional
// controls, fillers and invisible characters), begins with a dot or, in its
// normal form, is longer than longest(). So no two names look the same but for
// what cannot be seen, and every name is one file name component.
enum class Kind {
    drawn, blank, blankControl, control, pathSeparator, mark, selector, graphemeJoiner, joiner, tag,
    bidiControl, filler, invisible, privateUse, noncharacter, unassigned,
};

Kind kind(char32_t point);

// The code point UTF-8 text begins with and its bytes; nothing when it begins
// with none (a stray, overlong or surrogate sequence, or one beyond U+10FFFF).
std::optional<std::pair<char32_t, std::size_t>> firstCodePoint(std::string_view text);
// The bytes of the UTF-8 character `text` begins with; 0 when it begins with none.
std::size_t characterLength(std::string_view text);

// Why the name cannot be a preset's, as one sentence; nothing when it can. A
// code point that may not stand where it does is named, the first one found.
std::optional<std::string> refusal(std::string_view name);

// The name in Unicode's composed normal form (NFC), the form a preset's file is
// named in and names are compared in: "café" typed with a combining accent is
// the same preset as with the composed letter.
std::string normalized(std::string_view name);

} // namespace preset_name
