/*
 * Compares the effect catalogue's static tables with expectations typed out by hand. tables()
 * gathers one Table per effect, pairing what the metadata classes export with the counts, port
 * numbers and labels expected of them, and the tests walk that list or look a table up by name
 * through table_named(). Long name sequences are written in a compact notation that expand_names()
 * unrolls into one string per parameter index before they are compared. The shared data is built
 * in function-local statics and only read afterwards, so the tests can run singly or in any order.
 */
#include "audio/vesk/src/catalogue_metadata.h"
#include "audio/vesk/src/metadata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace dsp_catalogue_tests {

using namespace effects;
using namespace effects::param_flags;

// One effect as the tests see it: pointers into the metadata's static arrays beside the values
// expected of them. It owns nothing and copies no rows, so comparing a row's choices pointer with
// a list's address stays meaningful. Objects are filled by position, so the field order must match
// the TABLE macro and the two rows spelled out by hand, organ and pulsator.
struct Table {
    const char* name;
    const parameter_properties* props;
    // declared comes from the metadata class's own param_count, while count and port_count are
    // typed in by hand. The loops run to the hand-written numbers, so a parameter added to both
    // the class's count and its array still shows up as a difference.
    int declared, count, port_count;
    // Read up to port_count entries; no test looks for an end marker here, which is why the number
    // travels beside the pointer. The pulsator row in table_named() has null for both ports and
    // info.
    const char* const* ports;
    const plugin_info_record* info;
    const char* label;
};

