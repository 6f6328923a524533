/*
 * Checks which preset names are allowed, which are refused and why, and how a name is normalized.
 * Tables of names go through expectSides(), which asks preset_name::refusal() about each one and
 * looks for the expected reason in its answer. The first table holds invisible characters that
 * affect what is shown, the second holds the same kinds of character where they have no effect,
 * and the third covers the remaining rules. A change to the rules usually has to keep a row in one
 * table and its counterpart in another both passing.
 */
#include "shared/Presets/PresetName.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One name and the side it belongs on. The reason is only a fragment of the message, so wording
// around it can change freely.
struct NameCase {
    const char* name;
    std::string preset;
    std::string reason;  // in the refusal; empty: allowed
};

// Runs a whole table without stopping at a failure; the trace names the row, which matters because
// many of the names look alike when printed.
void expectSides(const std::vector<NameCase>& cases) {
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto refused = preset_name::refusal(c.preset);
        if (c.reason.empty()) {
            // The streamed part is evaluated only when the expectation fails, that is when a
            // refusal exists, so an empty optional is not dereferenced.
            EXPECT_FALSE(refused.has_value()) << *refused;
            continue;
        }
        // A missing refusal is reported here and the row left, because the search below needs a
        // message to look in.
        if (!refused) {
            ADD_FAILURE() << "allowed";
            continue;
        }
        EXPECT_NE(refused->find(c.reason), std::string::npos) << *refused;
    }
}

} // namespace

// What shapes a visible sequence is part of the name: a selector on the
// character it varies, a joiner between what it joins or after a virama, the
// tags of a subdivision flag.
TEST(PresetName, SequencesThatShapeWhatIsShownAreAllowed) {
    // The flag of Scotland is a black flag followed by the tags g, b, s, c, t and a cancel tag.
    // U+094D, U+0DCA and U+0D4D are viramas, after which a joiner counts even at the end of the
    // name. In the Arabic rows U+0628 joins on both sides and U+0627 only to the letter before it,
    // so a joiner between two U+0627 still shapes the second one.
    expectSides({
        {"rainbow flag", "\U0001F3F3\uFE0F\u200D\U0001F308", ""},
        {"heart on fire", "\u2764\uFE0F\u200D\U0001F525", ""},
        {"transgender flag", "\U0001F3F3\uFE0F\u200D\u26A7\uFE0F", ""},
        {"eye in speech bubble", "\U0001F441\uFE0F\u200D\U0001F5E8\uFE0F", ""},
        {"flag of Scotland",
         "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F", ""},
        {"Devanagari conjunct", "\u0915\u094D\u200D\u0937", ""},
        {"Sinhala conjunct", "\u0DC1\u0DCA\u200D\u0DBB", ""},
        {"Malayalam chillu", "\u0D28\u0D4D\u200D", ""},
        {"a newer emoji", "\U0001FAE8", ""},
        {"keycap", "1\uFE0F\u20E3", ""},
        {"keycap among letters", "Take 1\uFE0F\u20E3", ""},
        {"emoji in a name", "Lead \u2764\uFE0F", ""},
        {"an ideograph's variant", "\u845B\U000E0100", ""},
        {"a Mongolian letter's variant", "\u1820\u180B", ""},
        {"a grapheme joiner keeping marks apart", "a\u034F\u0308", ""},
        {"emoji family joined", "\U0001F468\u200D\U0001F469\u200D\U0001F467", ""},
        {"Persian with a non-joiner", "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645", ""},
        {"Arabic letters kept apart by a joiner's pair", "\u0644\u200D\u0627", ""},
        {"Mongolian letters joined", "\u1820\u200D\u1821", ""},
        {"Bengali ya-phala", "\u09B0\u200D\u09CD\u09AF", ""},
        {"a person of a skin tone at a laptop", "\U0001F469\U0001F3FD\u200D\U0001F4BB", ""},
        {"an accent on a letter", "x\u0301", ""},
        // A joiner shapes a letter that joins on its side: a dual-joining letter
        // takes its initial form before it, its final form after it.
        {"joiner after a dual-joining letter at the end", "\u0628\u200D", ""},
        {"joiner before a dual-joining letter at the start", "\u200D\u0628", ""},
        {"joiner between a right-joining letter and one that joins before it", "\u0627\u200D\u0627", ""},
        {"non-joiner between letters that join each other", "\u0628\u200C\u0627", ""},
    });
}

