// The whole unit's render call as a host makes it (the render block, which takes
// the scheduled events due in its buffer) with nothing scheduled, beside the same
// call on a second unit whose scheduled-event store has every place taken, by
// notes and 2048 control changes, all due far later.
// Reports the time a loaded call takes over the time an empty one takes
// ("loaded/empty"; goal: within 3, whatever waits for later buffers), for calls
// of 512 and of 64 frames.
//
// Then the first call after more control changes came due at once than a call
// takes (all 8192 controllers of four cables) beside the first call after as
// many as one call takes (1024): both hand the same number to the kernel, so
// "backlog/one call" (goal: within 2) is what the changes left waiting cost.
#include "extension/unit/KOV_QZ_Flanger_Extension_AudioUnit.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/RenderMessageQueue.h"
#include "platform/foundation/RunLoop.h"

#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr AUAudioFrameCount kLongestCall = 512;
constexpr AUEventSampleTime kFarLater = AUEventSampleTime(1) << 40;

// A unit rendering noise through its host render block, its console kept quiet.
struct HostedUnit {
    platform::ScopedConsoleCapture quiet;
    std::shared_ptr<KOV_QZ_Flanger_Extension_AudioUnit> unit =
        KOV_QZ_Flanger_Extension_AudioUnit::create(KOV_QZ_Flanger_Extension_AudioUnit::kComponentDescription);
    AURenderBlock render;
    bench::StereoNoise input{kLongestCall, 11, 0.9f};
    std::vector<float> left = std::vector<float>(kLongestCall), right = std::vector<float>(kLongestCall);
    AudioBufferListOwner output{2};
    AURenderPullInputBlock pull;
    AudioTimeStamp time{};

    HostedUnit() {
        pull = [this](AudioUnitRenderActionFlags*, const AudioTimeStamp*, AUAudioFrameCount frames, NSInteger,
                      AudioBufferList* in) -> AUAudioUnitStatus {
            std::copy_n(input.left.data(), frames, static_cast<float*>(in->mBuffers[0].mData));
            std::copy_n(input.right.data(), frames, static_cast<float*>(in->mBuffers[1].mData));
            return noErr;
        };
        unit->allocateRenderResources();
        render = unit->renderBlock();
        platform::RunLoop::main().drain();
    }
    HostedUnit(const HostedUnit&) = delete;
    ~HostedUnit() {
        render = nullptr;
        unit->deallocateRenderResources();
        platform::RunLoop::main().drain();
    }
    // Every place of the store taken: a change of each channel's every
    // controller, and notes in the rest, all due far later than any call reaches.
    bool load() {
        auto midi = unit->scheduleMIDIEventBlock();
        const std::uint8_t note[] = {0x90, 60, 100};
        for (std::size_t i = 0; i + 16 * 128 < platform::ScheduledEventStore::kCapacity; ++i)
            midi(kFarLater, 0, 3, note);
        for (int channel = 0; channel < 16; ++channel)
            for (int controller = 0; controller < 128; ++controller) {
                const std::uint8_t control[] = {std::uint8_t(0xB0 | channel), std::uint8_t(controller), 64};
                midi(kFarLater, 0, 3, control);
            }
        return unit->scheduledEventsRefused() == 0 && unit->scheduledEventsReplaced() == 0;
    }
    // Changes of `controllers` controllers (of four cables), all due at the next call's start.
    void dueAtOnce(std::size_t controllers) {
        auto midi = unit->scheduleMIDIEventBlock();
        for (std::size_t i = 0; i < controllers; ++i) {
            const std::uint8_t control[] = {std::uint8_t(0xB0 | (i / 128) % 16), std::uint8_t(i % 128), 64};
            midi(AUEventSampleTime(time.mSampleTime), std::uint8_t(i / 2048), 3, control);
        }
    }
    AUAudioUnitStatus call(AUAudioFrameCount frames) {
        output->mBuffers[0] = {1, frames * 4, left.data()};
        output->mBuffers[1] = {1, frames * 4, right.data()};
        AudioUnitRenderActionFlags flags = 0;
        const AUAudioUnitStatus status = render(&flags, &time, frames, 0, output.list(), &pull);
        time.mSampleTime += frames;
        return status;
    }
};

