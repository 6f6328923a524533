/*
 * Drives the sampler as a node of an offline engine and, for the memory test, straight through its
 * render block. Sound is judged by peak and level over stretches of rendered audio, and failures
 * by the lines caught from the console. The sound font's path comes from an environment variable,
 * so a test that changes it does so before the sampler is made and started. Console lines are read
 * only after the main run loop has been drained.
 */
#include "platform/audio/AVAudioUnitMIDIInstrument.h"
#include "platform/audio/SamplerUnit.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/HostileFiles.h"
#include "tests/support/OfflineEngine.h"
#include "tests/support/RefusedAllocation.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

using test_support::between;
using test_support::OfflineEngine;
using test_support::peak;
using test_support::rms;

namespace {

// Each test has its own engine, whose successive render calls continue one stretch of time, so
// notes and tails carry over from one call to the next.
class SamplerUnitTest : public test_support::ManualClockPlayerTest {
protected:
    // Uses EXPECT because the ASSERT macros need a function returning void; a failed start is
    // reported and the test goes on. A test that redirects the sound font sets the environment
    // before calling this.
    std::shared_ptr<AVAudioUnitSampler> startSampler() {
        auto sampler = std::make_shared<AVAudioUnitSampler>();
        offline.add(sampler);
        EXPECT_TRUE(offline.start());
        return sampler;
    }

    OfflineEngine offline;
};

} // namespace

TEST_F(SamplerUnitTest, IsAnInstrumentOfTheRegistryWithOneStereoOutput) {
    auto sampler = std::make_shared<AVAudioUnitSampler>();
    ASSERT_TRUE(sampler->auAudioUnit());
    EXPECT_EQ(sampler->audioComponentDescription(), SamplerUnit::kComponentDescription);
    EXPECT_EQ(sampler->numberOfInputs(), 0u);
    ASSERT_EQ(sampler->numberOfOutputs(), 1u);
    EXPECT_EQ(sampler->outputFormatForBus(0)->channelCount(), 2u);
    EXPECT_TRUE(sampler->auAudioUnit()->scheduleMIDIEventBlock());
}

TEST_F(SamplerUnitTest, ANoteSoundsFromTheNextRenderCallAndDiesAwayAfterItsRelease) {
    auto sampler = startSampler();
    EXPECT_TRUE(std::dynamic_pointer_cast<SamplerUnit>(sampler->auAudioUnit())->hasSoundFont());
    // Exactly zero is asked for, not merely quiet: an idle sampler must add nothing at all.
    EXPECT_EQ(peak(offline.render(0.1)), 0.0f) << "silent before any note";

    sampler->startNote(60, 110, 0);
    const auto held = offline.render(0.5);
    // Block length over sample rate is the first block in seconds, so a note put off until the
    // second block fails here even if the whole stretch is loud enough.
    EXPECT_GT(rms(between(held, 0.0, OfflineEngine::kBlock / OfflineEngine::kRate)), 1e-3) << "in the first block";
    EXPECT_GT(rms(held), 3e-3);

    sampler->stopNote(60, 0);
    // Three seconds are rendered and only the last is judged, which leaves two for the release to
    // fade.
    const auto released = offline.render(3.0);
    EXPECT_LT(peak(between(released, 2.0, 3.0)), 1e-5);
}

TEST_F(SamplerUnitTest, ProgramsAndTheDrumChannelChangeTheSound) {
    auto sampler = startSampler();
    // Records a quarter of a second of one note, then silences the channel. The short render after
    // the two controllers lets them take effect, so that no tail runs into the next recording.
    auto play = [&](std::uint8_t channel, std::uint8_t key) {
        sampler->startNote(key, 100, channel);
        auto sound = offline.render(0.25);
        sampler->sendController(123, 0, channel);  // all notes off
        sampler->sendMIDIEvent(0xB0 | channel, 120, 0);  // all sound off
        offline.render(0.05);
        return sound;
    };
    const auto piano = play(0, 64);
    sampler->sendProgramChange(73, 0);  // flute
    const auto flute = play(0, 64);
    // Channels count from zero, so 9 is the tenth MIDI channel, which General MIDI keeps for
    // drums; the key there picks an instrument and not a pitch.
    const auto drum = play(9, 38);  // snare

    double difference = 0.0;
    // Sums the distance sample by sample and divides by the length below. Both recordings last
    // equally long, so one index serves for both.
    for (std::size_t i = 0; i < piano.size(); ++i) difference += std::fabs(piano[i] - flute[i]);
    EXPECT_GT(difference / double(piano.size()), 1e-3);
    // Silence would differ from the piano as well, so the flute must also be heard on its own.
    EXPECT_GT(rms(flute), 1e-3);
    EXPECT_GT(rms(drum), 1e-3);
}

