#pragma once

// A non-owning pointer to an object that render threads call through while
// another thread replaces or clears it. A reader borrows the object for the
// length of one call, without locking, allocating or touching a reference count;
// store() and clearIf() wait until no reader still holds the object they
// replace, so once they return the old object may be destroyed.

#include "platform/audio/AudioBlocks.h"

#include <mutex>

template <class T>
class AtomicObjectPointer {
public:
    constexpr AtomicObjectPointer() = default;
    AtomicObjectPointer(const AtomicObjectPointer&) = delete;
    AtomicObjectPointer& operator=(const AtomicObjectPointer&) = delete;

    // Calls visit(object), with nullptr when none is set. Render-thread safe.
    template <class Visitor>
    decltype(auto) borrow(Visitor&& visit) const {
        return slot_.read([&visit](const Entry& entry) -> decltype(auto) { return visit(entry.object); });
    }

    // Not for render threads: may lock, allocate and wait.
    void store(T* object) {
        std::lock_guard lock(writers_);
        slot_.store(Entry{object});
    }
    // Clears the pointer only while it names `object`, so that a later store
    // by another thread is not undone.
    void clearIf(const T* object) {
        std::lock_guard lock(writers_);
        if (borrow([object](T* current) { return current == object; }))
            slot_.reset();
    }

private:
    struct Entry {
        T* object = nullptr;
        explicit operator bool() const { return object != nullptr; }
    };

    platform::AtomicBlock<Entry> slot_;
    std::mutex writers_;
};