// What changes nothing visible where it stands is refused naming its code
// point, so no two names look the same.
TEST(PresetName, WhatChangesNothingVisibleIsRefusedByItsCodePoint) {
    // Many rows differ from an allowed one by a single step. U+0628 at the end may carry a joiner
    // but not a non-joiner, and U+0627 before a joiner passes only if the next letter can join
    // backwards, which U+00E9 cannot. For tags the first offending one is named: U+E0067 both
    // without a flag and without a cancel tag, but U+E007F when the cancel tag directly follows
    // the flag. In the doubled selector the first is valid on the heart and the second has nothing
    // to vary.
    expectSides({
        {"emoji selector on a letter", "Lead\uFE0F", "U+FE0F"},
        {"text selector on a letter", "Lead\uFE0E", "U+FE0E"},
        {"grapheme joiner between letters", "Le\u034F" "ad", "U+034F"},
        {"Mongolian selector on a Latin letter", "Lead\u180B", "U+180B"},
        {"ideographic selector on a letter", "Lead\U000E0100", "U+E0100"},
        {"selector on a selector", "\u2764\uFE0F\uFE0F", "U+FE0F"},
        {"joiner between ASCII letters", "Le\u200D" "ad", "U+200D"},
        {"joiner ending an emoji", "\U0001F468\u200D", "U+200D"},
        {"non-joiner after a virama at the end", "\u0915\u094D\u200C", "U+200C"},
        // Letters of scripts that do not join look the same with a joiner between them.
        {"non-joiner between Cyrillic letters", "\u041F\u0440\u0438\u200C\u0432\u0435\u0442", "U+200C"},
        {"joiner between Cyrillic letters", "\u041F\u0440\u0438\u200D\u0432\u0435\u0442", "U+200D"},
        {"joiner between Greek letters", "\u03B1\u200D\u03B2", "U+200D"},
        {"joiner between Latin letters beyond ASCII", "\u00E9\u200D\u00E8", "U+200D"},
        {"joiner between ideographs", "\u6F22\u200D\u5B57", "U+200D"},
        {"non-joiner between Hangul syllables", "\uD55C\u200C\uAE00", "U+200C"},
        {"joiner between Thai letters", "\u0E44\u0E17\u200D\u0E22", "U+200D"},
        {"non-joiner between emoji", "\U0001F468\u200C\U0001F469", "U+200C"},
        // A right-joining letter never joins what follows it.
        {"non-joiner after a right-joining letter", "\u0627\u200C\u0628", "U+200C"},
        {"joiner after a right-joining letter at the end", "\u0627\u200D", "U+200D"},
        {"joiner between a right-joining and a non-joining letter", "\u0627\u200D\u00E9", "U+200D"},
        {"non-joiner after a dual-joining letter at the end", "\u0628\u200C", "U+200C"},
        {"joiner between an emoji and a letter", "\U0001F468\u200D\u0416", "U+200D"},
        {"tags without a flag", "Lead\U000E0067\U000E007F", "U+E0067"},
        {"tags never cancelled", "\U0001F3F4\U000E0067\U000E0062", "U+E0067"},
        {"a cancel tag alone", "\U0001F3F4\U000E007F", "U+E007F"},
        {"trailing blank", "Lead ", "U+0020"},
        {"leading no-break space", "\u00A0Lead", "U+00A0"},
        {"trailing ideographic space", "Lead\u3000", "U+3000"},
    });
}

// Covers verdicts on the name as a whole as well as on single characters. A lone U+FE0F "shows
// nothing", whereas after "Lead" it is refused by its code point. Blanks alone are "blank", but
// blanks mixed with a zero-width space or soft hyphen fall under "shows nothing". Position matters
// too: a no-break space or a dot is fine inside a name, not at its start. The length limit counts
// bytes, with 219 allowed and 220 refused.
TEST(PresetName, NamesOfEachKindKeepTheirSide) {
    expectSides({
        {"empty", "", "is empty"},
        {"no UTF-8", "Le\xC3", "not valid UTF-8"},
        {"blanks", " \t\u00A0\u3000", "is blank"},
        {"invisible among blanks", " \u200B\u00AD\u00A0\u2060 ", "shows nothing"},
        {"a lone selector", "\uFE0F", "shows nothing"},
        {"a lone accent", "\u0301", "shows nothing"},
        {"Hangul fillers", "\u3164\u115F\uFFA0", "shows nothing"},
        {"an override", "invoice\u202E" "fdp.exe", "bidirectional"},
        {"a slash", "a/b", "\"/\""},
        {"a tab inside", "a\tb", "control characters"},
        {"a line separator inside", "Lead\u2028Pad", "U+2028"},
        {"a paragraph separator inside", "Lead\u2029Pad", "U+2029"},
        {"unassigned", "Lead\u2065", "U+2065"},
        {"noncharacter", "Lead\xEF\xBF\xBF", "U+FFFF"},
        {"private use", "Lead\uE000", "U+E000"},
        {"zero-width space", "Lead\u200B", "U+200B"},
        {"soft hyphen", "Le\u00AD" "ad", "U+00AD"},
        {"Hangul filler", "Le\u3164" "ad", "U+3164"},
        {"blank Braille pattern", "Le\u2800" "ad", "U+2800"},
        {"leading dot", ".hidden", "begin with a dot"},
        {"too long", std::string(220, 'x'), "is 220 bytes long"},
        {"longest", std::string(219, 'x'), ""},
        {"plain", "Warm Flange 2", ""},
        {"dots inside", "a..b", ""},
        {"no-break space inside", "Warm\u00A0" "Flange", ""},
        {"Hebrew", "\u05E9\u05DC\u05D5\u05DD", ""},
        {"emoji with its selector", "\u2764\uFE0F", ""},
    });
}

// The letter e followed by U+0301 becomes the single U+00E9, so both spellings of a name compare
// equal.
TEST(PresetName, NormalFormIsComposed) {
    EXPECT_EQ(preset_name::normalized("cafe\u0301"), "caf\u00E9");
    // Nothing in the rainbow flag composes, so its selector and joiner must come back untouched;
    // losing either would change what is shown.
    EXPECT_EQ(preset_name::normalized("\U0001F3F3\uFE0F\u200D\U0001F308"), "\U0001F3F3\uFE0F\u200D\U0001F308");
}
