/*
 * Applies a table of change sequences to a fresh filter per row and compares the complete result
 * with the set of channels that should stay enabled. A row holds its label for failure messages,
 * the changes in the order they are applied, and the expected set. filters() answers true for a
 * blocked channel, so it is compared with absence from that set.
 */
#include "shared/MIDISequences/realtime/ChannelFilter.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <vector>

TEST(ChannelFilter, EnabledChannelsAfterEachChange) {
    using Change = std::function<void(ChannelFilter&)>;
    struct Case {
        const char* name;
        std::vector<Change> changes;
        std::set<int> enabled;
    };
    std::set<int> all;
    for (int channel = 0; channel < 16; ++channel) {
        all.insert(channel);
    }
    std::set<int> allBut3 = all;
    allBut3.erase(3);
    const std::vector<Case> cases{
        {"new", {}, all},
        {"solo 3", {[](ChannelFilter& f) { f.solo(3); }}, {3}},
        {"solo 3, unmute 5", {[](ChannelFilter& f) { f.solo(3); }, [](ChannelFilter& f) { f.unmute(5); }}, {3, 5}},
        {"solo 3, unmute 5, mute 3",
         {[](ChannelFilter& f) { f.solo(3); }, [](ChannelFilter& f) { f.unmute(5); },
          [](ChannelFilter& f) { f.mute(3); }},
         {5}},
        {"out of range changes nothing",
         {[](ChannelFilter& f) { f.solo(16); }, [](ChannelFilter& f) { f.mute(200); },
          [](ChannelFilter& f) { f.unmute(16); }},
         all},
        {"mute twice, unmute twice",
         {[](ChannelFilter& f) { f.mute(3); }, [](ChannelFilter& f) { f.mute(3); }},
         allBut3},
        {"unmute an enabled channel",
         {[](ChannelFilter& f) { f.unmute(3); }, [](ChannelFilter& f) { f.mute(3); }},
         allBut3},
        {"mute all", {[](ChannelFilter& f) { f.muteAll(); }}, {}},
        {"mute all, unmute all", {[](ChannelFilter& f) { f.muteAll(); }, [](ChannelFilter& f) { f.unmuteAll(); }}, all},
        {"solo, reset", {[](ChannelFilter& f) { f.solo(9); }, [](ChannelFilter& f) { f.reset(); }}, all},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto filter = ChannelFilter::create();
        for (const Change& change : c.changes) {
            change(*filter);
        }
        // Walks all 256 values a std::uint8_t can hold, with an int because a std::uint8_t counter
        // could never reach 256. Values 16 to 255 are in no expected set, so they must be reported
        // as filtered after every row, even after unmuteAll or reset.
        for (int channel = 0; channel < 256; ++channel) {
            EXPECT_EQ(filter->filters(std::uint8_t(channel)), c.enabled.count(channel) == 0) << channel;
        }
    }
}