void BM_RenderCallWithEventsWaiting(benchmark::State& state) {
    const auto frames = AUAudioFrameCount(state.range(0));
    HostedUnit empty, loaded;
    if (!loaded.load()) {
        state.SkipWithError("the store did not keep every event scheduled");
        return;
    }
    if (empty.call(frames) != noErr || loaded.call(frames) != noErr) {
        state.SkipWithError("a render call failed");
        return;
    }
    using Clock = std::chrono::steady_clock;
    Clock::duration emptyTime{}, loadedTime{};
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        benchmark::DoNotOptimize(empty.call(frames));
        const Clock::time_point middle = Clock::now();
        benchmark::DoNotOptimize(loaded.call(frames));
        loadedTime += Clock::now() - middle;
        emptyTime += middle - start;
    }
    const double calls = double(state.iterations());
    state.counters["empty us"] = std::chrono::duration<double, std::micro>(emptyTime).count() / calls;
    state.counters["loaded us"] = std::chrono::duration<double, std::micro>(loadedTime).count() / calls;
    state.counters["loaded/empty"] =
        emptyTime.count() > 0 ? double(loadedTime.count()) / double(emptyTime.count()) : 0.0;
}
BENCHMARK(BM_RenderCallWithEventsWaiting)->Arg(512)->Arg(64);

void BM_RenderCallWithABacklogDue(benchmark::State& state) {
    const auto frames = AUAudioFrameCount(state.range(0));
    constexpr std::size_t kOneCall = 1024, kBacklog = 4 * 16 * 128;
    HostedUnit oneCall, backlog;
    using Clock = std::chrono::steady_clock;
    Clock::duration oneCallTime{}, backlogTime{};
    for (auto _ : state) {
        state.PauseTiming();
        oneCall.dueAtOnce(kOneCall);
        backlog.dueAtOnce(kBacklog);
        state.ResumeTiming();
        const Clock::time_point start = Clock::now();
        benchmark::DoNotOptimize(oneCall.call(frames));
        const Clock::time_point middle = Clock::now();
        benchmark::DoNotOptimize(backlog.call(frames));
        backlogTime += Clock::now() - middle;
        oneCallTime += middle - start;
        state.PauseTiming();
        for (int more = 0; more < 32; ++more)  // what the backlog left lands
            backlog.call(frames);
        state.ResumeTiming();
    }
    if (backlog.unit->scheduledEventsRefused() != 0)
        state.SkipWithError("the store refused changes");
    const double calls = double(state.iterations());
    state.counters["one call us"] = std::chrono::duration<double, std::micro>(oneCallTime).count() / calls;
    state.counters["backlog us"] = std::chrono::duration<double, std::micro>(backlogTime).count() / calls;
    state.counters["backlog/one call"] =
        oneCallTime.count() > 0 ? double(backlogTime.count()) / double(oneCallTime.count()) : 0.0;
}
BENCHMARK(BM_RenderCallWithABacklogDue)->Arg(512)->Arg(64);

} // namespace