// The first argument serves twice: #N gives the lookup name and N##_metadata the class, so
// TABLE(reverb, ...) yields "reverb" and reverb_metadata::param_props. It must therefore be the
// class name without its _metadata ending. COUNT, PORTS and LABEL are the expected values and must
// not be taken from the metadata, or the checks would compare it with itself.
#define TABLE(N, COUNT, PORTS, LABEL) \
    Table{#N, N##_metadata::param_props, N##_metadata::param_count, COUNT, PORTS, N##_metadata::port_names, \
          &N##_metadata::plugin_info, LABEL}

const std::vector<Table>& tables()
{
    // Built on the first call and kept until the program ends, so the references that
    // table_named() returns stay valid. The organ row is written without the macro because it
    // names its arrays through plugin_metadata<organ_metadata>. The pulsator is not in this list:
    // table_named() supplies it separately, which keeps it out of the loops over the catalogue and
    // out of the total.
    static const std::vector<Table> all = {
        TABLE(reverb, 20, 4, "Reverb"),
        TABLE(filter, 15, 4, "Filter"),
        TABLE(filterclavier, 16, 4, "Filterclavier"),
        TABLE(envelopefilter, 21, 4, "EnvelopeFilter"),
        TABLE(vintage_delay, 28, 4, "VintageDelay"),
        TABLE(comp_delay, 17, 4, "CompensationDelay"),
        TABLE(reverse_delay, 24, 4, "ReverseDelay"),
        TABLE(monocompressor, 14, 2, "MonoCompressor"),
        TABLE(compressor, 16, 4, "Compressor"),
        TABLE(sidechaincompressor, 26, 4, "SidechainCompressor"),
        TABLE(multibandcompressor, 60, 4, "MultibandCompressor"),
        TABLE(deesser, 17, 4, "Deesser"),
        TABLE(gate, 16, 4, "Gate"),
        TABLE(sidechaingate, 26, 4, "SidechainGate"),
        TABLE(multibandgate, 64, 4, "MultibandGate"),
        TABLE(limiter, 20, 4, "Limiter"),
        TABLE(multibandlimiter, 44, 4, "MultibandLimiter"),
        TABLE(sidechainlimiter, 52, 6, "SidechainLimiter"),
        TABLE(emphasis, 13, 4, "Emphasis"),
        TABLE(equalizer5band, 35, 4, "Equalizer5Band"),
        TABLE(equalizer8band, 47, 4, "Equalizer8Band"),
        TABLE(equalizer12band, 63, 4, "Equalizer12Band"),
        TABLE(equalizer30band, 141, 4, "Equalizer30Band"),
        TABLE(xover2, 17, 6, "XOver2Band"),
        TABLE(xover3, 24, 8, "XOver3Band"),
        TABLE(xover4, 31, 10, "XOver4Band"),
        TABLE(vocoder, 254, 4, "Vocoder"),
        TABLE(saturator, 23, 4, "Saturator"),
        TABLE(exciter, 15, 4, "Exciter"),
        TABLE(bassenhancer, 15, 4, "BassEnhancer"),
        TABLE(stereo, 28, 4, "StereoTools"),
        TABLE(multibandenhancer, 31, 4, "MultibandEnhancer"),
        TABLE(multispread, 18, 4, "MultiSpread"),
        TABLE(haas_enhancer, 24, 4, "HaasEnhancer"),
        TABLE(mono, 19, 3, "MonoInput"),
        TABLE(analyzer, 21, 4, "Analyzer"),
        TABLE(transientdesigner, 26, 4, "TransientDesigner"),
        TABLE(vinyl, 36, 4, "Vinyl"),
        TABLE(tapesimulator, 18, 4, "TapeSimulator"),
        TABLE(crusher, 20, 4, "Crusher"),
        TABLE(psyclipper, 25, 4, "PsyClipper"),
        TABLE(monosynth, 52, 2, "Monosynth"),
        TABLE(fluidsynth, 4, 2, "Fluidsynth"),
        TABLE(wavetable, 33, 2, "Wavetable"),
        TABLE(pitch, 7, 4, "Pitch"),
        TABLE(widgets, 6, 4, "Widgets"),
        Table{"organ", plugin_metadata<organ_metadata>::param_props, organ_metadata::param_count, 125, 2,
              plugin_metadata<organ_metadata>::port_names, &plugin_metadata<organ_metadata>::plugin_info, "Organ"},
    };
    return all;
}

#undef TABLE

// Recognises the terminator that follows a table's last parameter: each number is zero and all
// three pointers are null. The fields are tested one by one because a comparison of raw bytes
// could also read padding, whose content is not defined.
bool all_zero(const parameter_properties& p)
{
    return p.def_value == 0 && p.min == 0 && p.max == 0 && p.step == 0 && p.flags == 0 && !p.choices &&
           !p.short_name && !p.name;
}

TEST(DspCatalogue, CountsTerminatorsPortsAndRecords)
{
    // 46 macro rows plus the organ. ASSERT ends the test at once when the total is wrong, whereas
    // the EXPECT checks further down record a failure and let the loop go on to the next table.
    ASSERT_EQ(tables().size(), 47u);
    for (const Table& t : tables()) {
        // Not fatal, so a wrong declared count still lets the rows be examined up to the expected
        // number.
        EXPECT_EQ(t.declared, t.count) << t.name;
        for (int i = 0; i < t.count; ++i) {
            const parameter_properties& p = t.props[i];
            // Fatal, because the messages of later checks print short_name. It also bounds the
            // loop: if count were larger than the real table, the first row past the parameters
            // would be the terminator, whose null short_name ends the test before anything beyond
            // it is read.
            ASSERT_NE(p.short_name, nullptr) << t.name << " " << i;
            EXPECT_NE(p.name, nullptr);
            // Equality is allowed and does occur: the widgets rows value_lin and value_log have
            // 100 at both ends of their range.
            EXPECT_LE(p.min, p.max) << t.name << " " << p.short_name;
        }
        // A table holds count + 1 rows, and the one at index count is the terminator. For reverb,
        // indices 0 to 19 are parameters and row 20 must be all zero. A parameter added without
        // raising the expected count would sit at this index and fail here.
        EXPECT_TRUE(all_zero(t.props[t.count])) << t.name;
        // Checks presence alone; the wording and order of the port names are compared in
        // EveryTableMatchesItsDocumentation.
        for (int i = 0; i < t.port_count; ++i)
            EXPECT_NE(t.ports[i], nullptr) << t.name;
        EXPECT_STREQ(t.info->label, t.label);
    }
}

// Every choice parameter's list has exactly one name per value of its range.
TEST(DspCatalogue, ChoiceListsCoverTheirRanges)
{
    int choices = 0;
    for (const Table& t : tables()) {
        for (int i = 0; i < t.count; ++i) {
            const parameter_properties& p = t.props[i];
            if (!p.choices)
                continue;
            ++choices;
            // Kind and control are packed into one flags word, so each is extracted before it is
            // compared. The casts give both sides the type std::uint32_t, so the comparison does
            // not mix an enumerator with an integer.
            EXPECT_EQ(kind_of(p.flags), std::uint32_t(kind_enum)) << t.name << " " << p.short_name;
            EXPECT_EQ(control_of(p.flags), std::uint32_t(control_selector));
            // The parameter's value is used directly as the index into its list, so the range has
            // to begin at 0.
            EXPECT_EQ(p.min, 0.f);
            // The bound is inclusive because max is itself a valid index. For the mode of xover3,
            // max is 2, so entries 0, 1 and 2 are read: LR2, LR4 and LR8. The list is only a
            // pointer here; its length is compared with max in
            // EveryValueNameListMatchesItsDocumentationAndItsUsers, where the arrays' sizes are
            // known.
            for (int v = 0; v <= int(p.max); ++v)
                ASSERT_NE(p.choices[v], nullptr) << t.name << " " << p.short_name << " " << v;
        }
    }
    // Keeps the loops from passing emptily: if no row had a choices pointer, nothing above would
    // have been checked and nothing would have failed.
    EXPECT_GT(choices, 60);
    // Row 3 of xover3 is mode, after level, meter_L and meter_R. Its last name sits at index 2,
    // the same number as its max.
    EXPECT_STREQ(xover3_metadata::param_props[3].choices[2], "LR8");
    EXPECT_EQ(xover3_metadata::param_props[3].max, 2.f);
    // The escapes name the characters by code point, so these two expectations do not depend on
    // how the compiler reads the encoding of the source. The documented lists further down contain
    // the same characters written directly.
    EXPECT_STREQ(equalizer30band_metadata::param_props[140].choices[1], "Linked L \u2388 L/R");
    EXPECT_STREQ(analyzer_metadata::param_props[10].choices[8], "Gau\u00df");
    // The nine l rows and nine f rows take indices 0 to 17, which puts w1 at 18. Its list has 36
    // names, so index 35 is the last one.
    EXPECT_STREQ(organ_metadata::param_props[18].choices[35], "P:Chant");  // "w1"
}

TEST(DspCatalogue, SpotIndicesAndTheStandardHead)
{
    // Each index follows from the layout of its table. The vocoder has 27 rows before its bands
    // and 7 rows per band, so volume1 is row 27, q32 is row 27 + 31 * 7 + 6 = 250, and lower,
    // upper and tilt fill 251 to 253.
    struct Spot {
        const parameter_properties* props;
        // In equalizer30band, 14 rows come before the gains, and each of the two numbered blocks
        // takes 31 * 2 = 62 rows, so the second block starts at 14 + 62 = 76. The name gain20
        // found there is block 2 followed by band 0, not a twentieth gain.
        int index;
        const char* short_name;
    } spots[] = {
        {vocoder_metadata::param_props, 26, "analyzer"}, {vocoder_metadata::param_props, 27, "volume1"},
        {vocoder_metadata::param_props, 250, "q32"},      {vocoder_metadata::param_props, 253, "tilt"},
        {equalizer30band_metadata::param_props, 14, "gain10"},
        {equalizer30band_metadata::param_props, 76, "gain20"},
        {equalizer30band_metadata::param_props, 140, "linked"},
        {organ_metadata::param_props, 8, "l9"},           {organ_metadata::param_props, 62, "routing9"},
        {organ_metadata::param_props, 124, "midi"},       {multibandcompressor_metadata::param_props, 15, "threshold0"},
        {multibandgate_metadata::param_props, 63, "notebook"}, {sidechainlimiter_metadata::param_props, 51, "auto_level"},
        {vinyl_metadata::param_props, 35, "active6"},     {reverb_metadata::param_props, 12, "on"},
    };
    for (const Spot& s : spots)
        EXPECT_STREQ(s.props[s.index].short_name, s.short_name) << s.index;

    // Unknown fields: name = short name, default 0, range 0-1, step 0, flags 0.
    const parameter_properties& plain = vocoder_metadata::param_props[253];
    EXPECT_STREQ(plain.name, "tilt");
    EXPECT_EQ(plain.def_value, 0.f);
    EXPECT_EQ(plain.max, 1.f);
    EXPECT_EQ(plain.flags, 0u);

    // The pulsator's first 11 rows serve as the standard head, and four tables that begin with it
    // are compared with them. Defaults stay out of the loop because two of the four differ there.
    // EveryTableMatchesItsDocumentation does the same for each table documented as starting with
    // the head, and includes step and the defaults.
    const parameter_properties* pulsator = plugin_metadata<pulsator_metadata>::param_props;
    for (const parameter_properties* t : {limiter_metadata::param_props, envelopefilter_metadata::param_props,
                                          tapesimulator_metadata::param_props, crusher_metadata::param_props}) {
        for (int i = 0; i < 11; ++i) {
            EXPECT_STREQ(t[i].short_name, pulsator[i].short_name);
            EXPECT_STREQ(t[i].name, pulsator[i].name);
            EXPECT_EQ(t[i].flags, pulsator[i].flags);
            EXPECT_EQ(t[i].min, pulsator[i].min);
            EXPECT_EQ(t[i].max, pulsator[i].max);
        }
    }
    // Row 2 defaults to 1 in the limiter but to 2 in the envelopefilter, and the tapesimulator has
    // its own default at row 1. Whoever edits the shared head has to keep these two exceptions.
    EXPECT_EQ(limiter_metadata::param_props[2].def_value, 1.f);
    EXPECT_EQ(envelopefilter_metadata::param_props[2].def_value, 2.f);
    EXPECT_EQ(tapesimulator_metadata::param_props[1].def_value, 0.5f);
}

TEST(DspCatalogue, FullRows)
{
    struct Row {
        // A reference into the static table, not a copy, so the comparison reads the catalogue's
        // own row. This is why each initialiser below begins with an indexed param_props.
        const parameter_properties& p;
        const char* short_name;
        const char* name;
        float def, min, max, step;
        std::uint32_t flags;
        const char* const* choices;
    } rows[] = {
        {transientdesigner_metadata::param_props[14], "sustain_threshold", "Sustain Threshold", 1.f, 0.0009765625f,
         1.f, 0.f, make(0, 3, 1, 0, 0x10, 0x0E), nullptr},
        {transientdesigner_metadata::param_props[18], "display_threshold", "Threshold", std::ldexp(1.f, -12),
         std::ldexp(1.f, -12), 1.f, 0.f, make(0, 3, 1, 0, 0x10, 0x0E), nullptr},
        {transientdesigner_metadata::param_props[19], "lookahead", "Lookahead", 0.f, 0.f, 100.f, 0.f,
         make(1, 1, 1, 0, 0, 0x0C), nullptr},
        {reverb_metadata::param_props[5], "room_size", "Room size", 2.f, 0.f, 5.f, 0.f, make(3, 0, 4, 0, 0, 0),
         reverb_room_sizes},
        {pitch_metadata::param_props[2], "tune", "Tune", 440.f, 427.f, 453.f, 0.1f, make(0, 0, 1, 0, 0, 3), nullptr},
        {widgets_metadata::param_props[4], "value_lin", "Value Linear", 0.f, 100.f, 100.f, 0.1f,
         make(0, 0, 1, 0, 0, 2), nullptr},
        {fluidsynth_metadata::param_props[0], "master", "Volume", 0.5f, 0.f, 1.f, 100.f, make(0, 3, 1, 0, 0x04, 0),
         nullptr},
    };
    for (const Row& r : rows) {
        EXPECT_STREQ(r.p.short_name, r.short_name);
        EXPECT_STREQ(r.p.name, r.name);
        // Exact float comparison is possible because both sides are the same representable
        // numbers: 0.0009765625 is 2 to the power -10 and ldexp(1.f, -12) is 2 to the power -12,
        // both exact in a float, while 0.1f is the float nearest to 0.1. The default is compared
        // as it stands and not against the range: value_lin has default 0 with a range from 100 to
        // 100.
        EXPECT_EQ(r.p.def_value, r.def) << r.short_name;
        EXPECT_EQ(r.p.min, r.min) << r.short_name;
        EXPECT_EQ(r.p.max, r.max) << r.short_name;
        EXPECT_EQ(r.p.step, r.step) << r.short_name;
        // The whole packed word has to agree, so a stray bit in any part of it fails, not only a
        // different kind or control.
        EXPECT_EQ(r.p.flags, r.flags) << r.short_name;
        // Compares addresses: room_size must point at the array reverb_room_sizes itself, and the
        // rows without a list must have null. That the array holds the expected text is sampled
        // once after the loop.
        EXPECT_EQ(r.p.choices, r.choices) << r.short_name;
    }
    EXPECT_STREQ(reverb_room_sizes[3], "Tunnel-like");
}

TEST(DspCatalogue, OrganAnswers)
{
    const organ_metadata organ;
    // Asking through the interface type checks the answers that a caller gets when it holds no
    // more than a plugin_metadata_iface reference.
    const plugin_metadata_iface& md = organ;
    EXPECT_STREQ(md.get_name(), "organ");
    EXPECT_STREQ(md.get_label(), "Organ");
    EXPECT_EQ(md.get_param_count(), 125);
    // The organ has no audio inputs and two outputs, and the parameter port offset of 2 equals
    // their sum, so the parameter ports are numbered from just after the audio ports.
    EXPECT_EQ(md.get_input_count(), 0);
    EXPECT_EQ(md.get_output_count(), 2);
    EXPECT_EQ(md.get_param_port_offset(), 2);
    EXPECT_TRUE(md.get_midi());
    EXPECT_TRUE(md.requires_midi());
    const plugin_command_info* commands = md.get_commands();
    // Fatal, since the following lines index into the array.
    ASSERT_NE(commands, nullptr);
    EXPECT_STREQ(commands[0].name, "cmd_panic");
    EXPECT_STREQ(commands[0].label, "Panic!");
    EXPECT_STREQ(commands[0].description, "Stop all sounds and reset all controllers");
    // The list carries no count; an entry whose three fields are null ends it. Finding that entry
    // at index 1 shows that cmd_panic is the only command.
    EXPECT_EQ(commands[1].name, nullptr);
    EXPECT_EQ(commands[1].label, nullptr);
    EXPECT_EQ(commands[1].description, nullptr);
    const char* const* ports = md.get_port_names();
    // The pointer pair copies exactly two entries into strings, so the vectors compare text, not
    // addresses. The range must not be longer than the output count checked above.
    EXPECT_EQ(std::vector<std::string>(ports, ports + 2), (std::vector<std::string>{"Out L", "Out R"}));
    EXPECT_STREQ(md.get_plugin_info().name, "Vesk Organ");
    // Index 9 is the first row after l1 to l9, so a shift by one in the organ's table shows up
    // here as l9 or f2.
    EXPECT_STREQ(md.get_param_props(9)->short_name, "f1");
    // One past the last parameter is a valid argument and gives the terminator row, the same one
    // that the first test reads straight from the array.
    EXPECT_TRUE(all_zero(*md.get_param_props(125)));
    // is_empty holds only for a class without non-static data members, virtual functions or
    // virtual bases, so organ_enums may hold enumerations and other static content but no state of
    // its own.
    EXPECT_TRUE((std::is_empty_v<organ_enums>));
}

// The catalogue against its documentation, row by row: each table's short names in
// index order, written as documented ("head" for the standard head, 'a0' to 'a2' for
// a numbered run, [0..3: 'x', 'y'] for names repeated with each number appended),
// its ports, every value-name list with the parameters that use it, and the rows
// given in full.
std::vector<std::string> standard_head()
{
    // The names are read from the pulsator's first 11 rows at run time, not written out. A table
    // documented with "head" is therefore required to agree with the pulsator, and a renamed row
    // in the shared head changes both sides together.
    std::vector<std::string> head;
    for (int i = 0; i < 11; ++i)
        head.emplace_back(plugin_metadata<pulsator_metadata>::param_props[i].short_name);
    return head;
}

// Expects at to stand on an opening quote and leaves it just past the closing one. For the text
// 'res', 'mode' with at 0, the closing quote is at 4, the name is the three characters from 1, and
// at becomes 5, on the comma. There is no escape for a quote inside a name, and the closing quote
// must exist: otherwise find returns npos and end + 1 wraps round to 0.
std::string quoted_name(const std::string& text, std::size_t& at)
{
    const std::size_t end = text.find('\'', at + 1);
    std::string name = text.substr(at + 1, end - at - 1);
    at = end + 1;
    return name;
}

// Takes any run of commas and spaces, including none, and stops at the end of the text, so callers
// can use it before the first item and after the last one alike.
void skip_separators(const std::string& text, std::size_t& at)
{
    while (at < text.size() && (text[at] == ',' || text[at] == ' '))
        ++at;
}

// Recursive parser for the name notation. It reads items from at until the end of the text or a
// ']', which it leaves for the caller to step over, and adds suffix to each name it produces. A
// nested range passes on the outer number first: in [1..2: [0..30: 'gain', 'gain_scale']] the
// inner calls receive "10", "11" and so on up to "230", giving gain10, gain_scale10, gain11 and
// finally gain_scale230.
std::vector<std::string> expand_names(const std::string& text, std::size_t& at, const std::string& suffix)
{
    std::vector<std::string> names;
    // Separators are skipped both before the first item and after each one, so the condition
    // always looks at the start of an item, at a ']' or at the end. The size test has to come
    // first, as a list may end right after its last item.
    for (skip_separators(text, at); at < text.size() && text[at] != ']'; skip_separators(text, at)) {
        // The word stands without quotes, so it cannot be confused with a parameter name, which
        // starts with a quote.
        if (text.compare(at, 4, "head") == 0) {
            at += 4;
            for (const std::string& name : standard_head())
                names.push_back(name + suffix);
        } else if (text[at] == '[') {
            // The nearest ".." and ":" after the bracket belong to this range, since its numbers
            // come before its contents. In "[0..3:" with at 0, dots is 2 and colon is 5, so first
            // is read from the one character at 1 and last from the one character at 4.
            const std::size_t dots = text.find("..", at), colon = text.find(':', at);
            const int first = std::stoi(text.substr(at + 1, dots - at - 1));
            const int last = std::stoi(text.substr(dots + 2, colon - dots - 2));
            // Declared outside the loop because its final value tells where the body ended. The
            // range needs at least one number: with first greater than last the loop would not
            // run, and at would be set to a place inside the body.
            std::size_t inner = colon + 1;
            for (int k = first; k <= last; ++k) {
                // The body is parsed afresh for each number, so the cursor goes back to just after
                // the colon. Each pass stops on the same ']', and without the reset the second
                // pass would find nothing to read.
                inner = colon + 1;
                // Names come out grouped by number, not by name: [0..1: 'x', 'y'] gives x0, y0,
                // x1, y1. That matches tables which store a band's rows together; runs such as
                // 'att0' to 'att3' describe the other layout.
                for (std::string& name : expand_names(text, inner, suffix + std::to_string(k)))
                    names.push_back(std::move(name));
            }
            at = inner + 1;  // past the ']'
        } else {
            const std::string name = quoted_name(text, at);
            // Needs exactly one space on each side of the word. After the last name of a text at
            // equals the size, which compare accepts, finding an empty remainder and so no match.
            if (text.compare(at, 4, " to ") == 0) {
                at += 4;
                const std::string to = quoted_name(text, at);
                // Position of the first character of the trailing digits. Digits earlier in the
                // name stay in the stem: 'f1_env1' gives 6, hence the stem f1_env and the number
                // 1.
                const std::size_t digits = name.find_last_not_of("0123456789") + 1;
                const std::string stem = name.substr(0, digits);
                // Both ends are included, so 'freq0' to 'freq2' yields three names. The second
                // name is cut at the offset found in the first, so the two must share their stem,
                // and the first must end in a digit or stoi throws.
                for (int k = std::stoi(name.substr(digits)); k <= std::stoi(to.substr(digits)); ++k)
                    names.push_back(stem + std::to_string(k) + suffix);
            } else {
                names.push_back(name + suffix);
            }
        }
    }
    return names;
}

// Entry point for a complete text. It starts at the first character, and since a ']' is consumed
// by the range that opened it, a well-formed text is read through to its end.
std::vector<std::string> expand_names(const std::string& text)
{
    std::size_t at = 0;
    return expand_names(text, at, "");
}

// Finds a table by its short name, comparing text and not pointers. Its callers use the result
// straight away, so it returns a reference even when the name is unknown.
const Table& table_named(const std::string& name)
{
    for (const Table& t : tables())
        if (name == t.name)
            return t;
    // Stands outside tables() so that the value-name test can look up the pulsator's timing row.
    // Its expected count is the class's own param_count, and ports and info are null, so nothing
    // but its parameter rows may be read through this object.
    static const Table pulsator{"pulsator", plugin_metadata<pulsator_metadata>::param_props, pulsator_metadata::param_count,
                                pulsator_metadata::param_count, 4, nullptr, nullptr, "Pulsator"};
    if (name == "pulsator")
        return pulsator;
    // ADD_FAILURE records the error and carries on. The ASSERT macros cannot be used here because
    // they return without a value. The first table is returned merely as a valid object, and later
    // mismatches reported against it follow from the unknown name.
    ADD_FAILURE() << "no table " << name;
    return tables().front();
}

// Gives the expected port names from the table name alone. The special layouts are tested first,
// and a name that matches none of them falls through to plain stereo in and out.
std::vector<std::string> documented_ports(const std::string& table)
{
    if (table == "monocompressor")
        return {"In", "Out"};
    if (table == "mono")
        return {"In", "Out L", "Out R"};
    if (table == "sidechainlimiter")
        return {"In L", "In R", "Side L", "Side R", "Out L", "Out R"};
    // rfind with position 0 can only match at the very start, which makes it a prefix test that
    // does not search the rest of the name.
    if (table.rfind("xover", 0) == 0) {
        std::vector<std::string> ports = {"In L", "In R"};
        // The last character of the name is the number of bands. For xover3, '3' - '0' is 3, so
        // two inputs are followed by three pairs from "Out 1 L" to "Out 3 R", 8 ports in all. This
        // works for a single digit only.
        for (int band = 1; band <= table.back() - '0'; ++band)
            for (const char* side : {" L", " R"})
                ports.push_back("Out " + std::to_string(band) + side);
        return ports;
    }
    // These four instruments have no audio input, so the list holds just the outputs.
    if (table == "monosynth" || table == "organ" || table == "fluidsynth" || table == "wavetable")
        return {"Out L", "Out R"};
    return {"In L", "In R", "Out L", "Out R"};
}

// Gives the same text that TABLE stores as the name, so the two lists can be joined by
// table_named() whatever order they are in.
#define TABLE_NAMES(N) #N

TEST(DspCatalogue, EveryTableMatchesItsDocumentation)
{
    // A second hand-written source beside tables(), with the full order of the parameter names.
    // The multiband compressor shows how a text adds up: 11 head rows, 3 frequencies, 1 mode, 4
    // bands of 11 names and 1 notebook make 60.
    const struct {
        const char* table;
        int count;
        const char* names;
    } documented[] = {
        {TABLE_NAMES(reverb), 20,
         "'meter_inL', 'meter_inR', 'clip_outL', 'decay_time', 'hf_damp', 'room_size', 'diffusion', 'amount', 'dry', 'predelay', 'bass_cut', 'treble_cut', 'on', 'level_in', 'level_out', 'meter_outL', 'meter_outR', 'clip_inL', 'clip_inR', 'clip_outR'"},
        {TABLE_NAMES(filter), 15,
         "'freq', 'res', 'mode', 'inertia', 'bypass', 'level_in', 'level_out', 'meter_inL', 'meter_inR', 'meter_outL', 'meter_outR', 'clip_inL', 'clip_inR', 'clip_outL', 'clip_outR'"},
        {TABLE_NAMES(filterclavier), 16,
         "'transpose', 'detune', 'maxres', 'mode', 'inertia', 'bypass', 'level_in', 'level_out', 'meter_inL', 'meter_inR', 'meter_outL', 'meter_outR', 'clip_inL', 'clip_inR', 'clip_outL', 'clip_outR'"},
        {TABLE_NAMES(envelopefilter), 21,
         "head, 'mix', 'res', 'mode', 'attack', 'release', 'upper', 'lower', 'gain', 'sidechain_enable', 'response'"},
        {TABLE_NAMES(vintage_delay), 28,
         "'on', 'level_in', 'level_out', 'meter_inL', 'meter_inR', 'meter_outL', 'meter_outR', 'clip_inL', 'clip_inR', 'clip_outL', 'clip_outR', 'subdiv', 'time_l', 'time_r', 'feedback', 'amount', 'mix_mode', 'medium', 'dry', 'width', 'fragmentation', 'pbeats', 'pfrag', 'timing', 'bpm', 'ms', 'hz', 'bpm_host'"},
        {TABLE_NAMES(comp_delay), 17,
         "'distance_mm', 'distance_cm', 'distance_m', 'dry', 'wet', 'temp', 'bypass', 'level_in', 'level_out', 'meter_inL', 'meter_inR', 'meter_outL', 'meter_outR', 'clip_inL', 'clip_inR', 'clip_outL', 'clip_outR'"},
        {TABLE_NAMES(reverse_delay), 24,
         "'bpm', 'bpm_host', 'subdiv', 'time_l', 'time_r', 'feedback', 'amount', 'width', 'sync', 'sync_led_l', 'sync_led_r', 'reset', 'window', 'bypass', 'level_in', 'level_out', 'meter_inL', 'meter_inR', 'meter_outL', 'meter_outR', 'clip_inL', 'clip_inR', 'clip_outL', 'clip_outR'"},
        {TABLE_NAMES(monocompressor), 14,
         "'bypass', 'level_in', 'meter_in', 'meter_out', 'clip_in', 'clip_out', 'threshold', 'ratio', 'attack', 'release', 'makeup', 'knee', 'compression', 'mix'"},
        {TABLE_NAMES(compressor), 16,
         "'bypass', 'level_in', 'meter_in', 'meter_out', 'clip_in', 'clip_out', 'threshold', 'ratio', 'attack', 'release', 'makeup', 'knee', 'detection', 'stereo_link', 'compression', 'mix'"},
        {TABLE_NAMES(sidechaincompressor), 26,
         "'bypass', 'level_in', 'meter_in', 'meter_out', 'clip_in', 'clip_out', 'threshold', 'ratio', 'attack', 'release', 'makeup', 'knee', 'detection', 'stereo_link', 'compression', 'sc_mode', 'f1_freq', 'f2_freq', 'f1_level', 'f2_level', 'sc_listen', 'f1_active', 'f2_active', 'sc_route', 'sc_level', 'mix'"},
        {TABLE_NAMES(multibandcompressor), 60,
         "head, 'freq0' to 'freq2', 'mode', [0..3: 'threshold', 'ratio', 'attack', 'release', 'makeup', 'knee', 'detection', 'compression', 'output', 'bypass', 'solo'], 'notebook'"},
        {TABLE_NAMES(deesser), 17,
         "'bypass', 'detected', 'compression', 'detected_led', 'clip_out', 'detection', 'mode', 'threshold', 'ratio', 'laxity', 'makeup', 'f1_freq', 'f2_freq', 'f1_level', 'f2_level', 'f2_q', 'sc_listen'"},
        {TABLE_NAMES(gate), 16,
         "'bypass', 'level_in', 'meter_in', 'meter_out', 'clip_in', 'clip_out', 'range', 'threshold', 'ratio', 'attack', 'release', 'makeup', 'knee', 'detection', 'stereo_link', 'gating'"},
        {TABLE_NAMES(sidechaingate), 26,
         "'bypass', 'level_in', 'meter_in', 'meter_out', 'clip_in', 'clip_out', 'range', 'threshold', 'ratio', 'attack', 'release', 'makeup', 'knee', 'detection', 'stereo_link', 'gating', 'sc_mode', 'f1_freq', 'f2_freq', 'f1_level', 'f2_level', 'sc_listen', 'f1_active', 'f2_active', 'sc_route', 'sc_level'"},
        {TABLE_NAMES(multibandgate), 64,
         "head, 'freq0' to 'freq2', 'mode', [0..3: 'range', 'threshold', 'ratio', 'attack', 'release', 'makeup', 'knee', 'detection', 'gating', 'output', 'bypass', 'solo'], 'notebook'"},
        {TABLE_NAMES(limiter), 20,
         "head, 'limit', 'attack', 'release', 'att', 'asc', 'asc_led', 'asc_coeff', 'oversampling', 'auto_level'"},
        {TABLE_NAMES(multibandlimiter), 44,
         "head, 'freq0' to 'freq2', 'mode', 'limit', 'attack', 'release', 'minrel', 'att0' to 'att3', 'weight0' to 'weight3', 'release0' to 'release3', 'solo0' to 'solo3', 'effrelease0' to 'effrelease3', 'asc', 'asc_led', 'asc_coeff', 'oversampling', 'auto_level'"},
        {TABLE_NAMES(sidechainlimiter), 52,
         "head, 'meter_scL', 'meter_scR', 'freq0' to 'freq2', 'mode', 'limit', 'attack', 'release', 'minrel', 'att0' to 'att3', 'att_sc', 'weight0' to 'weight3', 'weight_sc', 'release0' to 'release3', 'release_sc', 'solo0' to 'solo3', 'solo_sc', 'effrelease0' to 'effrelease3', 'effrelease_sc', 'asc', 'asc_led', 'asc_coeff', 'oversampling', 'level_sc', 'auto_level'"},
        {TABLE_NAMES(emphasis), 13,
         "head, 'mode', 'type'"},
        {TABLE_NAMES(equalizer5band), 35,
         "head, 'ls_active', 'ls_level', 'ls_freq', 'ls_q', 'hs_active', 'hs_level', 'hs_freq', 'hs_q', 'p1_active', 'p1_level', 'p1_freq', 'p1_q', 'p2_active', 'p2_level', 'p2_freq', 'p2_q', 'p3_active', 'p3_level', 'p3_freq', 'p3_q', 'individuals', 'zoom', 'analyzer', 'analyzer_mode'"},
        {TABLE_NAMES(equalizer8band), 47,
         "head, 'hp_active', 'hp_freq', 'hp_mode', 'hp_q', 'lp_active', 'lp_freq', 'lp_mode', 'lp_q', 'ls_active', 'ls_level', 'ls_freq', 'ls_q', 'hs_active', 'hs_level', 'hs_freq', 'hs_q', 'p1_active', 'p1_level', 'p1_freq', 'p1_q', 'p2_active', 'p2_level', 'p2_freq', 'p2_q', 'p3_active', 'p3_level', 'p3_freq', 'p3_q', 'p4_active', 'p4_level', 'p4_freq', 'p4_q', 'individuals', 'zoom', 'analyzer', 'analyzer_mode'"},
        {TABLE_NAMES(equalizer12band), 63,
         "head, 'hp_active', 'hp_freq', 'hp_mode', 'hp_q', 'lp_active', 'lp_freq', 'lp_mode', 'lp_q', 'ls_active', 'ls_level', 'ls_freq', 'ls_q', 'hs_active', 'hs_level', 'hs_freq', 'hs_q', 'p1_active', 'p1_level', 'p1_freq', 'p1_q', 'p2_active', 'p2_level', 'p2_freq', 'p2_q', 'p3_active', 'p3_level', 'p3_freq', 'p3_q', 'p4_active', 'p4_level', 'p4_freq', 'p4_q', 'p5_active', 'p5_level', 'p5_freq', 'p5_q', 'p6_active', 'p6_level', 'p6_freq', 'p6_q', 'p7_active', 'p7_level', 'p7_freq', 'p7_q', 'p8_active', 'p8_level', 'p8_freq', 'p8_q', 'individuals', 'zoom', 'analyzer', 'analyzer_mode'"},
        {TABLE_NAMES(equalizer30band), 141,
         "'level_in', 'level_in_vuL', 'level_in_vuR', 'level_in_clipL', 'level_in_clipR', 'bypass', 'filters', 'gainscale1', 'gainscale2', 'level_out', 'level_out_vuL', 'level_out_vuR', 'level_out_clipL', 'level_out_clipR', [1..2: [0..30: 'gain', 'gain_scale']], 'l_active', 'r_active', 'linked'"},
        {TABLE_NAMES(xover2), 17,
         "'level', 'meter_L', 'meter_R', 'mode', 'freq0', 'level1', 'active1', 'phase1', 'delay1', 'meter_L1', 'meter_R1', 'level2', 'active2', 'phase2', 'delay2', 'meter_L2', 'meter_R2'"},
        {TABLE_NAMES(xover3), 24,
         "'level', 'meter_L', 'meter_R', 'mode', 'freq0', 'freq1', 'level1', 'active1', 'phase1', 'delay1', 'meter_L1', 'meter_R1', 'level2', 'active2', 'phase2', 'delay2', 'meter_L2', 'meter_R2', 'level3', 'active3', 'phase3', 'delay3', 'meter_L3', 'meter_R3'"},
        {TABLE_NAMES(xover4), 31,
         "'level', 'meter_L', 'meter_R', 'mode', 'freq0' to 'freq2', 'level1', 'active1', 'phase1', 'delay1', 'meter_L1', 'meter_R1', 'level2', 'active2', 'phase2', 'delay2', 'meter_L2', 'meter_R2', 'level3', 'active3', 'phase3', 'delay3', 'meter_L3', 'meter_R3', 'level4', 'active4', 'phase4', 'delay4', 'meter_L4', 'meter_R4'"},
        {TABLE_NAMES(vocoder), 254,
         "'bypass', 'link', 'detectors', 'carrier_in', 'carrier_inL', 'carrier_inR', 'carrier_clip_inL', 'carrier_clip_inR', 'mod_in', 'mod_inL', 'mod_inR', 'mod_clip_inL', 'mod_clip_inR', 'out', 'outL', 'outR', 'clip_outL', 'clip_outR', 'carrier', 'modulator', 'processed', 'order', 'bands', 'hiq', 'attack', 'release', 'analyzer', [1..32: 'volume', 'pan', 'noise', 'mod', 'solo', 'level', 'q'], 'lower', 'upper', 'tilt'"},
        {TABLE_NAMES(saturator), 23,
         "head, 'mix', 'drive', 'blend', 'lp_pre_freq', 'hp_pre_freq', 'lp_post_freq', 'hp_post_freq', 'p_freq', 'p_level', 'p_q', 'pre', 'post'"},
        {TABLE_NAMES(exciter), 15,
         "'bypass', 'level_in', 'level_out', 'amount', 'meter_in', 'meter_out', 'clip_in', 'clip_out', 'drive', 'blend', 'meter_drive', 'freq', 'listen', 'ceil_active', 'ceil'"},
        {TABLE_NAMES(bassenhancer), 15,
         "'bypass', 'level_in', 'level_out', 'amount', 'meter_in', 'meter_out', 'clip_in', 'clip_out', 'drive', 'blend', 'meter_drive', 'freq', 'listen', 'floor_active', 'floor'"},
        {TABLE_NAMES(stereo), 28,
         "head, 'balance_in', 'balance_out', 'softclip', 'mutel', 'muter', 'phasel', 'phaser', 'mode', 'slev', 'sbal', 'mlev', 'mpan', 'stereo_base', 'delay', 'meter_phase', 'sc_level', 'stereo_phase'"},
        {TABLE_NAMES(multibandenhancer), 31,
         "head, 'freq0' to 'freq2', 'mode', 'base0' to 'base3', 'drive0' to 'drive3', 'blend0' to 'blend3', 'solo0' to 'solo3'"},
        {TABLE_NAMES(multispread), 18,
         "head, 'mono', 'filters', 'amount0' to 'amount3', 'intensity'"},
        {TABLE_NAMES(haas_enhancer), 24,
         "'bypass', 'level_in', 'level_out', 's_gain', 'meter_inL', 'meter_inR', 'meter_outL', 'meter_outR', 'clip_inL', 'clip_inR', 'clip_outL', 'clip_outR', 'meter_sideL', 'meter_sideR', 'm_source', 'm_phase', 's_delay1', 's_balance1', 's_gain1', 's_phase1', 's_delay2', 's_balance2', 's_gain2', 's_phase2'"},
        {TABLE_NAMES(mono), 19,
         "'bypass', 'level_in', 'level_out', 'meter_in', 'meter_outL', 'meter_outR', 'clip_in', 'clip_outL', 'clip_outR', 'balance_out', 'softclip', 'mutel', 'muter', 'phasel', 'phaser', 'delay', 'stereo_base', 'stereo_phase', 'sc_level'"},
        {TABLE_NAMES(analyzer), 21,
         "'meter_L', 'meter_R', 'clip_L', 'clip_R', 'analyzer_level', 'analyzer_mode', 'analyzer_scale', 'analyzer_post', 'analyzer_view', 'analyzer_smoothing', 'analyzer_windowing', 'analyzer_accuracy', 'analyzer_speed', 'analyzer_display', 'analyzer_hold', 'analyzer_freeze', 'gonio_mode', 'gonio_use_fade', 'gonio_fade', 'gonio_accuracy', 'gonio_display'"},
        {TABLE_NAMES(transientdesigner), 26,
         "head, 'mix', 'attack_time', 'attack_boost', 'sustain_threshold', 'release_time', 'release_boost', 'display', 'display_threshold', 'lookahead', 'view', 'hipass', 'lopass', 'hp_mode', 'lp_mode', 'listen'"},
        {TABLE_NAMES(vinyl), 36,
         "head, 'drone', 'speed', 'aging', 'freq', [0..6: 'gain', 'pitch', 'active']"},
        {TABLE_NAMES(tapesimulator), 18,
         "head, 'mix', 'lowpass', 'speed', 'noise', 'mechanical', 'magnetical', 'post'"},
        {TABLE_NAMES(crusher), 20,
         "head, 'bits', 'morph', 'mode', 'dc', 'anti_aliasing', 'samples', 'lfo', 'lforange', 'lforate'"},
        {TABLE_NAMES(psyclipper), 25,
         "head, 'clip_level', 'diff_only', 'adaptive_distortion', 'iterations', 'auto_level', 'protection125', 'protection250', 'protection500', 'protection1000', 'protection2000', 'protection4000', 'protection8000', 'protection16000', 'margin_shift'"},
        {TABLE_NAMES(monosynth), 52,
         "'o1_wave', 'o2_wave', 'o1_pw', 'o2_pw', 'o12_detune', 'o2_xpose', 'phase_mode', 'o12_mix', 'filter', 'cutoff', 'res', 'filter_sep', 'env2cutoff', 'env2res', 'env2amp', 'adsr_a', 'adsr_d', 'adsr_s', 'adsr_f', 'adsr_r', 'key_follow', 'legato', 'portamento', 'vel2filter', 'vel2amp', 'master', 'pbend_range', 'lfo_rate', 'lfo_delay', 'lfo2filter', 'lfo2pitch', 'lfo2pw', 'mwhl2lfo', 'scale_detune', 'adsr2_cutoff', 'adsr2_res', 'adsr2_amp', 'adsr2_a', 'adsr2_d', 'adsr2_s', 'adsr2_f', 'adsr2_r', 'o1_stretch', 'o1_window', 'lfo1_trig', 'lfo2_trig', 'lfo2_rate', 'lfo2_delay', 'o2_unison', 'o2_unisonfrq', 'o1_xpose', 'midi'"},
        {TABLE_NAMES(organ), 125,
         "'l1' to 'l9', 'f1' to 'f9', 'w1' to 'w9', 'detune1' to 'detune9', 'phase1' to 'phase9', 'pan1' to 'pan9', 'routing1' to 'routing9', 'foldnote', 'perc_decay', 'perc_level', 'perc_waveform', 'perc_harmonic', 'perc_vel2amp', 'perc_fm_decay', 'perc_fm_depth', 'perc_fm_waveform', 'perc_fm_harmonic', 'perc_vel2fm', 'perc_trigger', 'perc_stereo', 'filter_chain', 'filter1_type', 'master', 'f1_cutoff', 'f1_res', 'f1_env1' to 'f1_env3', 'f1_keyf', 'f2_cutoff', 'f2_res', 'f2_env1' to 'f2_env3', 'f2_keyf', 'adsr_a', 'adsr_d', 'adsr_s', 'adsr_r', 'adsr_v', 'eg1_amp_ctl', 'adsr2_a', 'adsr2_d', 'adsr2_s', 'adsr2_r', 'adsr2_v', 'eg2_amp_ctl', 'adsr3_a', 'adsr3_d', 'adsr3_s', 'adsr3_r', 'adsr3_v', 'eg3_amp_ctl', 'vib_rate', 'vib_amt', 'vib_wet', 'vib_phase', 'vib_mode', 'vib_type', 'transpose', 'detune', 'polyphony', 'quad_env', 'pbend_range', 'bass_freq', 'bass_gain', 'treble_freq', 'treble_gain', 'midi'"},
        {TABLE_NAMES(fluidsynth), 4,
         "'master', 'interpolation', 'reverb', 'chorus'"},
        {TABLE_NAMES(wavetable), 33,
         "'o1wave', 'o1offset', 'o1trans', 'o1detune', 'o1level', 'o2wave', 'o2offset', 'o2trans', 'o2detune', 'o2level', 'adsr_a', 'adsr_d', 'adsr_s', 'adsr_f', 'adsr_r', 'adsr_v', 'adsr2_a', 'adsr2_d', 'adsr2_s', 'adsr2_f', 'adsr2_r', 'adsr2_v', 'adsr3_a', 'adsr3_d', 'adsr3_s', 'adsr3_f', 'adsr3_r', 'adsr3_v', 'pbend_range', 'eg1amp', 'lfo1_rate', 'lfo2_rate', 'midi'"},
        {TABLE_NAMES(pitch), 7,
         "'pd_threshold', 'pd_subdivide', 'tune', 'note', 'cents', 'clarity', 'freq'"},
        {TABLE_NAMES(widgets), 6,
         "'meter_1' to 'meter_4', 'value_lin', 'value_log'"},
    };
    // Equal sizes mean that a table added to tables() without an entry here fails, and so does the
    // reverse.
    ASSERT_EQ(std::size(documented), tables().size());
    const std::vector<std::string> head = standard_head();
    for (const auto& entry : documented) {
        // Adds the table name to each failure reported within this iteration, because the messages
        // below print no more than an index.
        SCOPED_TRACE(entry.table);
        const Table& t = table_named(entry.table);
        // The number is written by hand in two places, and both must agree before either is used
        // as a loop bound.
        ASSERT_EQ(t.count, entry.count);
        const std::vector<std::string> names = expand_names(entry.names);
        // Fatal, since the loop below indexes names by i. A name left out of the text or written
        // twice is reported here as a wrong total and not as a long series of shifted mismatches.
        ASSERT_EQ(names.size(), std::size_t(entry.count));
        for (int i = 0; i < t.count; ++i)
            EXPECT_STREQ(t.props[i].short_name, names[std::size_t(i)].c_str()) << i;
        EXPECT_TRUE(all_zero(t.props[t.count]));

        const std::vector<std::string> ports = documented_ports(entry.table);
        // Has to hold before the next line builds a vector from port_count entries.
        ASSERT_EQ(std::size_t(t.port_count), ports.size());
        EXPECT_EQ(std::vector<std::string>(t.ports, t.ports + t.port_count), ports);

        // The standard head has the pulsator's values, but for two documented defaults.
        if (std::string(entry.names).rfind("head", 0) == 0) {
            // The short names of these rows were already compared through the expansion of "head",
            // so the remaining fields are what is left to check: name, default, range, step and
            // flags.
            const parameter_properties* pulsator = plugin_metadata<pulsator_metadata>::param_props;
            for (int i = 0; i < 11; ++i) {
                const parameter_properties& p = t.props[i];
                // Starts from the pulsator's default and is replaced for the two exceptions, so
                // exactly one expected value reaches the comparison. Any other table whose head
                // has a different default fails.
                float def = pulsator[i].def_value;
                if (std::string(entry.table) == "envelopefilter" && i == 2)
                    def = 2.f;
                if (std::string(entry.table) == "tapesimulator" && i == 1)
                    def = 0.5f;
                EXPECT_STREQ(p.name, pulsator[i].name) << i;
                EXPECT_EQ(p.def_value, def) << i;
                EXPECT_EQ(p.min, pulsator[i].min) << i;
                EXPECT_EQ(p.max, pulsator[i].max) << i;
                EXPECT_EQ(p.step, pulsator[i].step) << i;
                EXPECT_EQ(p.flags, pulsator[i].flags) << i;
            }
        }
    }
}

#undef TABLE_NAMES
// Expands to three initialisers: the array's name as text, the array, and its length. std::size
// must be applied here, while N is still an array; once the pointer is stored in the struct the
// length is lost. An N that is a mere pointer would not compile.
#define LIST(N) #N, N, std::size(N)

TEST(DspCatalogue, EveryValueNameListMatchesItsDocumentationAndItsUsers)
{
    // Each entry describes a list from two sides: the texts it must contain and the rows, as table
    // and parameter names, that must point to it.
    const struct {
        const char* list;
        const char* const* names;
        std::size_t size;
        // The values stand in index order, and an entry's position is the parameter value it
        // labels, so moving a text changes its meaning even though the set of names stays the
        // same.
        std::vector<std::string> values;
        std::vector<std::pair<std::string, std::string>> users;
    } documented[] = {
        {LIST(crossover_filter_choices),
         {"LR2", "LR4", "LR8"},
         {{"xover2", "mode"}, {"xover3", "mode"}, {"xover4", "mode"}}},
        {LIST(mb_crossover_filter_choices),
         {"LR4", "LR8"},
         {{"multibandcompressor", "mode"}, {"multibandgate", "mode"}, {"multibandlimiter", "mode"}, {"sidechainlimiter", "mode"}, {"multibandenhancer", "mode"}}},
        {LIST(eq_analyzer_mode_names),
         {"Input", "Output", "Difference"},
         {{"equalizer5band", "analyzer_mode"}, {"equalizer8band", "analyzer_mode"}, {"equalizer12band", "analyzer_mode"}}},
        {LIST(periodical_mode_names),
         {"BPM", "ms", "Hz", "Sync"},
         {{"vintage_delay", "timing"}, {"pulsator", "timing"}}},
        {LIST(reverb_room_sizes),
         {"Small", "Medium", "Large", "Tunnel-like", "Large/smooth", "Experimental"},
         {{"reverb", "room_size"}}},
        {LIST(filter_choices),
         {"12dB/oct Lowpass", "24dB/oct Lowpass", "36dB/oct Lowpass", "12dB/oct Highpass", "24dB/oct Highpass", "36dB/oct Highpass", "6dB/oct Bandpass", "12dB/oct Bandpass", "18dB/oct Bandpass", "6dB/oct Bandreject", "12dB/oct Bandreject", "18dB/oct Bandreject", "Allpass"},
         {{"filter", "mode"}, {"filterclavier", "mode"}, {"envelopefilter", "mode"}}},
        {LIST(vintage_delay_mixmodes),
         {"Stereo", "Ping-Pong", "L then R", "R then L"},
         {{"vintage_delay", "mix_mode"}}},
        {LIST(vintage_delay_fbmodes),
         {"Plain", "Tape", "Old Tape"},
         {{"vintage_delay", "medium"}}},
        {LIST(vintage_delay_fragmentation),
         {"Repeating", "Pattern"},
         {{"vintage_delay", "fragmentation"}}},
        {LIST(compressor_detection_names),
         {"RMS", "Peak"},
         {{"compressor", "detection"}}},
        {LIST(compressor_stereo_link_names),
         {"Average", "Maximum"},
         {{"compressor", "stereo_link"}}},
        {LIST(sidechaincompressor_detection_names),
         {"RMS", "Peak"},
         {{"sidechaincompressor", "detection"}}},
        {LIST(sidechaincompressor_stereo_link_names),
         {"Average", "Maximum"},
         {{"sidechaincompressor", "stereo_link"}}},
        {LIST(sidechaincompressor_mode_names),
         {"Wideband (F1:off / F2:off)", "Deesser wide (F1:Bell / F2:HP)", "Deesser split (F1:off / F2:HP)", "Derumbler wide (F1:LP / F2:Bell)", "Derumbler split (F1:LP / F2:off)", "Weighted #1 (F1:Shelf / F2:Shelf)", "Weighted #2 (F1:Shelf / F2:Bell)", "Weighted #3 (F1:Bell / F2:Shelf)", "Bandpass #1 (F1:BP / F2:off)", "Bandpass #2 (F1:HP / F2:LP)"},
         {{"sidechaincompressor", "sc_mode"}}},
        {LIST(multibandcompressor_detection_names),
         {"RMS", "Peak"},
         {{"multibandcompressor", "detection0"}, {"multibandcompressor", "detection1"}, {"multibandcompressor", "detection2"}, {"multibandcompressor", "detection3"}, {"multibandgate", "detection0"}, {"multibandgate", "detection1"}, {"multibandgate", "detection2"}, {"multibandgate", "detection3"}}},
        {LIST(deesser_detection_names),
         {"RMS", "Peak"},
         {{"deesser", "detection"}}},
        {LIST(deesser_mode_names),
         {"Wide", "Split"},
         {{"deesser", "mode"}}},
        {LIST(gate_detection_names),
         {"RMS", "Peak"},
         {{"gate", "detection"}}},
        {LIST(gate_stereo_link_names),
         {"Average", "Maximum"},
         {{"gate", "stereo_link"}}},
        {LIST(sidechaingate_detection_names),
         {"RMS", "Peak"},
         {{"sidechaingate", "detection"}}},
        {LIST(sidechaingate_stereo_link_names),
         {"Average", "Maximum"},
         {{"sidechaingate", "stereo_link"}}},
        {LIST(sidechaingate_mode_names),
         {"Wideband (F1:off / F2:off)", "High gate wide (F1:Bell / F2:HP)", "High gate split (F1:off / F2:HP)", "Low Gate wide (F1:LP / F2:Bell)", "Low gate split (F1:LP / F2:off)", "Weighted #1 (F1:Shelf / F2:Shelf)", "Weighted #2 (F1:Shelf / F2:Bell)", "Weighted #3 (F1:Bell / F2:Shelf)", "Bandpass #1 (F1:BP / F2:off)", "Bandpass #2 (F1:HP / F2:LP)"},
         {{"sidechaingate", "sc_mode"}}},
        {LIST(emphasis_filter_modes),
         {"Reproduction", "Production"},
         {{"emphasis", "mode"}}},
        {LIST(emphasis_filter_types),
         {"Columbia", "EMI", "BSI(78rpm)", "RIAA", "Compact Disc (CD)", "50µs (FM)", "75µs (FM)", "50µs (FM-KF)", "75µs (FM-KF)"},
         {{"emphasis", "type"}}},
        {LIST(active_mode_names),
         {" ", "ON", "Left", "Right", "Mid", "Side"},
         {{"equalizer5band", "ls_active"}, {"equalizer5band", "hs_active"}, {"equalizer5band", "p1_active"}, {"equalizer5band", "p2_active"}, {"equalizer5band", "p3_active"}, {"equalizer8band", "hp_active"}, {"equalizer8band", "lp_active"}, {"equalizer8band", "ls_active"}, {"equalizer8band", "hs_active"}, {"equalizer8band", "p1_active"}, {"equalizer8band", "p2_active"}, {"equalizer8band", "p3_active"}, {"equalizer8band", "p4_active"}, {"equalizer12band", "hp_active"}, {"equalizer12band", "lp_active"}, {"equalizer12band", "ls_active"}, {"equalizer12band", "hs_active"}, {"equalizer12band", "p1_active"}, {"equalizer12band", "p2_active"}, {"equalizer12band", "p3_active"}, {"equalizer12band", "p4_active"}, {"equalizer12band", "p5_active"}, {"equalizer12band", "p6_active"}, {"equalizer12band", "p7_active"}, {"equalizer12band", "p8_active"}}},
        {LIST(rolloff_mode_names),
         {"12dB/oct", "24dB/oct", "36dB/oct"},
         {{"equalizer8band", "hp_mode"}, {"equalizer8band", "lp_mode"}, {"equalizer12band", "hp_mode"}, {"equalizer12band", "lp_mode"}}},
        {LIST(equalizer30band_filters_modes),
         {"Butterworth", "Chebyshev 1", "Chebyshev 2", "Elliptic"},
         {{"equalizer30band", "filters"}}},
        {LIST(equalizer30band_channel_modes),
         {"Individual Stereo", "Linked L ⎈ L/R", "Linked R ⎈ L/R"},
         {{"equalizer30band", "linked"}}},
        {LIST(vocoder_analyzer_modes),
         {"Off", "Carrier", "Modulator", "Processed", "Output"},
         {{"vocoder", "analyzer"}}},
        {LIST(stereo_mode_names),
         {"LR > LR (Stereo Default)", "LR > MS (Stereo to Mid-Side)", "MS > LR (Mid-Side to Stereo)", "LR > LL (Mono Left Channel)", "LR > RR (Mono Right Channel)", "LR > L+R (Mono Sum L+R)", "LR > RL (Stereo Flip Channels)"},
         {{"stereo", "mode"}}},
        {LIST(haas_enhancer_source),
         {"Left", "Right", "Mid (L+R)", "Side (L-R)", "Mute"},
         {{"haas_enhancer", "m_source"}}},
        {LIST(gonio_mode_names),
         {"Small Dots", "Medium Dots", "Big Dots", "Fields", "Lines (High CPU)"},
         {{"analyzer", "gonio_mode"}}},
        {LIST(analyzer_mode_names),
         {"Analyzer Average", "Analyzer Left", "Analyzer Right", "Analyzer Stereo", "Stereo Image", "Stereo Difference", "Spectralizer Average", "Spectralizer Left", "Spectralizer Right", "Spectralizer Colored Stereo", "Spectralizer Parallel Stereo"},
         {{"analyzer", "analyzer_mode"}}},
        {LIST(analyzer_smooth_names),
         {"Off", "Falling", "Transition"},
         {{"analyzer", "analyzer_smoothing"}}},
        {LIST(analyzer_post_names),
         {"Normalized", "Average", "Additive", "Denoised Peaks"},
         {{"analyzer", "analyzer_post"}}},
        {LIST(analyzer_view_names),
         {"Bars", "Lines"},
         {{"analyzer", "analyzer_view"}}},
        {LIST(analyzer_scale_names),
         {"Logarithmic", "Linear"},
         {{"analyzer", "analyzer_scale"}}},
        {LIST(analyzer_windowing_names),
         {"Rectangular", "Hamming", "von Hann", "Blackman", "Blackman-Harris", "Blackman-Nuttall", "Sine", "Lanczos", "Gauß", "Bartlett", "Triangular", "Bartlett-Hann"},
         {{"analyzer", "analyzer_windowing"}}},
        {LIST(transientdesigner_view_names),
         {"Output", "Envelope", "Attack", "Release"},
         {{"transientdesigner", "view"}}},
        {LIST(transientdesigner_filter_modes),
         {"Off", "12dB", "24dB", "36dB"},
         {{"transientdesigner", "hp_mode"}, {"transientdesigner", "lp_mode"}}},
        {LIST(tapesimulator_speed_names),
         {"Slow", "Fast"},
         {{"tapesimulator", "speed"}}},
        {LIST(crusher_mode_names),
         {"Linear", "Logarithmic"},
         {{"crusher", "mode"}}},
        {LIST(monosynth_waveform_names),
         {"Sawtooth", "Square", "Pulse", "Sine", "Triangle", "Varistep", "Skewed Saw", "Skewed Square", "Smooth Brass", "Bass", "Dark FM", "Multiwave", "Bell FM", "Dark Pad", "DCO Saw", "DCO Maze"},
         {{"monosynth", "o1_wave"}, {"monosynth", "o2_wave"}}},
        {LIST(monosynth_mode_names),
         {"0° : 0°", "0° : 180°", "0° : 90°", "90° : 90°", "90° : 270°", "Random"},
         {{"monosynth", "phase_mode"}}},
        {LIST(monosynth_legato_names),
         {"Retrig", "Legato", "Fng Retrig", "Fng Legato"},
         {{"monosynth", "legato"}}},
        {LIST(monosynth_lfotrig_names),
         {"Retrig", "Free"},
         {{"monosynth", "lfo1_trig"}, {"monosynth", "lfo2_trig"}}},
        {LIST(monosynth_filter_choices),
         {"12dB/oct Lowpass", "24dB/oct Lowpass", "2x12dB/oct Lowpass", "12dB/oct Highpass", "Lowpass+Notch", "Highpass+Notch", "6dB/oct Bandpass", "2x6dB/oct Bandpass"},
         {{"monosynth", "filter"}}},
        {LIST(organ_percussion_trigger_names),
         {"First note", "Each note", "Each, no retrig", "Polyphonic"},
         {{"organ", "perc_trigger"}}},
        {LIST(organ_wave_names),
         {"Sin", "S0", "S00", "S000", "SSaw", "SSqr", "SPls", "Saw", "Sqr", "Pls", "S(", "Sq(", "S+", "Clvg", "Bell", "Bell2", "W1", "W2", "W3", "W4", "W5", "W6", "W7", "W8", "W9", "DSaw", "DSqr", "DPls", "P:SynS", "P:WideS", "P:Sine", "P:Bell", "P:Space", "P:Voice", "P:Hiss", "P:Chant"},
         {{"organ", "w1"}, {"organ", "w2"}, {"organ", "w3"}, {"organ", "w4"}, {"organ", "w5"}, {"organ", "w6"}, {"organ", "w7"}, {"organ", "w8"}, {"organ", "w9"}, {"organ", "perc_waveform"}, {"organ", "perc_fm_waveform"}}},
        {LIST(organ_routing_names),
         {"Out", "Flt 1", "Flt 2"},
         {{"organ", "routing1"}, {"organ", "routing2"}, {"organ", "routing3"}, {"organ", "routing4"}, {"organ", "routing5"}, {"organ", "routing6"}, {"organ", "routing7"}, {"organ", "routing8"}, {"organ", "routing9"}}},
        {LIST(organ_ampctl_names),
         {"None", "Direct", "Flt 1", "Flt 2", "All"},
         {{"organ", "eg1_amp_ctl"}, {"organ", "eg2_amp_ctl"}, {"organ", "eg3_amp_ctl"}}},
        {LIST(organ_vibrato_mode_names),
         {"None", "Direct", "Flt 1", "Flt 2", "Voice", "Global"},
         {{"organ", "vib_mode"}}},
        {LIST(organ_vibrato_type_names),
         {"Allpass", "Scanner (V1/C1)", "Scanner (V2/C2)", "Scanner (V3/C3)", "Scanner (Full)"},
         {{"organ", "vib_type"}}},
        {LIST(organ_filter_type_names),
         {"12dB/oct LP", "12dB/oct HP"},
         {{"organ", "filter1_type"}}},
        {LIST(organ_filter_send_names),
         {"Output", "Filter 2"},
         {{"organ", "filter_chain"}}},
        {LIST(fluidsynth_interpolation_names),
         {"None (zero-hold)", "Linear", "Cubic", "7-point"},
         {{"fluidsynth", "interpolation"}}},
        {LIST(wavetable_names),
         {"Shiny1", "Shiny2", "Rezo", "Metal", "Bell", "Blah", "Pluck", "Stretch", "Stretch 2", "Hard Sync", "Hard Sync 2", "Soft Sync", "Bell 2", "Bell 3", "Tine", "Tine 2", "Clav", "Clav 2", "Gtr", "Gtr 2", "Gtr 3", "Gtr 4", "Gtr 5", "Reed", "Reed 2", "Silver", "Brass", "Multi", "Multi 2"},
         {{"wavetable", "o1wave"}, {"wavetable", "o2wave"}}},
    };
    // Collects each documented pair of table and parameter during the first pass. The loop at the
    // end uses it to check the opposite direction.
    std::set<std::pair<std::string, std::string>> documented_users;
    for (const auto& entry : documented) {
        SCOPED_TRACE(entry.list);
        // The array's length must equal the number of documented texts, so a list that had an
        // extra null entry at its end would fail here, before the next line tries to make a string
        // of it.
        ASSERT_EQ(entry.size, entry.values.size());
        EXPECT_EQ(std::vector<std::string>(entry.names, entry.names + entry.size), entry.values);
        for (const auto& [table, short_name] : entry.users) {
            SCOPED_TRACE(table + " " + short_name);
            documented_users.emplace(table, short_name);
            const Table& t = table_named(table);
            const parameter_properties* end = t.props + t.count;
            // The init-capture gives the lambda an ordinary reference to the string. C++17 does
            // not let a lambda capture a structured binding by its own name, and this form avoids
            // the question.
            const parameter_properties* p = std::find_if(t.props, end, [&name = short_name](const parameter_properties& row) {
                return name == row.short_name;
            });
            // Fatal, because end points at the terminator row and must not be taken for a
            // parameter.
            ASSERT_NE(p, end);
            // Identity, not equal text. Several lists read RMS, Peak, so comparing the words could
            // not tell them apart: gate has to use gate_detection_names, while the multiband
            // gate's four detection rows use the multiband compressor's list.
            EXPECT_EQ(p->choices, entry.names);
            EXPECT_EQ(p->min, 0.f);
            // The last valid index is one less than the length: the 36 organ wave names require a
            // max of 35, and the three crossover filters a max of 2. Together with min 0 this
            // leaves neither an unreachable name nor a value without one.
            EXPECT_EQ(p->max, float(entry.size - 1));
        }
    }
    // No other row of the catalogue points at a list.
    for (const Table& t : tables()) {
        // The reverse check walks tables(), so the pulsator is not part of it; its timing row is
        // covered by the forward pass alone.
        for (int i = 0; i < t.count; ++i) {
            if (t.props[i].choices) {
                // Both C strings are turned into std::string for the lookup, so pairs are matched
                // by text. A new choice parameter fails here until it is added to the users of its
                // list.
                EXPECT_TRUE(documented_users.contains({t.name, t.props[i].short_name}))
                    << t.name << " " << t.props[i].short_name;
            }
        }
    }
}

#undef LIST

TEST(DspCatalogue, TheRowsGivenInFullMatchTheirDocumentation)
{
    // The same rows as in FullRows, but found by table name and index instead of through the
    // class, so the lookup list is checked along with them. The choices pointers are not repeated,
    // as the previous test compares them for each documented user.
    const struct {
        const char* table;
        int index;
        const char* short_name;
        const char* name;
        float def, min, max, step;
        std::uint32_t flags;
    } rows[] = {
        {"transientdesigner", 14, "sustain_threshold", "Sustain Threshold", 1.f, 0.0009765625f, 1.f, 0.f,
         make(0, 3, 1, 0, 0x10, 0x0E)},
        {"transientdesigner", 18, "display_threshold", "Threshold", std::ldexp(1.f, -12), std::ldexp(1.f, -12), 1.f,
         0.f, make(0, 3, 1, 0, 0x10, 0x0E)},
        {"transientdesigner", 19, "lookahead", "Lookahead", 0.f, 0.f, 100.f, 0.f, make(1, 1, 1, 0, 0, 0x0C)},
        {"reverb", 5, "room_size", "Room size", 2.f, 0.f, 5.f, 0.f, make(3, 0, 4, 0, 0, 0)},
        {"pitch", 2, "tune", "Tune", 440.f, 427.f, 453.f, 0.1f, make(0, 0, 1, 0, 0, 3)},
        {"widgets", 4, "value_lin", "Value Linear", 0.f, 100.f, 100.f, 0.1f, make(0, 0, 1, 0, 0, 2)},
        {"fluidsynth", 0, "master", "Volume", 0.5f, 0.f, 1.f, 100.f, make(0, 3, 1, 0, 0x04, 0)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.table) + " " + row.short_name);
        // The index is not checked against the table's count, so a new entry must give one below
        // it. A wrong index within the table shows up first as a different short_name.
        const parameter_properties& p = table_named(row.table).props[row.index];
        EXPECT_STREQ(p.short_name, row.short_name);
        EXPECT_STREQ(p.name, row.name);
        EXPECT_EQ(p.def_value, row.def);
        EXPECT_EQ(p.min, row.min);
        EXPECT_EQ(p.max, row.max);
        EXPECT_EQ(p.step, row.step);
        EXPECT_EQ(p.flags, row.flags);
    }
    // Both widget values have 100 for their least and greatest value.
    for (const char* short_name : {"value_lin", "value_log"}) {
        SCOPED_TRACE(short_name);
        // value_log has no entry among the full rows, so this is where its exact range is
        // compared. Both rows are found by name and do not depend on their position.
        const Table& widgets = table_named("widgets");
        const parameter_properties* p = std::find_if(widgets.props, widgets.props + widgets.count,
                                                     [&](const parameter_properties& row) {
                                                         // One side is made a std::string so that == compares
                                                         // characters; between two const char pointers it
                                                         // would compare addresses, and equal text could
                                                         // still differ.
                                                         return std::string(short_name) == row.short_name;
                                                     });
        // Stops before p is dereferenced when the name is not found, since the end position holds
        // the terminator.
        ASSERT_NE(p, widgets.props + widgets.count);
        EXPECT_EQ(p->min, 100.f);
        EXPECT_EQ(p->max, 100.f);
    }
}

} // namespace dsp_catalogue_tests
