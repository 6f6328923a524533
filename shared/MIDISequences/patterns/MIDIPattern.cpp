/*
 * Keeps a music sequence with one working track, musicTrack_, alongside a tree of nodes. Writing
 * goes from tree to track: events are added in time order, then length, loop, mute and solo are
 * set, and a save does this before it stores the file. Loading goes the other way and rebuilds the
 * tree from the first track of the file. Range edits change the track directly, after check has
 * corrected the positions, and then followTrack refreshes the tree; without that step the next
 * save would overwrite the edit with the old tree.
 */
#include "shared/MIDISequences/patterns/MIDIPattern.h"
#include "shared/MIDISequences/MIDIConsole.h"

#include "platform/foundation/Console.h"
#include "platform/midi/MusicSequenceFile.h"
#include "shared/Common/NumberText.h"
#include "shared/MIDISequences/sequence/NodesInTimeOrder.h"
#include "shared/MIDISequences/tree/PatternNode.h"
#include "shared/MIDISequences/tree/SequenceNode.h"
#include "shared/MIDISequences/tree/TrackNode.h"

#include <cmath>
#include <string>
#include <utility>

namespace {

// The caller's number leads the message, as in "51 Fehler: -50.", with the explanation on the next
// line.
std::string numbered(int number, OSStatus status, std::string_view text) {
    return std::to_string(number) + " Fehler: " + std::to_string(status) + ". \n" + std::string(text);
}

// Serves both a missing partner pattern in exchange and a missing track node in writeTrackNode.
constexpr std::string_view kNoOther = "Fehler: Die Quell Spur ist undefiniert.";
constexpr std::string_view kNotANumber = "Fehler: Die Position ist keine endliche Zahl.";

} // namespace

std::shared_ptr<MIDIPattern> MIDIPattern::create() {
    auto pattern = make<MIDIPattern>(trackCount);
    pattern->setMaxTracks(trackCount);
    // Keeps the track layout of the file instead of making one track per channel, so track 0 in
    // loadFromFile is a track as the file has it.
    pattern->setLoadFlag(kMusicSequenceLoadSMF_PreserveTracks);
    return pattern;
}

// The requested number of tracks is ignored and one is made. If no sequence can be created, the
// present sequence and track stay in use.
void MIDIPattern::create(std::uint16_t) {
    MusicSequence fresh;
    if (const auto status = NewMusicSequence(&fresh); status != noErr) {
        say(numbered(51, status, "Es konnte keine Sequenz erzeugt werden."));
        return;
    }
    setMusicSequence(fresh);
    MusicTrack track;
    if (const auto status = MusicSequenceNewTrack(fresh, &track); status != noErr) {
        say("Fehler: Die interne Spur konnte nicht erzeugt werden. : " + std::to_string(status));
        // The sequence has already been replaced, so the former track must not stay in use. With
        // an empty handle canWrite refuses later writes.
        musicTrack_ = {};
        return;
    }
    musicTrack_ = track;
}

// The index plays no part: whichever is asked for, the answer is the one working track.
MusicTrack MIDIPattern::getTrack(std::int64_t) { return musicTrack_; }

// A failure yields 0.0. The range check then clamps both ends to 0 and refuses the range as empty.
double MIDIPattern::getLength() const {
    double length = 0.0;
    UInt32 size = 0;
    if (const auto status = MusicTrackGetProperty(musicTrack_, kSequenceTrackProperty_TrackLength, &length, &size);
        status != noErr) {
        say(numbered(83, status, "Die Länge der Spur konnte nicht ermittelt werden."));
        return 0.0;
    }
    return length;
}

// --- Conversions ------------------------------------------------------------------

bool MIDIPattern::canWrite() const {
    // Both are tested because create can leave a sequence without a track.
    if (!musicSequence()) {
        say("Fehler: Die Ziel Sequenz ist undefiniert.");
        return false;
    }
    if (!musicTrack_) {
        say("Fehler: Die Ziel Spur ist undefiniert.");
        return false;
    }
    return true;
}

