#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One concrete chord: a chord type on a root.
class ChordRule {
public:
    virtual ~ChordRule() = default;

    // Place in the rule list: chord type * 12 + root.
    std::int64_t index = -1;
    // Root name and the type's short name ("CM", "C#m7").
    std::string shortName;
    // Root name, a blank and the type's long name ("C Major").
    std::string longName;
    std::int64_t inversion = 0;
    // Pitch classes 0 to 11 of the tones, root first, in the chord type's order.
    std::vector<std::int64_t> rule;
};

// The 168 chords of chord types 0 to 13 on the twelve roots, and the two questions
// asked of held notes: which chords they can be (findMatches) and where a chord lies
// when voiced onto them (transpose). Each lookup leaves its answer in the object
// (getMatchingIndex, getOctavePattern, getCurrentKeys), so one caller at a time.
//
// Creation is two-phase so that it ends with the most-derived makeRules(): use
// create(); a subclass constructs itself and calls finishCreation().
class ChordRules {
public:
    static std::shared_ptr<ChordRules> create();

    virtual ~ChordRules() = default;
    ChordRules(const ChordRules&) = delete;
    ChordRules& operator=(const ChordRules&) = delete;

    std::vector<std::shared_ptr<ChordRule>> rules;

    // Appends the rules; a second call appends them again, numbered from 0.
    virtual void makeRules();
    // Every rule whose first tones are exactly the notes' pitch classes, in list
    // order; the entries are the list's own rules, not copies.
    virtual std::vector<std::shared_ptr<ChordRule>> findMatches(const std::vector<std::int64_t>& notes);
    // Position, in the last findMatches() result, of the last rule with no further
    // tones; -1 when there is none.
    virtual std::int64_t getMatchingIndex() const;
    virtual std::shared_ptr<ChordRule> getExactMatch(const std::vector<std::shared_ptr<ChordRule>>& values) const;
    // The pitch classes of the notes, ascending; counts them into the octave pattern.
    // Keys outside 0 to 127 are folded in by steps of 127.
    virtual std::vector<std::int64_t> reduceToOctave(const std::vector<std::int64_t>& notes);
    virtual std::array<std::int64_t, 12> getOctavePattern() const;
    // Moves each note, in order, up to the lowest free key that is a tone of the
    // chord and returns the keys taken, ascending. Notes outside 0 to 127 take no key.
    virtual std::vector<std::int64_t> transpose(const ChordRule& rule, const std::vector<std::int64_t>& notes);
    // The marks of the last transpose(): 0 no tone, 1 free tone, 2 taken.
    virtual std::array<std::int64_t, 128> getCurrentKeys() const;
    // Prints the rule list on the calling thread.
    virtual void dumpout() const;

protected:
    ChordRules() = default;

    template <class Rules>
    static std::shared_ptr<Rules> finishCreation(std::shared_ptr<Rules> rules) {
        rules->makeRules();
        return rules;
    }

    std::int64_t exactMatch = -1;
    std::array<std::int64_t, 12> opattern{};
    std::array<std::int64_t, 128> keys{};
};
