#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The display names of the 128 MIDI keys ("C-2" to "G8", index = key number), with
// the two questions asked of them. The process shares one instance, noteNames().
class NoteNames {
public:
    NoteNames();

    std::vector<std::string> values;

    // The index of the first entry equal to `key` (whole text, case-sensitive), or -1.
    std::int64_t getKeyNumber(std::string_view key) const;
    // True when the name at `key` holds a sharp; false outside 0 to 127 and past
    // the end of a shorter replacement list.
    bool isBlackKey(std::int64_t key) const;
};

// The shared instance, built on first use (safe when several threads get there first).
NoteNames& noteNames();
