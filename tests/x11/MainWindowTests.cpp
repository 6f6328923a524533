#include "platform/ui/UIWindow.h"
#include "tests/support/QtApplication.h"
#include "tests/x11/X11Session.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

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
// title bar, buttons and edges all on screen from the start.
TEST_F(MainWindowOnX11, OpensWithItsWholeFrameOnScreen) {
    x11_session::WindowManager manager;
    if (!manager.runs()) GTEST_SKIP() << "Needs openbox, which frames windows.";
    platform::UIWindow window;  // as the application opens it
    window.setRootViewController(std::make_shared<platform::UIViewController>());
    window.makeKeyAndVisible();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_TRUE(x11_session::waitFor([&] { return window.frameGeometry() != window.geometry(); }, 10))
        << "no frame around the window";
    x11_session::settle(500);

    const QRect screen = window.screen()->geometry();
    const QRect frame = window.frameGeometry();
    EXPECT_TRUE(screen.contains(frame)) << "frame at " << frame.x() << "," << frame.y() << " size " << frame.width()
                                        << "x" << frame.height() << " on a screen of " << screen.width() << "x"
                                        << screen.height();
    EXPECT_EQ(window.size(), QSize(1024, 768));
}
