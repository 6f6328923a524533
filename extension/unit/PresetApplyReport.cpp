/*
 * Gathers what goes wrong while a preset is applied and turns it into a few warning lines. The
 * caller reports each entry as it meets it; a kind keeps a running count and the text of its first
 * case, while set() also records the value for its address. Once the entries are through, kept()
 * has one value per address and warnings() gives the text, without changing the tallies.
 */
#include "extension/unit/PresetApplyReport.h"

#include "platform/foundation/Console.h"

namespace {

std::string at(std::uint64_t address, const std::string& own) {
    return "at address " + std::to_string(address) + ", '" + own + "'";
}

} // namespace

void PresetApplyReport::unknownAddress(std::uint64_t address) { unknownAddresses_.note(std::to_string(address)); }

// Only the count matters here: warnings() names no first place for clamped values, so the text is
// empty.
void PresetApplyReport::clamped() { clamped_.note(""); }

void PresetApplyReport::identifierOfAnother(std::uint64_t address, const std::string& own, const std::string& named) {
    identifiersOfOthers_.note(at(address, own) + ", names " + platform::Console::quoted(named, '\''));
}

void PresetApplyReport::unknownIdentifier(std::uint64_t address, const std::string& own, const std::string& named) {
    unknownIdentifiers_.note(at(address, own) + ", names " + platform::Console::quoted(named, '\''));
}

// insert_or_assign() overwrites the value and gives false when the address was already there.
// Setting address 7 to 0.2 and then 0.5 keeps 0.5 and counts one repeat; a third entry for it
// counts a second.
void PresetApplyReport::set(std::uint64_t address, const std::string& own, float value) {
    if (!kept_.insert_or_assign(address, value).second)
        setAgain_.note(at(address, own));
}

// The lines come in this fixed order, not in the order the cases were met, and a report without
// cases gives an empty list.
std::vector<std::string> PresetApplyReport::warnings() const {
    std::vector<std::string> lines;
    const auto count = [](const Kind& kind) { return std::to_string(kind.count); };
    if (unknownAddresses_.count > 0)
        lines.push_back(count(unknownAddresses_) +
                        " parameters of the preset are unknown to the unit and were skipped (the first at address " +
                        unknownAddresses_.first + ").");
    if (clamped_.count > 0)
        lines.push_back(count(clamped_) +
                        " values of the preset lay outside their parameter's range and were clamped.");
    if (identifiersOfOthers_.count > 0)
        lines.push_back(count(identifiersOfOthers_) +
                        " parameters of the preset name another parameter than the one at their address and were "
                        "skipped (the first " + identifiersOfOthers_.first + ").");
    if (unknownIdentifiers_.count > 0)
        lines.push_back(count(unknownIdentifiers_) +
                        " parameters of the preset have an identifier unknown to the unit and were set by their "
                        "address (the first " + unknownIdentifiers_.first + ").");
    if (setAgain_.count > 0)
        lines.push_back(count(setAgain_) +
                        " parameters of the preset set an address that an earlier one set; the last value was kept "
                        "(the first " + setAgain_.first + ").");
    return lines;
}