TEST_F(SamplerUnitTest, WithoutASoundFontItSaysSoOnceAndStaysSilent) {
    test_support::TemporaryFolder folder;
    test_support::ScopedEnvironment environment;
    environment.set(SamplerUnit::kSoundFontVariable, (folder / "missing.sf2").string());
    platform::ScopedConsoleCapture console;

    auto sampler = startSampler();
    sampler->startNote(60, 127, 0);
    const auto sound = offline.render(0.3);
    // Runs whatever waits on the main run loop, so that a line posted there is caught before the
    // lines are counted.
    platform::RunLoop::main().drain();

    EXPECT_EQ(peak(sound), 0.0f);
    const auto lines = console.lines();
    // One line in all, although a note was sent and several blocks were rendered without a sound
    // font.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("missing.sf2"), std::string::npos);
    EXPECT_FALSE(std::dynamic_pointer_cast<SamplerUnit>(sampler->auAudioUnit())->hasSoundFont());
}

TEST_F(SamplerUnitTest, RenderingWithMessagesAllocatesNothing) {
    auto sampler = startSampler();
    sampler->startNote(48, 100, 0);
    offline.render(0.1);  // first voices and buffers

    test_support::AllocationCounter counter;
    for (int block = 0; block < 200; ++block) {
        // Keys run from 40 to 79 and channels from 0 to 15, so voices keep starting and stopping
        // on every channel while messages of other kinds arrive between them.
        const auto key = std::uint8_t(40 + block % 40);
        sampler->startNote(key, 90, std::uint8_t(block % 16));
        sampler->sendMIDIEvent(0xE0, 0, std::uint8_t(block % 128));
        sampler->sendController(1, std::uint8_t(block % 128), 0);
        if (block % 7 == 0) sampler->sendProgramChange(std::uint8_t(block % 128), 1);
        AVAudioPCMBuffer& buffer = *offline.buffer;
        // Renders into the buffer that already exists. The helper used elsewhere hands back the
        // samples in a container of its own, which could allocate and spoil the count.
        offline.engine->renderOffline(OfflineEngine::kBlock, buffer);
        sampler->stopNote(key, std::uint8_t(block % 16));
    }
    EXPECT_EQ(counter.count(), 0u);
}

TEST_F(SamplerUnitTest, MessagesFromAnotherThreadMeetARenderingThread) {
    auto sampler = startSampler();
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        for (int i = 0; i < 3000; ++i) {
            sampler->startNote(std::uint8_t(50 + i % 20), 80, std::uint8_t(i % 4));
            sampler->stopNote(std::uint8_t(50 + (i + 7) % 20), std::uint8_t(i % 4));
        }
        sent = true;
    });
    float loudest = 0.0f;
    bool finite = true;
    // Renders while the sender runs, then a little more for its last messages.
    for (int after = 0; after < 20; after += sent.load() ? 1 : 0) {
        offline.engine->renderOffline(OfflineEngine::kBlock, *offline.buffer);
        for (AVAudioFrameCount i = 0; i < OfflineEngine::kBlock; ++i) {
            const float s = offline.buffer->floatChannelData()[0][i];
            // Kept apart from the maximum because std::max(loudest, s) returns loudest when s is
            // not a number; such a sample would otherwise pass unseen. Once false, the flag stays
            // false.
            finite = finite && std::isfinite(s);
            loudest = std::max(loudest, std::fabs(s));
        }
    }
    sender.join();
    EXPECT_TRUE(finite);
    EXPECT_GT(loudest, 0.0f);
}

