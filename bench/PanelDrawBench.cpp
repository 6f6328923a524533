// The panel drawn by drawMain while a knob is dragged (its value changes on every
// pass), against drawing the finished picture of the same size as one image in
// the same run; reports both times and their ratio (goal: at most 8). With the
// second argument 0 every pass draws every part, as after a change of size,
// colours or page: the cost of laying the fixed parts down anew, which must fit
// in a frame at 60 frames a second (frame_share at most 1, at 2048 points wide).
#include "extension/interface/KOVQZChorusViewBase.h"

#include "platform/ui/CGContext.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

QGuiApplication& application() {
    static QGuiApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "kov-bench";
        static char* argv[] = {name, nullptr};
        return new QGuiApplication(argc, argv);
    }();
    return *app;
}

using Clock = std::chrono::steady_clock;

void BM_PanelDrawMain(benchmark::State& state) {
    application();
    const int width = static_cast<int>(state.range(0)), height = width * 400 / 1024;
    KOVQZChorusViewBase panel;
    panel.keepsFixedParts = state.range(1) != 0;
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
        // As a drag does: the knob turns and the display names its value.
        panel.valueDepth = double(step++ % 99) / 98.0;
        panel.textDisplay = "Chorus Depth\nfloat: " + std::to_string(panel.valueDepth);
        panel.drawMain({0, 0, double(width), double(height)});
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
BENCHMARK(BM_PanelDrawMain)
    ->ArgNames({"width", "fixedPartsKept"})
    ->Args({1024, 1})
    ->Args({2048, 1})
    ->Args({1024, 0})
    ->Args({2048, 0})
    ->Unit(benchmark::kMillisecond);

} // namespace