void MIDIPattern::writeSettings(const PatternNode& pattern) {
    // Example: 4 beats times 2 bars gives a length of 8. Converting first keeps the product out of
    // integer arithmetic.
    const double length = double(pattern.beats) * double(pattern.bars);
    setTrackLength(musicTrack_, length);
    setLoopInfo(musicTrack_, 0.0, pattern.loop ? length : 0.0, 0);
    setMuteStatus(musicTrack_, pattern.mute);
    setSoloStatus(musicTrack_, pattern.solo);
    // A negative offset means no change: the track keeps the offset it has.
    if (pattern.offset >= 0.0)
        setOfssetTime(musicTrack_, pattern.offset);
}

// The track argument is ignored; writes go to musicTrack_. The checks come before the clearing, so
// a null node leaves the track's events in place.
void MIDIPattern::patternNodeToMusicTrack(const std::shared_ptr<PatternNode>& patternNode, const MusicTrack&) {
    if (!canWrite())
        return;
    if (!patternNode) {
        say("Fehler: Das Quell Pattern ist undefiniert.");
        return;
    }
    writingAnew();
    // Needs its name: it lives to the end of the method and so spans the clearing and each write,
    // where an unnamed temporary would end on this line.
    const TalliedWrites tally(*this);
    clear(musicTrack_);
    NodesInTimeOrder order;
    order.add(patternNode->events, 0);
    order.visit([&](const std::shared_ptr<EventNode>& event, std::uint32_t) { eventsToMusicTrack(event, musicTrack_); });
    writeSettings(*patternNode);
}

void MIDIPattern::patternNodeToMusicSequence(const std::shared_ptr<PatternNode>& patternNode) {
    clear();
    patternNodeToMusicTrack(patternNode, musicTrack_);
}

// Writes without a tempo node, so only the events of the track node itself reach the track.
void MIDIPattern::trackNodeToMusicTrack(const std::shared_ptr<TrackNode>& trackNode, const MusicTrack&) {
    writeTrackNode(trackNode, nullptr);
}

void MIDIPattern::writeTrackNode(const std::shared_ptr<TrackNode>& trackNode,
                                 const std::shared_ptr<TrackNode>& tempoNode) {
    if (!canWrite())
        return;
    if (!trackNode) {
        say(kNoOther);
        return;
    }
    // The one track is the whole of what a save writes.
    writingAnew();
    const TalliedWrites tally(*this);
    clear(musicTrack_);
    // Tempos ahead of the track's events of their tick, where a file keeps them.
    constexpr std::uint32_t kTempo = 0, kEvents = 1;
    // Both sources share one order, so tempos and events are written interleaved by time instead
    // of one list after the other.
    NodesInTimeOrder order;
    if (tempoNode)
        order.add(tempoNode->events, kTempo);
    addTrackNode(order, *trackNode, kEvents);
    order.visit([&](const std::shared_ptr<EventNode>& event, std::uint32_t list) {
        if (list == kTempo)
            tempoIntoMusicTrack(event, musicTrack_);
        else
            eventsToMusicTrack(event, musicTrack_);
    });
    // The patterns share one track, so each one's settings replace those before it and the last
    // non-null pattern wins. Its offset counts only if it is not negative; otherwise an earlier
    // one stays.
    for (const auto& pattern : trackNode->patterns)
        if (pattern)
            writeSettings(*pattern);
}

void MIDIPattern::trackNodeToMusicSequence(const std::shared_ptr<TrackNode>& trackNode) {
    trackNodeToMusicTrack(trackNode, musicTrack_);
}

// The tree's tempo node holds the set-tempo events of the pattern's own track,
// the only one it reads: they go back there.
void MIDIPattern::sequenceNodeToMusicSequence() {
    // Without a tree, or with one that has no tracks, the sequence stays as it is and a save
    // stores that. Otherwise only the first track node is written.
    const auto tree = sequenceNode();
    if (!tree || tree->getTrackCount() == 0)
        return;
    clear();
    writeTrackNode(tree->child(0), tree->getTempoTrack());
}

