#include "app/interface/HelpViewController.h"
#include "app/interface/ViewController.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIWindow.h"
#include "tests/support/QtApplication.h"
#include "tests/x11/X11Session.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>

#include <map>

// The browser engine frees some objects through a base of another size; not ours.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }

namespace help_window_tests {

using x11_session::hasDisplay;
using x11_session::settle;
using x11_session::waitFor;
using x11_session::WindowManager;

// Before the executable's QApplication exists: X11 whenever there is a display.
const bool prepared = [] {
    platform::WKWebView::prepareProcess();
    if (hasDisplay()) setenv("QT_QPA_PLATFORM", "xcb", 1);
    return true;
}();

// The share of the area's pixels that differ from its most common colour, as the
// X server shows them: a page that stays blank has next to none.
double inkOnScreen(const QRect& area) {
    const QImage shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    std::map<QRgb, int> counts;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) ++counts[shot.pixel(x, y)];
    int most = 0;
    for (const auto& [colour, count] : counts) most = std::max(most, count);
    const int all = shot.width() * shot.height();
    return all == 0 ? 0.0 : double(all - most) / all;
}

class HelpOnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(prepared);
        if (!hasDisplay()) GTEST_SKIP() << "No X display: run under xvfb-run (the build registers it so when xvfb-run is installed).";
        test_support::qtApplication();
        if (QGuiApplication::platformName() != "xcb")
            GTEST_SKIP() << "Needs Qt's xcb platform, not " << QGuiApplication::platformName().toStdString();
    }
    platform::ScopedConsoleCapture console;
};

} // namespace help_window_tests

using help_window_tests::HelpOnX11;

// The web view composes through OpenGL; the main window must not be swapped for
// an OpenGL one (a new X window, and every later repaint several times dearer).
TEST_F(HelpOnX11, ShowingThePagesKeepsTheMainWindowAndItsRasterPaint) {
    using namespace help_window_tests;
    platform::UIWindow window(platform::CGRect(0, 0, 800, 600));
    auto screen = std::make_shared<platform::UIViewController>();
    window.setRootViewController(screen);
    window.makeKeyAndVisible();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const WId id = window.winId();
    ASSERT_EQ(window.windowHandle()->surfaceType(), QSurface::RasterSurface);

    for (const char* which : {"ShowInfo", "ShowHelp"}) {
        SCOPED_TRACE(which);
        auto help = std::make_shared<HelpViewController>();
        help->prepareInfo(which);
        screen->present(help, false);
        QWebEnginePage& page = *help->webView()->engineView()->page();
        ASSERT_TRUE(waitFor([&] { return !page.isLoading() && page.title().startsWith("KOV QZ Flanger"); }))
            << page.title().toStdString();
        settle(1500);

        EXPECT_EQ(window.winId(), id);
        EXPECT_EQ(window.windowHandle()->surfaceType(), QSurface::RasterSurface);
        // The page is drawn where the web view lies.
        platform::WKWebView& web = *help->webView();
        const QRect area(web.mapToGlobal(QPoint(0, 0)), web.size());
        EXPECT_GT(inkOnScreen(area), 0.01) << "the page stays blank";

        help->onButtonExit();
        settle(200);
        EXPECT_FALSE(screen->presentedViewController());
        EXPECT_EQ(window.winId(), id);
        EXPECT_EQ(window.windowHandle()->surfaceType(), QSurface::RasterSurface);
    }
}

