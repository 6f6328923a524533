/*
 * Prints a system-exclusive event without UserEvent's text line or the general EventNode lines.
 */
#include "shared/MIDISequences/tree/SystemExclusiveEvent.h"

#include "shared/Common/PrintHelpers.h"

void SystemExclusiveEvent::dumpout() const {
    safeprint("\t\ttype: " + std::to_string(type) + ".");
    safeprint("\t\tlength: " + std::to_string(length) + ".");
    dumpPayload();
}
