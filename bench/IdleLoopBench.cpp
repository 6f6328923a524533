// The main thread of an idle application: Qt's event loop serving the main run
// loop with nothing queued, no timer and nothing rendering. Reports how often the
// loop is served a second (turns_per_s; goal: a few, not the 200 of a 5 ms poll)
// and the thread's wakeups a second as the kernel counts them.
#include "bench/BenchSupport.h"

#include "platform/foundation/RunLoop.h"
#include "platform/ui/MainLoopPump.h"

#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QTimer>

#include <sys/resource.h>

namespace {

long contextSwitches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw + usage.ru_nivcsw;
}

void BM_IdleMainLoop(benchmark::State& state) {
    bench::qtApplication();
    platform::RunLoop::main().bindToCurrentThread();
    platform::RunLoop::main().drain();
    constexpr int idleMilliseconds = 2000;
    double turns = 0.0, wakeups = 0.0;
    for (auto _ : state) {
        platform::MainLoopPump pump;
        QEventLoop loop;
        QTimer::singleShot(idleMilliseconds, &loop, &QEventLoop::quit);
        const long before = contextSwitches();
        loop.exec();
        wakeups += double(contextSwitches() - before);
        turns += double(pump.turns());
    }
    const double seconds = double(state.iterations()) * idleMilliseconds / 1000.0;
    state.counters["turns_per_s"] = turns / seconds;
    state.counters["wakeups_per_s"] = wakeups / seconds;
}
BENCHMARK(BM_IdleMainLoop)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
