// Help pressed on the main screen until its pages are drawn: the first press, which
// starts the help program and its browser engine (Help pressed as the window first
// shows), and a second one after Exit. Reports both in milliseconds and
// second_to_first, their ratio (goal: a frame or two against the first's second and
// more: the pages' view is kept, its page not loaded again).
#include "bench/BenchSupport.h"

#include "app/interface/HelpViewController.h"
#include "app/interface/ViewController.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/UIWindow.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>

namespace {

// Presses Help and serves Qt's loop until the page it loads has finished and drawn
// a frame (its title marked in an animation frame); the time taken in milliseconds,
// or -1.
double pressHelpUntilDrawn(ViewController& screen, const std::string& mark) {
    QElapsedTimer clock;
    clock.start();
    screen.showHelp();
    auto help = std::dynamic_pointer_cast<HelpViewController>(screen.presentedViewController());
    if (!help) return -1.0;
    platform::WKWebView& web = *help->webView();
    bool asked = false;
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired() && web.title() != mark) {
        if (!web.isLoading() && !asked) {
            web.evaluateJavaScript("requestAnimationFrame(() => requestAnimationFrame(() => document.title = '" + mark + "'))",
                                   nullptr);
            asked = true;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    const double elapsed = double(clock.nsecsElapsed()) / 1e6;
    help->onButtonExit();
    platform::RunLoop::main().drain();
    return web.title() == mark ? elapsed : -1.0;
}

void BM_HelpSecondPressAgainstFirst(benchmark::State& state) {
    bench::qtApplication();
    platform::RunLoop::main().bindToCurrentThread();
    platform::ScopedConsoleCapture quiet;
    double first = 0.0, second = 0.0;
    for (auto _ : state) {
        auto screen = std::make_shared<ViewController>();
        platform::UIWindow window(platform::CGRect(0, 0, 800, 600));
        window.setRootViewController(screen);
        window.makeKeyAndVisible();
        platform::RunLoop::main().drain();
        first = pressHelpUntilDrawn(*screen, "first drawn");
        second = pressHelpUntilDrawn(*screen, "second drawn");  // its page kept loaded
    }
    if (first <= 0.0 || second <= 0.0) {
        state.SkipWithError("the help pages were not drawn");
        return;
    }
    state.counters["first_ms"] = first;
    state.counters["second_ms"] = second;
    state.counters["second_to_first"] = second / first;
}
// Once: the first press is the process's first start of the help program.
BENCHMARK(BM_HelpSecondPressAgainstFirst)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
