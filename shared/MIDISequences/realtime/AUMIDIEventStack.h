#pragma once

#include "shared/MIDISequences/realtime/AUMIDIEventEx.h"

#include <cstddef>
#include <memory>
#include <vector>

// A ring of MAXEVENTS records built in advance, each with MAXBYTES of data, so
// that a render thread can take a record and copy an event into it without
// allocating: next() only moves an index. A record handed out is handed out
// again after MAXEVENTS further calls; its content is good until then.
// One render thread at a time; no locks.
class AUMIDIEventStack {
public:
    static constexpr std::size_t MAXEVENTS = 512;

    AUMIDIEventStack();
    AUMIDIEventStack(const AUMIDIEventStack&) = delete;
    AUMIDIEventStack& operator=(const AUMIDIEventStack&) = delete;

    // The next record in turn, wrapping after the last one. Returned by
    // reference so the render thread does not touch the reference count.
    const AUMIDIEventExPtr& next() noexcept {
        if (currentIndex >= items.size()) {
            currentIndex = 0;
        }
        return items[currentIndex++];
    }

private:
    std::vector<AUMIDIEventExPtr> items;
    std::size_t currentIndex = 0;
};