// Decides before the file is touched: a save that would leave events out
// writes nothing.
bool MIDIPattern::saveToFile(const platform::URL& url) {
    // The count is compared with its earlier value: 3 before and 5 after means two events were
    // refused by this write. By then the sequence in memory has been rewritten, even though the
    // file is not.
    const auto refused = refusedWrites();
    sequenceNodeToMusicSequence();
    if (refusedWrites() != refused) {
        say("Fehler: " + std::to_string(refusedWrites() - refused) + " Events wurden nicht gespeichert.");
        return false;
    }
    return MIDISequence::saveToFile(url);
}
// Lets only the working track through, so the events of further tracks in a loaded file are passed
// over.
void MIDIPattern::iterateEvents(const MusicTrack& track, std::int64_t index) {
    if (track == musicTrack_)
        MIDISequence::iterateEvents(track, index);
}

bool MIDIPattern::loadFromFile(const platform::URL& url) {
    if (!MIDISequence::loadFromFile(url))
        return false;
    MusicTrack first;
    // A file without tracks gets an empty one, so that later writes and edits have a target.
    if (MusicSequenceGetIndTrack(musicSequence(), 0, &first) != noErr) {
        if (const auto status = MusicSequenceNewTrack(musicSequence(), &first); status != noErr) {
            say("Fehler: Die interne Spur konnte nicht erzeugt werden. : " + std::to_string(status));
            first = {};
        }
    }
    // Has to come before the tree is rebuilt, because iterateEvents accepts only the track named
    // here.
    musicTrack_ = first;
    if (!sequenceNode())
        setSequenceNode(SequenceNode::create(trackCount));
    musicSequenceToSequenceNode();
    return true;
}

// --- Range editing ---------------------------------------------------------------

bool MIDIPattern::check(double& begin, double& end) const {
    // Tested first because comparisons with NaN are false: it would slip past the limits and the
    // equality test below.
    if (!std::isfinite(begin) || !std::isfinite(end)) {
        say(kNotANumber);
        return false;
    }
    // With a length of 8, the pair -1 and 4 becomes 0 and 4. The pair 10 and 2 becomes 8 and 2 and
    // is then swapped to 2 and 8. The pair 9 and 12 collapses to 8 and 8 and is refused.
    const double length = getLength();
    if (begin < 0.0) {
        begin = 0.0;
        say("Warnung: Die Anfangsposition ist kleiner als 0.0.");
    } else if (begin > length) {
        begin = length;
        say("Warnung: Die Anfangsposition ist größer als die Länge " + text(length) + ".");
    }
    if (end < 0.0) {
        end = 0.0;
        say("Warnung: Die Endposition ist kleiner als 0.0.");
    } else if (end > length) {
        end = length;
        say("Warnung: Die Endposition ist größer als die Länge " + text(length) + ".");
    }
    if (begin > end) {
        std::swap(begin, end);
        say("Warnung: Die Anfangsposition ist größer als die Endposition.");
    }
    if (begin == end) {
        say("Fehler: Die Anfangsposition ist gleich der Endposition.");
        return false;
    }
    return true;
}

bool MIDIPattern::check(double& destination) const {
    if (!std::isfinite(destination)) {
        say(kNotANumber);
        return false;
    }
    // The end itself is allowed, so events can be placed behind the last one. On a track of length
    // 0 each destination becomes 0.
    const double length = getLength();
    if (destination < 0.0) {
        destination = 0.0;
        say("Warnung: Die Zielposition ist 0.0.");
    } else if (destination > length) {
        destination = length;
        say("Warnung: Die Zielposition ist kleiner die Länge " + text(length) + ".");
    }
    return true;
}

// The tree is the source for the next save, so it is read again from the edited track. A pattern
// without a tree has nothing to refresh.
void MIDIPattern::followTrack() {
    if (sequenceNode())
        musicSequenceToSequenceNode();
}

