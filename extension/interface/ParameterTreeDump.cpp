/*
 * Writes a readable description of a parameter tree to the console and gathers the parameters it
 * meets. The walk goes group by group, printing each parameter as a block of lines in which flag
 * bits and unit numbers are turned into names through two constant tables. The nesting level
 * travels down the recursion and sets the number of tabs.
 */
#include "extension/interface/ParameterTreeDump.h"

#include "platform/foundation/Console.h"
#include "shared/Common/NumberText.h"

#include <array>
#include <cstdint>
#include <string_view>

using platform::Console;

namespace ParameterTreeDump {

namespace {

// A negative level counts as 0; converted to an unsigned size it would ask for an enormous string.
std::string indent(std::int64_t level) { return std::string(std::size_t(std::max<std::int64_t>(level, 0)), '\t'); }

constexpr std::uint32_t bit(int n) { return std::uint32_t(1) << n; }

struct Flag {
    std::string_view name;
    std::uint32_t value;
};

// The order here is the order of printing. Entries may share bits: several display kinds are
// combinations of the single bits listed beside them.
constexpr std::array<Flag, 22> flagTable{{
    {"CFNameRelease", bit(4)},
    {"OmitFromPresets", bit(13)},
    {"PlotHistory", bit(14)},
    {"MeterReadOnly", bit(15)},
    {"DisplayMask", bit(16) | bit(17) | bit(18) | bit(22)},
    {"DisplaySquareRoot", bit(16)},
    {"DisplaySquared", bit(17)},
    {"DisplayCubed", bit(16) | bit(17)},
    {"DisplayCubeRoot", bit(18)},
    {"DisplayExponential", bit(16) | bit(18)},
    {"HasClump", bit(20)},
    {"ValuesHaveStrings", bit(21)},
    {"DisplayLogarithmic", bit(22)},
    {"IsHighResolution", bit(23)},
    {"NonRealTime", bit(24)},
    {"CanRamp", bit(25)},
    {"ExpertMode", bit(26)},
    {"HasCFNameString", bit(27)},
    {"IsGlobalMeta", bit(28)},
    {"IsElementMeta", bit(29)},
    {"IsReadable", bit(30)},
    {"IsWritable", bit(31)},
}};

// Indexed by the raw unit value, from 0 (generic) to 26 (customUnit), so the order must not
// change.
constexpr std::array<std::string_view, 27> unitNames{
    "generic", "indexed",  "boolean",           "percent",        "seconds",       "sampleFrames",        "phase",
    "rate",    "hertz",    "cents",             "relativeSemiTones", "midiNoteNumber", "midiController", "decibels",
    "linearGain", "degrees", "equalPowerCrossfade", "mixerFaderCurve1", "pan",     "meters",              "absoluteCents",
    "octaves", "BPM",      "beats",             "milliseconds",   "ratio",         "customUnit"};

// A missing list and an empty one both give []. Two strings a and b give ["a", "b"].
std::string listText(const std::optional<std::vector<std::string>>& strings) {
    std::string out = "[";
    if (strings)
        for (std::size_t i = 0; i < strings->size(); ++i)
            out += (i ? ", \"" : "\"") + (*strings)[i] + "\"";
    return out + "]";
}

} // namespace

// Appends to parameters without clearing it, so earlier contents remain. The name is not used.
// Started at level 0, parameters of the top groups are indented by one tab and those of their
// subgroups by two.
void extractParameters(const std::string&, const AUParameterGroup* tree, std::int64_t level,
                       std::vector<std::shared_ptr<AUParameter>>& parameters) {
    if (!tree) {
        Console::writeLine("ExtensionViewController: The parameter group has no children.");
        return;
    }
    for (const auto& child : tree->children()) {
        const auto* group = dynamic_cast<const AUParameterGroup*>(child.get());
        // The cast yields null for a child that is no group, such as a parameter directly in the
        // tree.
        if (!group)
            continue;
        for (const auto& parameter : group->allParameters()) {
            parameters.push_back(parameter);
            printParameter(*parameter, level + 1);
        }
        // The group is not null here, so the message about missing children can come only from the
        // outermost call.
        extractParameters(group->displayName(), group, level + 1, parameters);
    }
}

void printParameter(const AUParameter& parameter, std::int64_t level) {
    const auto t = indent(level);
    // The line break comes before the tabs so that the indentation applies to the new line and a
    // gap separates the blocks.
    Console::writeLine("\n" + t + "ExtensionViewController: Folllowing AU parameter was found... ");
    Console::writeLine(t + "- address:  " + std::to_string(parameter.address()));
    Console::writeLine(t + "- displayName:  " + parameter.displayName());
    Console::writeLine(t + "- value:  " + text(parameter.value()));
    Console::writeLine(t + "- options:  " + std::to_string(parameter.flags()));
    verboseFlags(parameter.flags(), level);
    Console::writeLine(t + "- maxValue:  " + text(parameter.maxValue()));
    Console::writeLine(t + "- minValue:  " + text(parameter.minValue()));
    Console::writeLine(t + "- unit: (type " + std::to_string(std::uint32_t(parameter.unit())) + ")  " +
                       verboseParameterKind(parameter.unit()));
    Console::writeLine(t + "- unitName:  " + parameter.unitName().value_or(""));
    Console::writeLine(t + "- valueStrings:  " + listText(parameter.valueStrings()));
}

void verboseFlags(AudioUnitParameterOptions flags, std::int64_t level) {
    const auto t = indent(level);
    Console::writeLine(t + "- The flag value includes the following flags... ");
    for (const auto& flag : flagTable) {
        // All bits of an entry must be set, not just one. With bits 16 and 17 set,
        // DisplaySquareRoot, DisplaySquared and DisplayCubed are printed, but DisplayMask is not,
        // since it also needs bits 18 and 22.
        if ((std::uint32_t(flags) & flag.value) != flag.value)
            continue;
        const std::string prefix = flag.name == "MeterReadOnly" ? std::string() : t;
        Console::writeLine(prefix + " - flag_" + std::string(flag.name));
    }
}

std::string verboseParameterKind(AudioUnitParameterUnit kind) {
    const auto raw = std::uint32_t(kind);
    // The size check guards the table: 26 gives customUnit, 27 and above the fallback text.
    return raw < unitNames.size() ? std::string(unitNames[raw]) : "unknown parameter kind";
}

} // namespace ParameterTreeDump
