#pragma once

#include <cstdint>

// What the panel reports: parameter edits and the options that are no edit
// (0: display contrast, 1000: the Presets button).
class KOVQZChorusViewDelegate {
public:
    virtual ~KOVQZChorusViewDelegate() = default;
    virtual void onKOVQZChorusViewParameter(std::int64_t address, float value) = 0;
    virtual void onKOVQZChorusViewOption(std::int64_t address, float value) = 0;
};