namespace {

// A burst of 8192 control changes (every controller of four cables), all due at
// once (the immediate time), scheduled by 8 producer threads together while a
// render thread takes 512-frame calls at the pace of 48 kHz. A call takes at
// most kTakenAtOnce events, so the last change lands no sooner than
// (8192 / kTakenAtOnce - 1) calls after the first: "late ms" against "least ms"
// (goal: equal; "scheduling ms" is how long the producers took). Beside it, the
// cost of the first call that takes from the burst against the median of the
// burst's later calls ("first/later"; goal: within 2).
void BM_BurstDueAtOnceFromEightProducers(benchmark::State& state) {
    constexpr int kProducers = 8;
    constexpr std::size_t kChanges = 4 * 16 * 128;
    constexpr AUAudioFrameCount kFrames = 512;
    constexpr double kRate = 48000.0;
    constexpr auto kPeriod = std::chrono::microseconds(10667);
    using Clock = std::chrono::steady_clock;
    platform::ScopedConsoleCapture quiet;
    double schedulingMs = 0, lateMs = 0, worstLateMs = 0, ratio = 0, worstRatio = 0;
    int bursts = 0;
    for (auto _ : state) {
        platform::ScheduledEventStore store;
        std::atomic<bool> go{false};
        std::atomic<int> ready{0};
        std::atomic<double> scheduling{0};
        Clock::time_point released;
        std::vector<std::thread> producers;
        for (int p = 0; p < kProducers; ++p)
            producers.emplace_back([&, p] {
                ++ready;
                while (!go.load()) {
                }
                for (std::size_t i = std::size_t(p); i < kChanges; i += kProducers) {
                    const std::uint8_t control[] = {std::uint8_t(0xB0 | (i / 128) % 16), std::uint8_t(i % 128), 64};
                    store.scheduleMIDI(AUEventSampleTimeImmediate, std::uint8_t(i / 2048), 3, control);
                }
                const double ms = std::chrono::duration<double, std::milli>(Clock::now() - released).count();
                double seen = scheduling.load();
                while (seen < ms && !scheduling.compare_exchange_weak(seen, ms)) {
                }
            });
        while (ready.load() < kProducers) {
        }
        std::size_t landed = 0;
        AUEventSampleTime start = 0, lastLanding = 0, firstLanding = 0;
        std::vector<double> callUs;
        Clock::time_point next = Clock::now();
        for (int call = 0; landed < kChanges && call < 200; ++call, start += kFrames) {
            if (call == 0) {
                released = Clock::now();
                go.store(true);  // the producers are under way as the host's clock runs
            }
            std::this_thread::sleep_until(next);
            next += kPeriod;
            const Clock::time_point began = Clock::now();
            std::size_t taken = 0;
            for (const AURenderEvent* e = store.take(start, kFrames); e; e = e->head.next)
                ++taken;
            store.release(true);
            const double us = std::chrono::duration<double, std::micro>(Clock::now() - began).count();
            if (taken > 0) {
                callUs.push_back(us);
                if (callUs.size() == 1)
                    firstLanding = start;
                lastLanding = start;
                landed += taken;
            }
        }
        for (auto& producer : producers)
            producer.join();
        if (landed != kChanges || callUs.size() < 3) {
            state.SkipWithError("the burst did not land whole");
            return;
        }
        const double late = double(lastLanding - firstLanding) / kRate * 1000.0;
        std::vector<double> later(callUs.begin() + 1, callUs.end());
        std::nth_element(later.begin(), later.begin() + std::ptrdiff_t(later.size() / 2), later.end());
        const double r = callUs.front() / later[later.size() / 2];
        schedulingMs += scheduling.load();
        lateMs += late;
        worstLateMs = std::max(worstLateMs, late);
        ratio += r;
        worstRatio = std::max(worstRatio, r);
        ++bursts;
    }
    const double least = double((kChanges + platform::ScheduledEventStore::kTakenAtOnce - 1) /
                                    platform::ScheduledEventStore::kTakenAtOnce - 1) * kFrames / kRate * 1000.0;
    state.counters["late ms"] = lateMs / bursts;
    state.counters["scheduling ms"] = schedulingMs / bursts;
    state.counters["worst late ms"] = worstLateMs;
    state.counters["least ms"] = least;
    state.counters["first/later"] = ratio / bursts;
    state.counters["worst first/later"] = worstRatio;
}
BENCHMARK(BM_BurstDueAtOnceFromEightProducers)->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace

namespace {

// A burst scheduled whole before the render calls that take it: more control
// changes than a call takes (every controller of four cables, 8192), all due at
// once at the immediate time (Arg 1) or at one sample time (Arg 0), or spread
// over the burst's calls in random order (Arg 2). Each call's cost is timed
// alone: the first call's against the median ("first/later") and the dearest
// ("first/dearest later") of the calls after it that take from the burst. Goal:
// no call pays for the whole burst, the first within 2 of the later ones.
void BM_FirstCallOfABurst(benchmark::State& state) {
    constexpr std::size_t kChanges = 4 * 16 * 128;
    const auto frames = AUAudioFrameCount(state.range(0));
    const int shape = int(state.range(1));
    using Clock = std::chrono::steady_clock;
    platform::ScopedConsoleCapture quiet;
    std::vector<std::size_t> shuffled(kChanges);
    for (std::size_t i = 0; i < kChanges; ++i)
        shuffled[i] = i;
    std::mt19937 random(7);
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    double first = 0, median = 0, dearest = 0;
    int bursts = 0;
    auto store = std::make_unique<platform::ScheduledEventStore>();
    AUEventSampleTime start = 0;
    std::vector<double> callUs;
    for (auto _ : state) {
        for (std::size_t n = 0; n < kChanges; ++n) {
            const std::size_t i = shuffled[n];
            const std::uint8_t control[] = {std::uint8_t(0xB0 | (i / 128) % 16), std::uint8_t(i % 128), 64};
            const AUEventSampleTime at = shape == 1   ? AUEventSampleTimeImmediate
                                         : shape == 0 ? start
                                                      : start + AUEventSampleTime(i * frames * 8 / kChanges);
            store->scheduleMIDI(at, std::uint8_t(i / 2048), 3, control);
        }
        callUs.clear();
        std::size_t landed = 0;
        for (int call = 0; landed < kChanges && call < 200; ++call, start += frames) {
            const Clock::time_point began = Clock::now();
            std::size_t taken = 0;
            for (const AURenderEvent* e = store->take(start, frames); e; e = e->head.next)
                ++taken;
            store->release(true);
            const double us = std::chrono::duration<double, std::micro>(Clock::now() - began).count();
            if (taken > 0)
                callUs.push_back(us);
            landed += taken;
        }
        start += 64 * frames;
        if (landed != kChanges || callUs.size() < 3 || store->refusedCount() != 0) {
            state.SkipWithError("the burst did not land whole");
            return;
        }
        std::vector<double> later(callUs.begin() + 1, callUs.end());
        dearest += *std::max_element(later.begin(), later.end());
        std::nth_element(later.begin(), later.begin() + std::ptrdiff_t(later.size() / 2), later.end());
        median += later[later.size() / 2];
        first += callUs.front();
        ++bursts;
    }
    state.counters["first us"] = first / bursts;
    state.counters["later us"] = median / bursts;
    state.counters["first/later"] = first / median;
    state.counters["first/dearest later"] = first / dearest;
}
BENCHMARK(BM_FirstCallOfABurst)
    ->ArgsProduct({{64, 512}, {0, 1, 2}})
    ->Iterations(50)
    ->Unit(benchmark::kMillisecond);

} // namespace

namespace {

// The first render call after a host scheduled many changes far ahead (Arg: how
// many, on 8192 controllers of four cables, in time order over ten minutes from
// an hour on; beyond the store's places, each gives way to its controller's
// next), against a steady call of the same store, the third after it (the
// second says what gave way): all find nothing due. "first/steady" (goal:
// within 2) is what the changes cost the call that first meets them, caches
// included; beside it the same steady call after 8 MiB were written, as the
// scheduling wrote its places before the first ("first/cold steady": what the
// caches alone do not explain). The store's own take and release, timed alone.
void BM_FirstCallAfterChangesScheduledFarAhead(benchmark::State& state) {
    const auto changes = std::size_t(state.range(0));
    constexpr std::size_t kControllers = 4 * 16 * 128;
    constexpr AUAudioFrameCount kFrames = 64;
    constexpr AUEventSampleTime kAhead = AUEventSampleTime(3600) * 48000, kSpan = AUEventSampleTime(600) * 48000;
    using Clock = std::chrono::steady_clock;
    platform::ScopedConsoleCapture quiet;
    auto store = std::make_unique<platform::ScheduledEventStore>();
    AUEventSampleTime start = 0;
    const auto call = [&] {
        const Clock::time_point began = Clock::now();
        std::size_t taken = 0;
        for (const AURenderEvent* e = store->take(start, kFrames); e; e = e->head.next)
            ++taken;
        store->release(true);
        start += kFrames;
        benchmark::DoNotOptimize(taken);
        return std::make_pair(Clock::now() - began, taken);
    };
    Clock::duration first{}, steady{}, coldSteady{};
    std::size_t landed = 0;
    std::vector<std::uint64_t> disturbance(std::size_t(8) << 20 >> 3);  // 8 MiB, beyond the caches
    for (auto _ : state) {
        state.PauseTiming();
        store->clear();
        call();  // what the clear left behind is looked at once
        platform::RenderMessageQueue::shared().drain();
        for (std::size_t n = 0; n < changes; ++n) {
            const std::size_t i = n % kControllers;
            const std::uint8_t control[] = {std::uint8_t(0xB0 | (i / 128) % 16), std::uint8_t(i % 128), 64};
            const AUEventSampleTime at = start + kAhead + AUEventSampleTime(n) * kSpan / AUEventSampleTime(changes);
            store->scheduleMIDI(at, std::uint8_t(i / 2048), 3, control);
        }
        state.ResumeTiming();
        const auto [firstTime, firstTaken] = call();
        landed += firstTaken + call().second + call().second;
        const auto [steadyTime, steadyTaken] = call();
        state.PauseTiming();
        for (std::uint64_t& word : disturbance)
            benchmark::DoNotOptimize(word += 1);
        state.ResumeTiming();
        const auto [coldTime, coldTaken] = call();
        first += firstTime;
        steady += steadyTime;
        coldSteady += coldTime;
        landed += steadyTaken + coldTaken;
    }
    if (landed != 0)
        state.SkipWithError("a change landed before its time");
    const double calls = double(state.iterations());
    state.counters["first us"] = std::chrono::duration<double, std::micro>(first).count() / calls;
    state.counters["steady us"] = std::chrono::duration<double, std::micro>(steady).count() / calls;
    state.counters["first/steady"] = steady.count() > 0 ? double(first.count()) / double(steady.count()) : 0.0;
    state.counters["cold steady us"] = std::chrono::duration<double, std::micro>(coldSteady).count() / calls;
    state.counters["first/cold steady"] =
        coldSteady.count() > 0 ? double(first.count()) / double(coldSteady.count()) : 0.0;
}
BENCHMARK(BM_FirstCallAfterChangesScheduledFarAhead)->Arg(2000)->Arg(100000)->Iterations(50)->Unit(
    benchmark::kMicrosecond);

} // namespace

namespace {

// The CPU time of a schedule call with no place free, against one with room:
// a store whose every place holds a note due later (times in the order given:
// in time order as a host scheduling in order fills it, or shuffled), then
// notes due before all of them, each taking the latest's place (the latest is
// refused), or notes due after all of them in time order, as a host scheduling
// in order goes on (each refused, as the latest). Arg 0: 0 in time order, 1
// shuffled; Arg 1: producer threads scheduling at once; Arg 2: 0 before all,
// 1 after all. Beside it the same calls into an empty store, which each claim
// a free place. Each call is timed alone on its thread's CPU clock: "full
// median us", "full p99 us" and "full worst us" against the same of "room"
// ("full/room", of the medians; goal: the cost of a few places, not of the
// store).
double threadCpuUs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
}

// The value `share` of the way up the sorted values (0.5: the median).
double quantileOf(std::vector<double> values, double share = 0.5) {
    if (values.empty())
        return 0;
    const auto at = std::ptrdiff_t(double(values.size() - 1) * share);
    std::nth_element(values.begin(), values.begin() + at, values.end());
    return values[std::size_t(at)];
}

void BM_ScheduleCallWithNoPlaceFree(benchmark::State& state) {
    constexpr std::size_t kFull = platform::ScheduledEventStore::kCapacity;
    constexpr int kCalls = 64;  // a producer's, each iteration
    const bool shuffled = state.range(0) != 0;
    const int producers = int(state.range(1));
    const bool afterAll = state.range(2) != 0;
    platform::ScopedConsoleCapture quiet;
    std::vector<AUEventSampleTime> times(kFull);
    for (std::size_t i = 0; i < kFull; ++i)
        times[i] = AUEventSampleTime(1000000 + i);
    std::mt19937 random(5);
    if (shuffled)
        std::shuffle(times.begin(), times.end(), random);
    std::vector<double> fullUs, roomUs;
    const std::uint8_t note[] = {0x90, 60, 100};
    // Every producer's calls at once; each call's CPU time into `into`.
    const auto run = [&](platform::ScheduledEventStore& store, std::vector<double>& into) {
        auto each = std::vector<std::vector<double>>(std::size_t(producers), std::vector<double>(std::size_t(kCalls)));
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p)
            threads.emplace_back([&, p] {
                std::mt19937 draw(std::uint32_t(p + 1));
                ++ready;
                while (ready.load() < producers) {
                }
                for (int call = 0; call < kCalls; ++call) {
                    const auto at = afterAll ? AUEventSampleTime(2000000 + call * producers + p)
                                             : AUEventSampleTime(draw() % 1000000);
                    const double began = threadCpuUs();
                    store.scheduleMIDI(at, 0, 3, note);
                    each[std::size_t(p)][std::size_t(call)] = threadCpuUs() - began;
                }
            });
        for (auto& thread : threads)
            thread.join();
        for (const auto& calls : each)
            into.insert(into.end(), calls.begin(), calls.end());
    };
    std::uint64_t refused = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto full = std::make_unique<platform::ScheduledEventStore>();
        auto empty = std::make_unique<platform::ScheduledEventStore>();
        for (const AUEventSampleTime at : times)
            full->scheduleMIDI(at, 0, 3, note);
        state.ResumeTiming();
        run(*full, fullUs);
        run(*empty, roomUs);
        refused += full->refusedCount();
    }
    if (refused != std::uint64_t(state.iterations()) * std::uint64_t(producers) * kCalls)
        state.SkipWithError("not every call met a full store");
    state.counters["full median us"] = quantileOf(fullUs);
    state.counters["full p99 us"] = quantileOf(fullUs, 0.99);
    state.counters["full worst us"] = fullUs.empty() ? 0 : *std::max_element(fullUs.begin(), fullUs.end());
    state.counters["room median us"] = quantileOf(roomUs);
    state.counters["room p99 us"] = quantileOf(roomUs, 0.99);
    state.counters["room worst us"] = roomUs.empty() ? 0 : *std::max_element(roomUs.begin(), roomUs.end());
    state.counters["full/room"] = quantileOf(roomUs) > 0 ? quantileOf(fullUs) / quantileOf(roomUs) : 0.0;
}
BENCHMARK(BM_ScheduleCallWithNoPlaceFree)
    ->ArgsProduct({{0, 1}, {1, 8}, {0, 1}})
    ->Iterations(16)
    ->Unit(benchmark::kMillisecond);

} // namespace