// Minimized with the pages shown, the window comes back when restored and stays:
// the pages' window, which the window manager iconifies along with it, follows it
// back without carrying that state (mapped iconic, it would take the main window
// down again with it). Without a window manager the iconifying is done by hand.
TEST_F(HelpOnX11, AMinimizedWindowIsRestoredWithThePagesShown) {
    using namespace help_window_tests;
    WindowManager manager;
    platform::UIWindow window(platform::CGRect(0, 0, 800, 600));
    auto screen = std::make_shared<platform::UIViewController>();
    window.setRootViewController(screen);
    window.makeKeyAndVisible();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto help = std::make_shared<HelpViewController>();
    help->prepareInfo("ShowHelp");
    screen->present(help, false);
    QWebEnginePage& page = *help->webView()->engineView()->page();
    ASSERT_TRUE(waitFor([&] { return !page.isLoading(); }));
    settle(500);
    QWidget& pages = *help->webView()->engineView()->window();
    ASSERT_NE(&pages, &window);
    ASSERT_TRUE(pages.isVisible());

    QWindow& mainHandle = *window.windowHandle();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        window.showMinimized();
        // Only a window manager takes the window off the screen.
        ASSERT_TRUE(waitFor([&] {
            return window.isMinimized() && !pages.isVisible() && !(manager.runs() && mainHandle.isExposed());
        }, 10)) << "the pages show without the window";
        // Whether the window manager iconified the pages' window too before it was
        // hidden is a race between the two; the state it leaves then is made sure of.
        if (!pages.isMinimized()) pages.setWindowState(pages.windowState() | Qt::WindowMinimized);

        // Both windows shown by the X server: a pages' window mapped iconic never
        // is, and takes the main window down with it.
        window.showNormal();
        EXPECT_TRUE(waitFor([&] {
            return mainHandle.isExposed() && pages.windowHandle() && pages.windowHandle()->isExposed();
        }, 10)) << "the pages' window stays iconified";
        EXPECT_FALSE(window.isMinimized()) << (manager.runs() ? "minimized again" : "");
        EXPECT_TRUE(pages.isVisible());
        EXPECT_FALSE(pages.isMinimized());
    }
    help->onButtonExit();
    settle(200);
}

// A loop that fails while the pages show says why above them, where it can be
// read and answered, not under their window; once answered, Exit leaves the pages.
TEST_F(HelpOnX11, AFailureWhileThePagesShowIsSaidAboveThemAndExitStillWorks) {
    using namespace help_window_tests;
    WindowManager manager;
    platform::UIWindow window(platform::CGRect(0, 0, 800, 600));
    auto screen = std::make_shared<ViewController>();
    window.setRootViewController(screen);
    window.makeKeyAndVisible();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    screen->performSegueWithIdentifier("ShowHelp", nullptr);
    auto help = std::dynamic_pointer_cast<HelpViewController>(screen->presentedViewController());
    ASSERT_TRUE(help);
    QWebEnginePage& page = *help->webView()->engineView()->page();
    ASSERT_TRUE(waitFor([&] { return !page.isLoading() && page.title().startsWith("KOV QZ Flanger"); }));
    settle(1000);

    screen->onPlaybackFailed("Format not recognised");
    settle(1000);
    // On the topmost screen, and what the X server shows there is the alert.
    auto alert = std::dynamic_pointer_cast<platform::UIAlertController>(help->presentedViewController());
    ASSERT_TRUE(alert) << "not presented on the topmost screen";
    platform::UIView& shown = *alert->view();
    const QImage own = shown.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QPoint corner = shown.mapToGlobal(QPoint(0, 0));
    const QImage onScreen =
        QGuiApplication::primaryScreen()->grabWindow(0, corner.x(), corner.y(), shown.width(), shown.height()).toImage().convertToFormat(QImage::Format_RGB32);
    if (const char* folder = std::getenv("KOV_SCREENSHOT_DIR")) {
        QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromUtf8(folder) + "/alert-over-pages.png");
    }
    ASSERT_EQ(own.size(), onScreen.size());
    // Its light box, drawn over a dimmed screen.
    int box = 0, same = 0;
    for (int y = 0; y < own.height(); ++y)
        for (int x = 0; x < own.width(); ++x) {
            if (qGray(own.pixel(x, y)) < 200) continue;
            ++box;
            const QColor a(own.pixel(x, y)), b(onScreen.pixel(x, y));
            same += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 24;
        }
    ASSERT_GT(box, 1000);
    EXPECT_GT(double(same) / box, 0.95) << "the alert lies under the pages";

    alert->choose(alert->actions().front());
    settle(500);
    EXPECT_FALSE(help->presentedViewController());
    EXPECT_GT(inkOnScreen(QRect(help->webView()->mapToGlobal(QPoint(0, 0)), help->webView()->size())), 0.01)
        << "the pages do not come back";
    help->onButtonExit();
    settle(300);
    EXPECT_FALSE(screen->presentedViewController()) << "Exit left the pages on screen";
}