namespace {

// Points a link at another file as soon as the file it points at is opened: the
// user's swap between the sampler's check of the sound font and its load.
class SwapLinkOnOpen {
public:
    // The watch is in place before the constructor returns, so an open made afterwards cannot be
    // missed even if the thread is slow to start. What is watched is the file and not the link,
    // since the link is what gets replaced.
    SwapLinkOnOpen(std::filesystem::path link, const std::filesystem::path& watched, std::filesystem::path target)
        : link_(std::move(link)), target_(std::move(target)), inotify_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
        if (inotify_ < 0 || ::inotify_add_watch(inotify_, watched.c_str(), IN_OPEN) < 0)
            std::abort();
        thread_ = std::thread([this] { watch(); });
    }
    // The thread polls the descriptor, so it is joined before the descriptor is closed.
    ~SwapLinkOnOpen() {
        stop_ = true;
        thread_.join();
        ::close(inotify_);
    }
    SwapLinkOnOpen(const SwapLinkOnOpen&) = delete;
    SwapLinkOnOpen& operator=(const SwapLinkOnOpen&) = delete;

private:
    void watch() {
        pollfd waiting{inotify_, POLLIN, 0};
        for (bool last = false; !last;) {
            // Reads the flag before polling, so that a stop set meanwhile still gets one more
            // look, with no wait. Until then each poll lasts at most 10 ms, which bounds how long
            // the destructor waits.
            last = stop_;  // an open seen before the stop still swaps
            if (::poll(&waiting, 1, last ? 0 : 10) <= 0)
                continue;
            const std::filesystem::path swapped = link_.string() + ".swap";
            // The new link is made under another name and renamed over the old one. The rename
            // replaces it in one step, so the path is never missing to someone opening it.
            std::filesystem::create_symlink(target_, swapped);
            std::filesystem::rename(swapped, link_);
            return;
        }
    }

    std::filesystem::path link_, target_;
    int inotify_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct SoundFontLinkCase {
    const char* name;
    const char* linkedFirst;  // font.sf2, fifo.sf2 or junk.sf2 in the folder
    const char* swappedTo;    // the link's new target once the first is opened, or none
    bool sounds;
    const char* line;  // part of the one line printed, or none
};

} // namespace

// The synthesizer reads the sound font the sampler checked, whatever the link it was
// found through points at by the time it loads; a link that is no sound font when
// checked leaves the sampler silent with one line.
TEST_F(SamplerUnitTest, TheSoundFontLoadedIsTheFileThatWasChecked) {
    const SoundFontLinkCase cases[] = {
        {"swapped to a FIFO after the check", "font.sf2", "fifo.sf2", true, nullptr},
        {"swapped to a file that is no sound font after the check", "font.sf2", "junk.sf2", true, nullptr},
        {"to a FIFO", "fifo.sf2", nullptr, false, "Not a regular file (a FIFO)"},
        {"to a file that is no sound font", "junk.sf2", nullptr, false, "No sound font at"},
    };
    test_support::TemporaryFolder folder;
    // A copy in the test's own folder, so that the watch reports only opens made for this test.
    std::filesystem::copy_file(SamplerUnit::kDefaultSoundFont, folder / "font.sf2");
    ASSERT_EQ(::mkfifo((folder / "fifo.sf2").c_str(), 0644), 0);
    std::ofstream(folder / "junk.sf2") << "RIFF, but no sound font";
    const std::filesystem::path link = folder / "chosen.sf2";
    test_support::ScopedEnvironment environment;
    environment.set(SamplerUnit::kSoundFontVariable, link.string());

    for (const SoundFontLinkCase& row : cases) {
        SCOPED_TRACE(std::string("a link ") + row.name);
        // Removes the link and leaves its target alone; on the first round there is none yet,
        // which is no error.
        std::filesystem::remove(link);
        // The target is a bare name, resolved in the link's own folder. Reading the link later
        // gives back the bare name too, so it can be compared with the row's as it is.
        std::filesystem::create_symlink(row.linkedFirst, link);
        platform::ScopedConsoleCapture console;
        OfflineEngine engine;
        auto sampler = std::make_shared<AVAudioUnitSampler>();
        engine.add(sampler);
        {
            // Opening a FIFO for reading blocks until someone opens it for writing, so a sampler
            // that tried would hang the test; the watchdog puts a limit of 20 seconds on that.
            test_support::FifoWatchdog watchdog(folder / "fifo.sf2", std::chrono::seconds(20));
            // Made only for rows that swap. It ends with this scope, before the watchdog, and its
            // destructor joins the thread, so a swap under way is complete when the link is read
            // below.
            std::optional<SwapLinkOnOpen> swap;
            if (row.swappedTo)
                swap.emplace(link, folder / row.linkedFirst, row.swappedTo);
            ASSERT_TRUE(engine.start());
            ASSERT_FALSE(watchdog.fired()) << "the sampler blocked on the FIFO";
        }
        // Without this a row could pass with the link never swapped, and would prove nothing about
        // the file loaded.
        if (row.swappedTo) {
            EXPECT_EQ(std::filesystem::read_symlink(link), row.swappedTo) << "not swapped after the check";
        }
        sampler->startNote(60, 110, 0);
        const auto sound = engine.render(0.3);
        platform::RunLoop::main().drain();

        EXPECT_EQ(rms(sound) > 3e-3, row.sounds) << rms(sound);
        const auto lines = console.lines();
        // A row without a line demands that nothing is printed, so a warning beside a working
        // sound font fails as well.
        ASSERT_EQ(lines.size(), row.line ? 1u : 0u) << (lines.empty() ? "" : lines[0]);
        if (row.line) {
            EXPECT_NE(lines[0].find(row.line), std::string::npos) << lines[0];
        }
    }
}

