/*
 * Holds the tempo as segments that each start at a known beat and second, so a conversion finds
 * one segment by binary search and goes on linearly from there. Changes are laid down in ascending
 * order, each start worked out at the tempo of the segment before it. The segment at beat 0 exists
 * from the outset, so there is a last segment to extend even for the first change.
 */
#include "platform/midi/TempoMap.h"

#include <algorithm>

TempoMap::TempoMap(std::vector<Point> changes) {
    segments_.reserve(changes.size() + 1);
    const auto byBeats = [](const Point& a, const Point& b) { return a.beats < b.beats; };
    if (!std::is_sorted(changes.begin(), changes.end(), byBeats))
        std::stable_sort(changes.begin(), changes.end(), byBeats);
    for (const Point& change : changes) append(change);
}

void TempoMap::append(Point change) {
    const Segment& last = segments_.back();
    // A beat below the last segment's is raised to it, which keeps the segments ascending for the
    // searches. With 60 bpm from beat 0, a change at beat 4 starts at 0 + 4 * 60 / 60 = 4 s.
    const double beats = std::max(change.beats, last.beats);
    if (beats == last.beats)
        segments_.back().bpm = change.bpm;
    else
        segments_.push_back({beats, last.seconds + (beats - last.beats) * 60.0 / last.bpm, change.bpm});
}

TempoMap TempoMap::fromSeconds(std::vector<TimedPoint> changes) {
    std::stable_sort(changes.begin(), changes.end(),
                     [](const TimedPoint& a, const TimedPoint& b) { return a.seconds < b.seconds; });
    TempoMap map;
    map.segments_.reserve(changes.size() + 1);
    for (const TimedPoint& change : changes) {
        const Segment& last = map.segments_.back();
        const double seconds = std::max(change.seconds, last.seconds);
        if (seconds == last.seconds) {
            map.segments_.back().bpm = change.bpm;
            continue;
        }
        map.segments_.push_back({last.beats + (seconds - last.seconds) * last.bpm / 60.0, seconds, change.bpm});
    }
    return map;
}

const TempoMap::Segment& TempoMap::segmentAtBeats(double beats) const {
    // Starting at the second segment keeps `after - 1` valid even for a beat below 0. At a
    // change's own beat the new segment is found.
    const auto after = std::upper_bound(segments_.begin() + 1, segments_.end(), beats,
                                        [](double b, const Segment& s) { return b < s.beats; });
    return *(after - 1);
}

const TempoMap::Segment& TempoMap::segmentAtSeconds(double seconds) const {
    const auto after = std::upper_bound(segments_.begin() + 1, segments_.end(), seconds,
                                        [](double t, const Segment& s) { return t < s.seconds; });
    return *(after - 1);
}

double TempoMap::secondsForBeats(double beats) const {
    const Segment& at = segmentAtBeats(beats);
    return at.seconds + (beats - at.beats) * 60.0 / at.bpm;
}

double TempoMap::beatsForSeconds(double seconds) const {
    const Segment& at = segmentAtSeconds(seconds);
    return at.beats + (seconds - at.seconds) * at.bpm / 60.0;
}
