#include "tests/support/QtApplication.h"
#include "tests/support/TemporaryFolder.h"

#include <QImage>
#include <QProcess>
#include <QString>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>

namespace {

struct PngSize {
    std::uint32_t width = 0, height = 0;
};

// Width and height from the IHDR chunk, read byte by byte.
std::optional<PngSize> pngSize(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    unsigned char header[24] = {};
    if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return std::nullopt;
    const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (!std::equal(signature, signature + 8, header) || std::string(header + 12, header + 16) != "IHDR")
        return std::nullopt;
    const auto word = [&](int at) {
        return std::uint32_t(header[at]) << 24 | std::uint32_t(header[at + 1]) << 16 | std::uint32_t(header[at + 2]) << 8
             | std::uint32_t(header[at + 3]);
    };
    return PngSize{word(16), word(20)};
}

bool generate(const std::filesystem::path& folder) {
    QProcess process;
    process.start(QString(KOV_KNOB_STRIP_GENERATOR), {QString::fromStdString(folder.string())});
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The pointer's direction in one frame, in degrees from straight up, clockwise:
// the mean direction of the near-white pixels, weighted by their brightness.
double pointerAngle(const QImage& strip, int frame, int size) {
    const double centre = size / 2.0;
    double sumX = 0, sumY = 0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            const QColor c = strip.pixelColor(frame * size + x, y);
            if (c.alpha() < 250 || c.red() < 200 || c.green() < 200 || c.blue() < 200) continue;
            sumX += x + 0.5 - centre;
            sumY += y + 0.5 - centre;
        }
    return std::atan2(sumX, -sumY) * 180 / std::numbers::pi;
}

} // namespace

TEST(KnobStrips, GeneratorDrawsBothStripsAlikeOnEveryRun) {
    test_support::qtApplication();
    test_support::TemporaryFolder first, second;
    ASSERT_TRUE(generate(first.path()));
    ASSERT_TRUE(generate(second.path()));

    for (auto [name, frameSize] : {std::pair{"knob2.png", 120}, std::pair{"knob1.png", 108}}) {
        SCOPED_TRACE(name);
        const auto size = pngSize(first.path() / name);
        ASSERT_TRUE(size);
        EXPECT_EQ(size->width, 99u * frameSize);
        EXPECT_EQ(size->height, static_cast<std::uint32_t>(frameSize));

        const QImage strip(QString::fromStdString((first.path() / name).string()));
        const QImage again(QString::fromStdString((second.path() / name).string()));
        ASSERT_FALSE(strip.isNull());
        EXPECT_EQ(strip.convertToFormat(QImage::Format_ARGB32), again.convertToFormat(QImage::Format_ARGB32));

        for (int frame = 0; frame < 99; frame += 7) {
            const double expected = -135.0 + 270.0 * frame / 98;
            EXPECT_LE(std::fabs(std::remainder(pointerAngle(strip, frame, frameSize) - expected, 360.0)), 3.0)
                << "frame " << frame;
        }
        EXPECT_LE(std::fabs(pointerAngle(strip, 98, frameSize) - 135.0), 3.0);
    }
}

TEST(KnobStrips, TheBuildPutsThemBesideTheExecutables) {
    const auto folder = std::filesystem::path(KOV_KNOB_STRIP_GENERATOR).parent_path() / "resources";
    EXPECT_TRUE(pngSize(folder / "knob1.png"));
    EXPECT_TRUE(pngSize(folder / "knob2.png"));
}