namespace sampler_unit_tests {

// What the process writes to its standard error while alive, read back at the end.
class StandardErrorCapture {
public:
    // Redirects the descriptor and not just the stream, so that text written by C libraries is
    // caught too. The flush sends what was buffered earlier to the old destination.
    StandardErrorCapture() : file_(std::tmpfile()), saved_(::dup(STDERR_FILENO)) {
        std::fflush(stderr);
        ::dup2(::fileno(file_), STDERR_FILENO);
    }
    // Standard error is put back even if text() was never called, as when an assertion leaves the
    // test early.
    ~StandardErrorCapture() {
        restore();
        std::fclose(file_);
    }
    // Ends the capture as well as reading it: later writes go to the real standard error. The file
    // is read from its start, so a second call gives the same text.
    std::string text() {
        restore();
        std::rewind(file_);
        std::string text;
        // An int holds each byte so that EOF stays distinct from the byte 0xFF.
        for (int c; (c = std::fgetc(file_)) != EOF;)
            text.push_back(char(c));
        return text;
    }

private:
    // Does its work once: saved_ becomes -1, so text() and the destructor can both call it. The
    // flush comes before the switch so that text still buffered lands in the file.
    void restore() {
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    std::FILE* file_;
    int saved_;
};

// FONT in the reason stands for the quoted path, filled in by the test. A reason ending in an open
// bracket gives only the start of the line, for cases where the wording inside the bracket is left
// open.
struct NotASoundFontCase {
    const char* name;
    std::string bytes;
    const char* reason;
};

} // namespace sampler_unit_tests

// A file that is no sound font, or a damaged one, leaves the sampler silent with one
// line that says why, and nothing from the libraries underneath.
TEST_F(SamplerUnitTest, AFileThatIsNoSoundFontIsRefusedWithItsReasonInOneLine) {
    using sampler_unit_tests::NotASoundFontCase;
    // The lengths 12 and 36 are given because the bytes contain zeros; built from a plain C
    // string, the text would stop at the first of them.
    const NotASoundFontCase cases[] = {
        {"a text file", "These are not the samples you are looking for.\n",
         "No sound font at FONT: the sampler stays silent. (It does not begin as a sound font does)"},
        {"an empty file", "", "No sound font at FONT: the sampler stays silent. (The file is empty)"},
        {"a sound font's header and nothing else", std::string("RIFF\x04\0\0\0sfbk", 12),
         "The sound font FONT could not be loaded: the sampler stays silent. ("},
        {"a sound font's header and a damaged list", std::string("RIFF\x20\0\0\0sfbkLIST\x10\0\0\0INFOxxxxxxxxxxxx", 36),
         "The sound font FONT could not be loaded: the sampler stays silent. ("},
    };
    test_support::TemporaryFolder folder;
    const std::filesystem::path font = folder / "font.sf2";
    test_support::ScopedEnvironment environment;
    environment.set(SamplerUnit::kSoundFontVariable, font.string());
    for (const NotASoundFontCase& row : cases) {
        SCOPED_TRACE(row.name);
        // The stream is a temporary, closed at the end of the statement, so the whole file is
        // written before the sampler opens it.
        std::ofstream(font, std::ios::binary | std::ios::trunc) << row.bytes;
        platform::ScopedConsoleCapture console;
        sampler_unit_tests::StandardErrorCapture errors;
        OfflineEngine engine;
        auto sampler = std::make_shared<AVAudioUnitSampler>();
        engine.add(sampler);
        ASSERT_TRUE(engine.start());
        platform::RunLoop::main().drain();
        // Reading the text also restores standard error, so messages of the checks below appear
        // where they should.
        EXPECT_EQ(errors.text(), "");
        const auto lines = console.lines();
        ASSERT_EQ(lines.size(), 1u);
        std::string expected = "SamplerUnit: " + std::string(row.reason);
        expected.replace(expected.find("FONT"), 4, "'" + font.string() + "'");
        EXPECT_EQ(lines[0].substr(0, expected.size()), expected) << lines[0];
        if (expected.back() == '(') {
            // More than one character must follow the open bracket, since a closing bracket alone
            // would be an empty reason.
            EXPECT_GT(lines[0].size(), expected.size() + 1) << "no reason given";
        }
        EXPECT_FALSE(std::dynamic_pointer_cast<SamplerUnit>(sampler->auAudioUnit())->hasSoundFont());
    }
}

namespace {

// A sampler with its resources, rendered straight through its own block.
struct SamplerRig {
    std::shared_ptr<SamplerUnit> unit = SamplerUnit::create(SamplerUnit::kComponentDescription, 0);
    AUInternalRenderBlock render;
    AudioTimeStamp time{};
    std::vector<float> left = std::vector<float>(512), right = std::vector<float>(512);

