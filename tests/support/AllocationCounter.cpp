/*
 * Replaces the program's global new and delete so that tests can count allocations and make chosen
 * ones fail. The replaced forms of new pass through allocate(), which updates this thread's
 * counters, consults the two failure settings and then takes memory from the C heap.
 * AllocationCounter reads the counters, while FailingLargeAllocations and FailingAllocation fill
 * in a setting on construction and clear it on destruction. All this state is per thread, so a
 * guard affects, and should be read from, only the thread that made it.
 */
#include "tests/support/AllocationCounter.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

// The per-thread state must stay plain values: anything here that allocated would call back into
// allocate().
thread_local std::size_t allocationsOnThisThread = 0;
thread_local std::size_t bytesAskedOnThisThread = 0;

// What FailingLargeAllocations asks of this thread; no size fails by default.
struct LargeAllocationFailure {
    std::size_t bytes = SIZE_MAX;
    // Requests of that size still let through before failures begin.
    std::size_t spared = 0;
    std::size_t failed = 0;
};
thread_local LargeAllocationFailure largeAllocationFailure;

// What FailingAllocation asks of this thread; none fails by default.
struct CountedFailure {
    std::size_t countdown = 0;  // allocations up to and with the one that fails; 0: none
    bool failToo = false;       // every one after it fails as well
    // Set once the counted allocation has failed with failToo, and held until the guard is
    // destroyed.
    bool failing = false;
    std::size_t failed = 0;
};
thread_local CountedFailure countedFailure;

// Returns null for a failure, forced or real; each caller turns that into an exception or passes
// it on.
void* allocate(std::size_t size, std::size_t alignment) {
    // Counted before any failure is decided, so refused requests are included, and with the size
    // as asked, before the adjustments below.
    ++allocationsOnThisThread;
    bytesAskedOnThisThread += size;
    CountedFailure& counted = countedFailure;
    // With a countdown of 3, two requests lower it to 1 and the third brings it to 0 and fails. At
    // 0 it is no longer lowered, so a single failure does not repeat.
    if (counted.failing || (counted.countdown != 0 && --counted.countdown == 0)) {
        counted.failing = counted.failToo;
        ++counted.failed;
        return nullptr;
    }
    LargeAllocationFailure& failure = largeAllocationFailure;
    // With 1000 bytes and 2 spared, the first two requests of at least 1000 bytes succeed and
    // later ones all fail, since spared then stays at 0.
    if (size >= failure.bytes) {
        if (failure.spared == 0) {
            ++failure.failed;
            return nullptr;
        }
        --failure.spared;
    }
    // malloc(0) may return null, which the callers would take for a failure; operator new must
    // give a real pointer even for size 0.
    if (size == 0)
        size = 1;
    void* pointer = nullptr;
    if (alignment <= alignof(std::max_align_t)) {
        pointer = std::malloc(size);
    } else {
        // aligned_alloc wants a multiple of the alignment: 100 bytes at alignment 64 become 128.
        size = (size + alignment - 1) / alignment * alignment;
        pointer = std::aligned_alloc(alignment, size);
    }
    return pointer;
}

} // namespace

namespace test_support {

// Takes a snapshot instead of resetting the totals, so counters can be nested.
AllocationCounter::AllocationCounter() : start_(allocationsOnThisThread), startBytes_(bytesAskedOnThisThread) {}

std::size_t AllocationCounter::count() const { return allocationsOnThisThread - start_; }

std::size_t AllocationCounter::bytes() const { return bytesAskedOnThisThread - startBytes_; }

FailingLargeAllocations::FailingLargeAllocations(std::size_t bytes, std::size_t spared) {
    // Replaces the whole setting, including the failure count. Guards of the same kind do not
    // stack: destroying one restores the defaults, not an earlier guard's values.
    largeAllocationFailure = {bytes, spared, 0};
}

FailingLargeAllocations::~FailingLargeAllocations() { largeAllocationFailure = {}; }

std::size_t FailingLargeAllocations::failed() const { return largeAllocationFailure.failed; }

FailingAllocation::FailingAllocation(std::size_t nth, Then then) {
    // The count starts with the next allocation on this thread, whoever makes it.
    countedFailure = {nth, then == Then::failToo, false, 0};
}

FailingAllocation::~FailingAllocation() { countedFailure = {}; }

std::size_t FailingAllocation::failed() const { return countedFailure.failed; }

} // namespace test_support

void* operator new(std::size_t size) {
    if (void* pointer = allocate(size, alignof(std::max_align_t)))
        return pointer;
    throw std::bad_alloc();
}
// Forwards to the single form, so an array is counted once.
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    if (void* pointer = allocate(size, static_cast<std::size_t>(alignment)))
        return pointer;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) { return operator new(size, alignment); }
// The nothrow forms hand back the null from allocate() instead of throwing.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size, alignof(std::max_align_t));
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return allocate(size, alignof(std::max_align_t));
}
// free() takes blocks from both malloc and aligned_alloc, so the delete forms can ignore size and
// alignment. New and delete have to be replaced together for this to hold.
void operator delete(void* pointer) noexcept { std::free(pointer); }
void operator delete[](void* pointer) noexcept { std::free(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { std::free(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { std::free(pointer); }
void operator delete(void* pointer, std::align_val_t) noexcept { std::free(pointer); }
void operator delete[](void* pointer, std::align_val_t) noexcept { std::free(pointer); }
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept { std::free(pointer); }
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept { std::free(pointer); }
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return allocate(size, static_cast<std::size_t>(alignment));
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept { std::free(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { std::free(pointer); }
void operator delete(void* pointer, std::align_val_t, const std::nothrow_t&) noexcept { std::free(pointer); }
void operator delete[](void* pointer, std::align_val_t, const std::nothrow_t&) noexcept { std::free(pointer); }
