#pragma once

#include <string_view>

// The system's two console helpers. Both copy the text and print it, followed by
// a line feed, later on the main queue; lines keep the order of the calls. On a
// render thread the text travels through the preallocated render message queue
// instead, so the caller never allocates, locks or waits.
void debugprint(std::string_view text);
void safeprint(std::string_view text);
