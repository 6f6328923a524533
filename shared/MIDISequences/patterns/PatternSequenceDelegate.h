#pragma once

#include <cstdint>

// Told by a pattern sequence when its list of sections grows or shrinks; the
// calls come synchronously on the thread that edits the sequence.
class PatternSequenceDelegate {
public:
    virtual ~PatternSequenceDelegate() = default;

    // `count`: the number of sections after one was appended.
    virtual void onSectionCreated(std::uint16_t count) = 0;
    // `index`: the place the removed section had.
    virtual void onSectionDeleted(std::uint16_t index) = 0;
};
