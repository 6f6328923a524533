// The panel drawn by drawMain while a knob is dragged (its value changes on every
// pass), against drawing the finished picture of the same size as one image in
// the same run; reports both times and their ratio (goal: at most 8). With the
// second argument 0 every pass draws every part, as after a change of size,
// colours or page: the cost of laying the fixed parts down anew, which must fit
// in a frame at 60 frames a second (frame_share at most 1, at 2048 points wide),
// as must a pass while the window is resized (BM_PanelDrawResizing: at most 16 ms).
#include "extension/interface/KOVQZChorusView.h"
#include "extension/interface/KOVQZChorusViewBase.h"

#include "platform/ui/CGContext.h"

#include "bench/BenchSupport.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>

namespace {

QApplication& application() { return bench::qtApplication(); }

using Clock = std::chrono::steady_clock;

// Times the passes against a blit of the finished picture; `pass` changes the
// panel as the case asks and gives the frame to draw into.
void measure(benchmark::State& state, int width, bool keepsFixedParts,
             const std::function<platform::CGRect(KOVQZChorusViewBase&, std::int64_t step)>& pass) {
    application();
    const int height = width * 400 / 1024;
    KOVQZChorusViewBase panel;
    panel.keepsFixedParts = keepsFixedParts;
    panel.valueSplitLP = 0.2;
    panel.valueSplitHP = 0.7;
    panel.isKnobDepthActive = true;
    std::int64_t step = 0;

    QImage target(width, height, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&target);
    platform::CGContext context(painter);
    platform::UIGraphicsPushContext(&context);

    const auto started = Clock::now();
    for (auto _ : state) {
        panel.drawMain(pass(panel, step++));
        benchmark::ClobberMemory();
    }
    const double drawSeconds = std::chrono::duration<double>(Clock::now() - started).count();
    platform::UIGraphicsPopContext();
    painter.end();

    // The reference: the finished picture blitted as one image, often enough to time it.
    const QImage picture = target.copy();
    QImage screen(width, height, QImage::Format_ARGB32_Premultiplied);
    QPainter blit(&screen);
    const benchmark::IterationCount blits = std::max<benchmark::IterationCount>(state.iterations(), 1000);
    const auto referenceStarted = Clock::now();
    for (benchmark::IterationCount i = 0; i < blits; ++i) {
        blit.drawImage(0, 0, picture);
        benchmark::ClobberMemory();
    }
    const double pictureSeconds =
        std::chrono::duration<double>(Clock::now() - referenceStarted).count() / double(blits);

    const double drawMainSeconds = drawSeconds / double(state.iterations());
    state.counters["drawMain_us"] = drawMainSeconds * 1e6;
    state.counters["picture_us"] = pictureSeconds * 1e6;
    state.counters["ratio"] = pictureSeconds > 0 ? drawMainSeconds / pictureSeconds : 0;
    state.counters["frame_share"] = drawMainSeconds * 60.0;
}

// As a drag does: the knob turns and the display names its value.
void turnDepth(KOVQZChorusViewBase& panel, std::int64_t step) {
    panel.valueDepth = double(step % 99) / 98.0;
    panel.textDisplay = "Chorus Depth\nfloat: " + std::to_string(panel.valueDepth);
}

void BM_PanelDrawMain(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    measure(state, width, state.range(1) != 0, [width](KOVQZChorusViewBase& panel, std::int64_t step) {
        turnDepth(panel, step);
        return platform::CGRect{0, 0, double(width), double(width * 400 / 1024)};
    });
}
BENCHMARK(BM_PanelDrawMain)
    ->ArgNames({"width", "fixedPartsKept"})
    ->Args({1024, 1})
    ->Args({2048, 1})
    ->Args({1024, 0})
    ->Args({2048, 0})
    ->Unit(benchmark::kMillisecond);

// A window being resized: every pass the panel view gets a new size and paints
// through the view's own drawing pass (its layers kept, as on screen), into a
// picture of the window below the bar, where the view sits at an offset. The
// sizes run through more than shadows are kept, so each pass lays down the fixed
// parts anew.
void BM_PanelDrawResizing(benchmark::State& state) {
    application();
    const int width = static_cast<int>(state.range(0));
    const int height = width * 400 / 1024;
    constexpr int bar = 48;
    platform::UIView window({0, 0, double(width), double(height + bar)});
    auto* view = new KOVQZChorusView({0, bar, double(width), double(height)});
    window.addSubview(view);
    view->baseClass.valueSplitLP = 0.2;
    view->baseClass.valueSplitHP = 0.7;
    QImage screen(width, height + bar, QImage::Format_ARGB32_Premultiplied);
    std::int64_t step = 0;
    const auto started = Clock::now();
    for (auto _ : state) {
        turnDepth(view->baseClass, step);
        const double shrink = double(step++ % 64);
        view->setFrame({0, bar, double(width) - shrink, double(height) - shrink});
        window.render(&screen);
        benchmark::ClobberMemory();
    }
    const double passSeconds = std::chrono::duration<double>(Clock::now() - started).count() / double(state.iterations());
    state.counters["pass_ms"] = passSeconds * 1e3;
    state.counters["frame_share"] = passSeconds * 60.0;
}
BENCHMARK(BM_PanelDrawResizing)->ArgName("width")->Arg(2048)->Unit(benchmark::kMillisecond);

} // namespace
