#pragma once

// One allocation of a unit's render resources with memory running out at its nth
// heap allocation (and, with Then::failToo, at every one after it), and what the
// call answered; the tables of allocation failures are made of these, for n = 1, 2,
// ... until a call makes fewer allocations than n and succeeds.

#include "platform/audio/AUAudioUnit.h"
#include "tests/support/AllocationCounter.h"

#include <cstddef>
#include <functional>
#include <new>
#include <string>

namespace test_support {

// Far more allocations than any unit's allocation makes: where a table gives up.
inline constexpr std::size_t kMostAllocations = 5000;

struct RefusedAllocation {
    bool reached = false;  // the call made at least n allocations: one failed
    bool escaped = false;  // std::bad_alloc left the call
    bool returned = false;
    NSInteger code = 0;    // the error's code

    // Empty when the call refused as it should: false and kAudio_MemFullError,
    // nothing escaping; else what was wrong.
    std::string wrongAnswer() const {
        if (escaped)
            return "std::bad_alloc escaped";
        if (returned)
            return "returned true";
        if (code != kAudio_MemFullError)
            return "error " + std::to_string(code);
        return {};
    }
};

// Adds what else is wrong to a row of a table.
inline void alsoWrong(std::string& row, const std::string& more) {
    if (!more.empty())
        row += (row.empty() ? "" : "; ") + more;
}

inline RefusedAllocation allocateRunningOutAt(AUAudioUnit& unit, std::size_t nth,
                                              FailingAllocation::Then then = FailingAllocation::Then::succeed) {
    RefusedAllocation answer;
    NSError error;  // made before memory runs out
    {
        FailingAllocation failing(nth, then);
        try {
            answer.returned = unit.allocateRenderResources(&error);
        } catch (const std::bad_alloc&) {
            answer.escaped = true;
        }
        answer.reached = failing.failed() > 0;
    }
    answer.code = error.code();
    return answer;
}

// A table of allocation failures: `allocate(n)` runs one allocation with memory running
// out at its nth heap allocation, for n = 1, 2, ... until a call makes fewer; after each
// that reached its failure, `inspect` adds to the row what else is wrong with the unit
// (and may make it sound again for the next row).
struct AllocationFailureTable {
    std::string rows;            // one line for each allocation that left something wrong
    std::size_t allocations = 0; // how many the call makes
    bool succeedsWithMemoryToSpare = false;
};

inline AllocationFailureTable tabulateAllocationFailures(const std::function<RefusedAllocation(std::size_t nth)>& allocate,
                                                         const std::function<void(std::string& wrong)>& inspect) {
    AllocationFailureTable table;
    for (std::size_t nth = 1; nth < kMostAllocations; ++nth) {
        const RefusedAllocation answer = allocate(nth);
        if (!answer.reached) {
            table.succeedsWithMemoryToSpare = answer.returned;
            break;
        }
        table.allocations = nth;
        std::string wrong = answer.wrongAnswer();
        inspect(wrong);
        if (!wrong.empty())
            table.rows += "allocation " + std::to_string(nth) + ": " + wrong + "\n";
    }
    return table;
}

} // namespace test_support