void MIDIPattern::clearRange(double begin, double end) {
    if (!check(begin, end))
        return;
    // Clearing leaves a gap: events after the range keep their positions, unlike in cut.
    if (MusicTrackClear(musicTrack_, begin, end) != noErr)
        say("Fehler: Die Spur konnte nicht geleert werden.");
    followTrack();
}

void MIDIPattern::cut(double begin, double end) {
    if (!check(begin, end))
        return;
    // Cutting closes the gap: after removing 2 to 4, an event at 5 moves to 3.
    if (MusicTrackCut(musicTrack_, begin, end) != noErr)
        say("Fehler: Die Events konnten nicht ausgeschnitten werden.");
    followTrack();
}

void MIDIPattern::move(double begin, double end, double destination) {
    // Both checks finish before the track is touched, so a refused position changes nothing.
    if (!check(begin, end) || !check(destination))
        return;
    if (MusicTrackMoveEvents(musicTrack_, begin, end, destination) != noErr)
        say("Fehler: Die Events konnten nicht verschoben werden.");
    followTrack();
}

// Common path of the merge and copy methods: fromOther picks the direction, and the positions are
// corrected in the local copies before use.
void MIDIPattern::exchange(Exchange kind, MIDIPattern* other, bool fromOther, double begin, double end,
                           double destination) {
    if (!other) {
        say(kNoOther);
        return;
    }
    const MIDIPattern& source = fromOther ? *other : *this;
    MIDIPattern& target = fromOther ? *this : *other;
    // The range is limited by the length of the source, the destination by that of the target,
    // which may differ.
    if (!source.check(begin, end) || !target.check(destination))
        return;
    if (kind == Exchange::Merge) {
        // Merging lays the events over those of the target. The insertion below instead pushes the
        // target's events from the destination onwards back by the length of the range.
        if (MusicTrackMerge(source.musicTrack_, begin, end, target.musicTrack_, destination) != noErr)
            say("Fehler: Die Spuren konnten nicht zusammengeführt werden.");
    } else if (MusicTrackCopyInsert(source.musicTrack_, begin, end, target.musicTrack_, destination) != noErr) {
        say(fromOther ? "Fehler: Die Events konnten nicht in diese Spur eingefügt werden."
                      : "Fehler: Die Events konnten nicht in die andere Spur eingefügt werden.");
    }
    // Only the target's track has changed, so the source's tree needs no refresh.
    target.followTrack();
}

void MIDIPattern::mergeFrom(const std::shared_ptr<MIDIPattern>& other) {
    // The null test keeps getLength from being called on a missing pattern, which exchange then
    // reports. A source of length 0 is refused there as an empty range.
    exchange(Exchange::Merge, other.get(), true, 0.0, other ? other->getLength() : 0.0, 0.0);
}

void MIDIPattern::mergeTo(const std::shared_ptr<MIDIPattern>& other) {
    // The length is that of this pattern, the source here, so its whole track is merged at the
    // start of the other.
    exchange(Exchange::Merge, other.get(), false, 0.0, other ? getLength() : 0.0, 0.0);
}

void MIDIPattern::mergeFrom(const std::shared_ptr<MIDIPattern>& other, double begin, double end, double destination) {
    exchange(Exchange::Merge, other.get(), true, begin, end, destination);
}

void MIDIPattern::mergeTo(const std::shared_ptr<MIDIPattern>& other, double begin, double end, double destination) {
    exchange(Exchange::Merge, other.get(), false, begin, end, destination);
}

void MIDIPattern::copyFrom(const std::shared_ptr<MIDIPattern>& other, double begin, double end, double destination) {
    exchange(Exchange::Copy, other.get(), true, begin, end, destination);
}

void MIDIPattern::copyTo(const std::shared_ptr<MIDIPattern>& other, double begin, double end, double destination) {
    exchange(Exchange::Copy, other.get(), false, begin, end, destination);
}