    // The frame limit is set before allocating, and it matches the 512 frames that each later call
    // asks for and the size of both channel vectors.
    SamplerRig() {
        unit->setMaximumFramesToRender(512);
        EXPECT_TRUE(unit->allocateRenderResources());
        render = unit->internalRenderBlock();
    }
    // The next 512 frames, a note starting with them when one is given.
    OSStatus next(std::uint8_t note = 0) {
        // Filled in on each call but passed on only when note is not 0, so key 0 cannot be played
        // through this helper. The zeroed event links to no other, and it lives on the stack for
        // as long as the render call needs it.
        AURenderEvent event{};
        // The event carries the time of the block's first frame, so the note begins at its start.
        event.MIDI.eventSampleTime = AUEventSampleTime(time.mSampleTime);
        event.MIDI.eventType = AURenderEventMIDI;
        event.MIDI.length = 3;
        event.MIDI.data[0] = 0x90;
        event.MIDI.data[1] = note;
        event.MIDI.data[2] = 100;
        AudioBufferListOwner list(2);
        list->mBuffers[0] = {1, 512 * sizeof(float), left.data()};
        list->mBuffers[1] = {1, 512 * sizeof(float), right.data()};
        const OSStatus status = render(nullptr, &time, 512, 0, list.list(), note ? &event : nullptr, nullptr);
        // Moves on even after a failed call, so that two rigs called equally often stay at the
        // same time.
        time.mSampleTime += 512;
        return status;
    }
};

} // namespace

// Memory may run out at any heap allocation of the sampler's allocation: the call
// refuses with a memory error, nothing escapes, a sampler that rendered renders on,
// its note sounding bit for bit as in its twin that was not asked, and one that
// did not stays unallocated.
TEST_F(SamplerUnitTest, MemoryRunningOutAtAnyAllocationLeavesTheSamplerAsItWas) {
    platform::ScopedConsoleCapture console;
    // Both play the same note from time zero, so their output can be compared sample by sample for
    // as long as they are called in step.
    SamplerRig rig, twin;
    ASSERT_TRUE(rig.unit->hasSoundFont());
    ASSERT_EQ(rig.next(60), noErr);
    ASSERT_EQ(twin.next(60), noErr);
    // Never allocated, so it shows that a failed allocation does not leave a unit claiming
    // resources it lacks.
    auto idle = SamplerUnit::create(SamplerUnit::kComponentDescription, 0);
    for (SamplerUnit* unit : {rig.unit.get(), idle.get()}) {
        const bool rendering = unit == rig.unit.get();
        const auto table = test_support::tabulateAllocationFailures(
            [&](std::size_t nth) {
                // Asks for the resources again, with memory running out at the nth allocation. The
                // rendering unit already has its resources, so a failure must not cost it the ones
                // in use.
                const auto answer = test_support::allocateRunningOutAt(*unit, nth);
                platform::RunLoop::main().drain();
                return answer;
            },
            [&](std::string& wrong) {
                if (unit->renderResourcesAllocated() != rendering)
                    test_support::alsoWrong(wrong, rendering ? "says it is not allocated" : "says it is allocated");
                if (!rendering)
                    return;
                const OSStatus status = rig.next();
                // The twin is rendered whatever the rig's status, since skipping one block would
                // put the two out of step and make the later comparisons fail.
                EXPECT_EQ(twin.next(), noErr);
                if (status != noErr)
                    test_support::alsoWrong(wrong, "render calls fail (" + std::to_string(status) + ")");
                else if (rig.left != twin.left || rig.right != twin.right)
                    test_support::alsoWrong(wrong, "sounds other than its twin");
            });
        EXPECT_TRUE(table.succeedsWithMemoryToSpare);
        // A run that met no allocation would leave the table empty and pass without testing
        // anything.
        EXPECT_GT(table.allocations, 0u);
        EXPECT_EQ(table.rows, "") << (rendering ? "rendering, " : "idle, ") << "of " << table.allocations
                                  << " allocations";
    }
    // Two silent rigs would also agree bit for bit, so the note must still be audible at the end.
    EXPECT_GT(peak(rig.left), 1e-3f) << "the note still sounds";
}
