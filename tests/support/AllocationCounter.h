#pragma once

#include <cstddef>

namespace test_support {

// Counts the heap allocations the calling thread makes while it is alive.
// Every test executable links the replaced global operator new behind it.
class AllocationCounter {
public:
    AllocationCounter();
    std::size_t count() const;

private:
    std::size_t start_;
};

} // namespace test_support
