#pragma once

#include <cstddef>

namespace test_support {

// Counts the heap allocations the calling thread makes while it is alive, and
// the bytes they ask for (freed ones too). Every test executable links the
// replaced global operator new behind it.
class AllocationCounter {
public:
    AllocationCounter();
    std::size_t count() const;
    std::size_t bytes() const;

private:
    std::size_t start_;
    std::size_t startBytes_;
};

// Memory running out where a large buffer is made, the same way on every run: while
// alive, allocations of at least `bytes` on the calling thread fail (operator new
// throws std::bad_alloc, its nothrow forms return null), once the first `spared` of
// them have succeeded. Smaller allocations and other threads go on as ever.
class FailingLargeAllocations {
public:
    explicit FailingLargeAllocations(std::size_t bytes, std::size_t spared = 0);
    ~FailingLargeAllocations();
    FailingLargeAllocations(const FailingLargeAllocations&) = delete;
    FailingLargeAllocations& operator=(const FailingLargeAllocations&) = delete;

    // The allocations refused so far.
    std::size_t failed() const;
};

// Memory running out at one allocation, counted on the calling thread from the
// moment it is made: while alive, its `nth` allocation (1: the next) of any size
// fails as above, and with Then::failToo every one after it as well. Other threads
// go on as ever. Counting a successful call with AllocationCounter first gives the
// n to try.
class FailingAllocation {
public:
    enum class Then { succeed, failToo };
    explicit FailingAllocation(std::size_t nth, Then then = Then::succeed);
    ~FailingAllocation();
    FailingAllocation(const FailingAllocation&) = delete;
    FailingAllocation& operator=(const FailingAllocation&) = delete;

    // The allocations refused so far.
    std::size_t failed() const;
};

} // namespace test_support
