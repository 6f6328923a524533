#include "app/interface/ViewController.h"
#include "platform/ui/UIWindow.h"
#include "tests/support/QtApplication.h"
#include "tests/x11/X11Session.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include <cstdlib>

namespace main_window_tests {

class MainWindowOnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!x11_session::hasDisplay()) GTEST_SKIP() << "No X display: run under xvfb-run.";
        test_support::qtApplication();
        if (QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "Needs Qt's xcb platform, not " << QGuiApplication::platformName().toStdString();
    }
};

} // namespace main_window_tests

using main_window_tests::MainWindowOnX11;

// A window manager that frames the window must be able to show the frame: its
// title bar, buttons and edges all on screen from the start, the window centred in
// the free area and as large as asked where there is room (the test's screen is a
// laptop's 1366×768; run it on others with xvfb-run -s). KOV_SCREENSHOT_DIR, when
// set, receives the screen as a PNG.
TEST_F(MainWindowOnX11, OpensWithItsWholeFrameOnScreenCentred) {
    x11_session::WindowManager manager;
    if (!manager.runs()) GTEST_SKIP() << "Needs openbox, which frames windows.";
    platform::UIWindow window;  // as the application opens it, with its main screen
    window.setRootViewController(std::make_shared<ViewController>());
    ASSERT_EQ(window.minimumSize(), QSize(480, 360));
    window.makeKeyAndVisible();
    ASSERT_TRUE(x11_session::waitUntilExposed(window));
    ASSERT_TRUE(x11_session::waitFor([&] { return window.frameGeometry() != window.geometry(); }))
        << "no frame around the window";
    // The window manager places the framed window after framing it: wait for the
    // place the assertions read.
    const QRect free = window.screen()->availableGeometry();
    x11_session::waitFor([&] {
        const QRect frame = window.frameGeometry();
        return free.contains(frame) && std::abs(frame.center().x() - free.center().x()) <= 1 &&
               std::abs(frame.center().y() - free.center().y()) <= 1;
    });
    const QRect frame = window.frameGeometry();
    const QRect client = window.geometry();
    if (const char* folder = std::getenv("KOV_SCREENSHOT_DIR"))
        window.screen()->grabWindow(0).save(QString::fromUtf8(folder) + QString("/window-%1x%2-scale%3.png")
                                                                           .arg(free.width())
                                                                           .arg(free.height())
                                                                           .arg(window.devicePixelRatio()));
    EXPECT_TRUE(free.contains(frame)) << "frame at " << frame.x() << "," << frame.y() << " size " << frame.width()
                                      << "x" << frame.height() << " in a free area of " << free.width() << "x"
                                      << free.height();
    EXPECT_LE(std::abs(frame.center().x() - free.center().x()), 1) << "not centred across";
    EXPECT_LE(std::abs(frame.center().y() - free.center().y()), 1) << "not centred down";
    const int room = free.height() - (frame.height() - client.height());
    EXPECT_EQ(window.size(), QSize(1024, 768).boundedTo(QSize(free.width() - (frame.width() - client.width()), room)));
    // The root view fills what the window has.
    EXPECT_EQ(window.rootViewController()->view()->size(), window.size());
}

// Where a frame does not fit, the client shrinks to what is left, down to its
// minimum; the frame is centred in the free area, or at its corner when even the
// minimum is larger.
TEST(UIWindowFit, TheWholeFrameFitsTheFreeAreaCentred) {
    struct Case {
        QRect free;
        QMargins frame;
        QSize wanted;
        QRect client;
    };
    const QSize minimum(480, 360);
    const Case cases[] = {
        {{0, 0, 1366, 768}, {1, 24, 1, 5}, {1024, 768}, {171, 24, 1024, 739}},
        {{0, 0, 1024, 768}, {1, 24, 1, 5}, {1024, 768}, {1, 24, 1022, 739}},
        {{0, 0, 1920, 1080}, {4, 30, 4, 4}, {1024, 768}, {448, 169, 1024, 768}},
        {{0, 30, 960, 510}, {1, 24, 1, 5}, {1024, 768}, {1, 54, 958, 481}},
        {{0, 0, 400, 300}, {0, 0, 0, 0}, {1024, 768}, {0, 0, 480, 360}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::UIWindow::fittedClientGeometry(c.free, c.frame, c.wanted, minimum), c.client)
            << c.free.width() << "x" << c.free.height();
}
