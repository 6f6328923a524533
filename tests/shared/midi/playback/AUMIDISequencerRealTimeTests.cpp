// The sequencer's render path: no allocation, and control calls that overlap it.
#include "tests/shared/midi/playback/AUMIDISequencerFixture.h"

#include "tests/support/AllocationCounter.h"

#include <atomic>
#include <thread>

using namespace sequencer_test;

namespace {

// Builds a name record followed by a note every 7 ticks with its note-off 5 ticks later and a
// controller one tick after that, spread over all 16 channels.
std::vector<FileEvent> busyFile(int notes) {
    std::vector<FileEvent> events{{0, {0xFF, 0x03, 0x04, 'n', 'a', 'm', 'e'}}};
    for (int i = 0; i < notes; ++i) {
        const auto tick = std::uint32_t(i * 7);
        events.push_back({tick, {std::uint8_t(0x90 | (i % 16)), std::uint8_t(36 + i % 60), 100}});
        events.push_back({tick + 5, {std::uint8_t(0x80 | (i % 16)), std::uint8_t(36 + i % 60), 0}});
        events.push_back({tick + 6, volume(i % 16, i % 128)});
    }
    // The sort is stable, which keeps the name record ahead of the first note although both lie at
    // tick 0.
    std::stable_sort(events.begin(), events.end(),
                     [](const FileEvent& a, const FileEvent& b) { return a.tick < b.tick; });
    return events;
}

} // namespace

// Counts allocations through wraps, a deferred load, seeks, pauses, mutes, a stop and a cycle that
// overfills the node pool.
TEST_F(SequencerTest, TheRenderPathNeverAllocates) {
    load(busyFile(200));
    // A load that waits for the wrap, read now.
    sequencer->loadMIDIFile(writeFile("next.mid", standardMIDIFile(busyFile(120))), false);
    sequencer->setIsLooping(true);
    sequencer->setTempoFactor(3.0);
    sequencer->start(512);
    // A cycle with more nodes than the pool holds: 1024 injected and 1500 file events.
    std::vector<FileEvent> crowd;
    for (int i = 0; i < 1500; ++i)
        crowd.push_back({0, volume(i % 16, 1)});
    const auto crowded = AUMIDISequencer::create();
    crowded->loadMIDIFile(writeFile("crowd.mid", standardMIDIFile(crowd)), true);
    crowded->start(512);
    // Sends out the resets that start() queued, before any file event is due. Otherwise they would
    // take up room in the injection queue, and the loop below could not place all its messages.
    crowded->process(0, 0);
    for (std::size_t i = 0; i < AUMIDISequencer::INJECTEDEVENTS; ++i)
        crowded->sendEvent(1, 0xB0, 1, 2);

    // Only the render calls are counted; the control calls between them may allocate.
    std::size_t allocations = 0;
    std::size_t emitted = 0;
    // The counter exists for one round of render calls, and its count is read before any test
    // macro runs, since those may allocate too. The nodes are walked through head.next, as a host
    // would do.
    const auto render = [&](const std::shared_ptr<AUMIDISequencer>& target, std::int64_t time) {
        const test_support::AllocationCounter counter;
        for (const AURenderEvent* node = target->process(time, 512); node != nullptr; node = node->head.next)
            ++emitted;
        target->processInternal(time + 512, 0);
        allocations += counter.count();
    };
    std::int64_t time = 512;
    // The waiting load is taken in at the first of these wraps, so the change of events is counted
    // as well.
    for (; delegate.loops < 3; time += 512)
        render(sequencer, time);
    // Seeks, pauses and mutes between calls are released by the render path.
    sequencer->seekToPosition(0.5);
    render(sequencer, time += 512);
    sequencer->pause();
    render(sequencer, time += 512);
    sequencer->_continue();
    sequencer->mute(3);
    render(sequencer, time += 512);
    // Without looping the next end of the file stops playback, which brings the stop into the
    // counted calls.
    sequencer->setIsLooping(false);
    while (delegate.stops == 0)
        render(sequencer, time += 512);
    render(crowded, 512);
    EXPECT_EQ(allocations, 0u);

    EXPECT_GT(emitted, 400u);
    EXPECT_EQ(delegate.loads, 2);  // the deferred load was taken in
    // The pool holds RENDERNODES nodes, and the 1024 + 1500 events due in one call take one each,
    // so whatever exceeds the pool is dropped and counted.
    EXPECT_EQ(crowded->droppedRenderEvents(), 1024u + 1500u - AUMIDISequencer::RENDERNODES);
    const auto printed = lines();
    EXPECT_NE(std::find(printed.begin(), printed.end(),
                        "AUMIDISequencer::WARNING: " + std::to_string(1024 + 1500 - AUMIDISequencer::RENDERNODES) +
                            " MIDI events were dropped (no free render node)."),
              printed.end());
}

// One thread makes 20000 render calls of 64 frames while this one keeps changing the state. What
// is played depends on timing, so only the fact that something was played is checked.
TEST_F(SequencerTest, ControlCallsMayOverlapRenderCalls) {
    load(busyFile(100));
    sequencer->setIsLooping(true);
    sequencer->start(512);
    std::atomic<bool> done{false};
    std::atomic<std::size_t> emitted{0};
    std::thread render([&] {
        std::size_t count = 0;
        for (std::int64_t time = 512; time < 512 + 64 * 20000; time += 64)
            count += outsOf(sequencer->process(time, 64)).size();
        // Stored before done is set, so a thread that sees done also sees the final count.
        emitted = count;
        done = true;
    });
    // Goes on until the render thread has finished, so control calls overlap it for its whole run.
    // The remainders keep each argument in range: channels 0 to 15, tempo factors 0.5 to 3.5 and
    // rates 1 to 3.
    for (int round = 0; !done.load(); ++round) {
        sequencer->sendEvent(std::uint8_t(round % 16), 0xB0, 1, std::uint8_t(round % 128));
        sequencer->mute(std::uint8_t(round % 16));
        sequencer->unmute(std::uint8_t(round % 16));
        sequencer->seekToPosition(double(round % 10) / 10.0);
        sequencer->setTempoFactor(0.5 + double(round % 7) / 2.0);
        sequencer->setRate(1.0 + double(round % 3));
        if (round % 50 == 0)
            sequencer->setChannel(std::uint8_t(round % 16));
        if (round % 100 == 99) {
            sequencer->pause();
            sequencer->_continue();
        }
        (void)sequencer->getProgress();
        (void)sequencer->getEventList();
    }
    // The thread uses the sequencer and locals of this test by reference, so it must end before
    // they do. Destroying a std::thread that was not joined ends the program.
    render.join();
    EXPECT_GT(emitted.load(), 0u);
    lines();
}
