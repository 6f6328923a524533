#include "tests/support/QtApplication.h"
#include "tests/support/TemporaryFolder.h"

#include "platform/foundation/DispatchQueue.h"

#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <string>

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

// Started with posix_spawn, not QProcess: QProcess clones this process's memory for
// its child (CLONE_VM | CLONE_VFORK), and the thread sanitizer's clone interceptor
// then runs its child-side fork bookkeeping on the parent's own thread state, after
// which it no longer sees the main thread's locks (every hand-over from the main
// thread reads as a race). glibc's posix_spawn clones where no interceptor runs.
bool generate(const std::filesystem::path& folder) {
    std::string program = KOV_KNOB_STRIP_GENERATOR, target = folder.string();
    char* arguments[] = {program.data(), target.data(), nullptr};
    posix_spawn_file_actions_t quiet;
    ::posix_spawn_file_actions_init(&quiet);
    ::posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, program.c_str(), &quiet, nullptr, arguments, environ);
    ::posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0)
        return false;
    int status = 0;
    while (::waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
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

// Running the generator leaves this process as it was for the thread sanitizer: a
// value the main thread hands to a serial queue's thread and back is no race.
TEST(KnobStrips, TheGeneratorRunsWithoutBlindingTheThreadSanitizer) {
    test_support::TemporaryFolder folder;
    ASSERT_TRUE(generate(folder.path()));
    platform::DispatchQueue queue("knob strips");
    int handedOver = 1;
    queue.sync([&] { ++handedOver; });
    ++handedOver;
    EXPECT_EQ(handedOver, 3);
}

TEST(KnobStrips, TheBuildPutsThemBesideTheExecutables) {
    const auto folder = std::filesystem::path(KOV_KNOB_STRIP_GENERATOR).parent_path() / "resources";
    EXPECT_TRUE(pngSize(folder / "knob1.png"));
    EXPECT_TRUE(pngSize(folder / "knob2.png"));
}
