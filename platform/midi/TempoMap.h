#pragma once

// The tempo map of a music sequence: seconds from beats and back through its
// set-tempo changes, 120 beats per minute before the first. Built once from
// the changes (n log n), each conversion is then a binary search, so a player
// or a reader can time every event of a long file through it.

#include <vector>

class TempoMap {
public:
    // 120 beats per minute throughout.
    TempoMap() = default;
    // A change to `bpm` (above 0) at `beats` (not below 0).
    struct Point {
        double beats;
        double bpm;
    };
    // Changes in any order; of those at one beat the last given holds.
    explicit TempoMap(std::vector<Point> changes);

    // A change to `bpm` at `seconds`, as an SMPTE file times it.
    struct TimedPoint {
        double seconds;
        double bpm;
    };
    // Changes in any order; of those at one time the last given holds.
    static TempoMap fromSeconds(std::vector<TimedPoint> changes);

    // One more change, at or after the last one the map holds; at that beat it
    // holds over the one given before.
    void append(Point change);

    double secondsForBeats(double beats) const;
    double beatsForSeconds(double seconds) const;

private:
    // From where a tempo holds on: its beat and second, ascending in both.
    struct Segment {
        double beats;
        double seconds;
        double bpm;
    };
    const Segment& segmentAtBeats(double beats) const;
    const Segment& segmentAtSeconds(double seconds) const;

    std::vector<Segment> segments_{{0.0, 0.0, 120.0}};
};
