/*
 * Collects a track's notes with provisional ends, then sorts them by channel and key so that each
 * can be compared with the next later start in its slot. Event indices carried through the sort
 * lead corrections back to the right entry of the result.
 */
#include "platform/midi/NoteEnds.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <tuple>

namespace {

// How far a float duration, added to its start in double, may stand from the end it was meant to give.
double roundingOf(double start, float duration) {
    // The gap to the next larger float bounds the error of the stored duration; the second term
    // allows for double arithmetic at late times.
    const double ulp = double(std::nextafter(duration, INFINITY)) - double(duration);
    return ulp + (start + double(duration)) * 0x1p-50;
}

} // namespace

std::vector<double> noteEnds(const MusicTrackData& track) {
    std::vector<double> ends(track.stored.size(), 0.0);
    struct Start {
        std::uint16_t slot; // channel * 128 + key
        double time;
        float duration;
        std::size_t index;
    };
    std::vector<Start> starts;
    std::size_t i = 0;
    track.stored.forEach([&](const MusicEvent& event) {
        // Counted before the filter, so skipped events still take up their 0 entry.
        const std::size_t index = i++;
        if (event.type() != kMusicEventType_MIDINoteMessage || event.size() < sizeof(MIDINoteMessage)) return;
        const auto* note = static_cast<const MIDINoteMessage*>(event.data());
        ends[index] = std::max(event.time(), event.end());
        starts.push_back({std::uint16_t((note->channel & 0x0F) * 128 + (note->note & 0x7F)), event.time(), note->duration,
                          index});
    });
    std::stable_sort(starts.begin(), starts.end(),
                     [](const Start& a, const Start& b) { return std::tie(a.slot, a.time) < std::tie(b.slot, b.time); });
    // Each note against the next later start of its key.
    for (std::size_t i = 0, next = 0; i < starts.size(); ++i) {
        // Never moves back, which keeps the scan linear; notes starting together share one
        // following start.
        next = std::max(next, i + 1);
        while (next < starts.size() && starts[next].slot == starts[i].slot && starts[next].time <= starts[i].time) ++next;
        if (next == starts.size() || starts[next].slot != starts[i].slot) continue;
        double& end = ends[starts[i].index];
        const double following = starts[next].time;
        // With start 0, duration 0.1f and a following start at 0.1, the excess of about 1.5e-9 is
        // below the 7.5e-9 gap, so the end becomes 0.1. Longer overlaps stay.
        if (end > following && end - following <= roundingOf(starts[i].time, starts[i].duration)) end = following;
    }
    return ends;
}
