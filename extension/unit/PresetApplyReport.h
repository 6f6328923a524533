#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// What applying one preset met that the user should hear of: entries passed
// over, taken with a doubt or clamped. Each kind is counted with its first
// case, so a hostile file gives a few lines, not one per entry.
class PresetApplyReport {
public:
    // The unit has no parameter at the address: skipped.
    void unknownAddress(std::uint64_t address);
    void clamped();
    // The identifier names another parameter than the address: skipped.
    void identifierOfAnother(std::uint64_t address, const std::string& own, const std::string& named);
    // The identifier is none of the unit's: set by the address.
    void unknownIdentifier(std::uint64_t address, const std::string& own, const std::string& named);
    // The entry is set; one that sets an address again wins over the earlier.
    void set(std::uint64_t address, const std::string& own, float value);
    // The value each address keeps, to be set once.
    const std::map<std::uint64_t, float>& kept() const { return kept_; }

    // One warning per kind met, without the speaker's prefix.
    std::vector<std::string> warnings() const;

private:
    struct Kind {
        std::size_t count = 0;
        std::string first;  // where the first was met
        void note(std::string where) {
            if (count++ == 0) first = std::move(where);
        }
    };
    Kind unknownAddresses_, clamped_, identifiersOfOthers_, unknownIdentifiers_, setAgain_;
    std::map<std::uint64_t, float> kept_;
};
