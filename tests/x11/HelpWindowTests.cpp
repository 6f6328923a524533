#include "app/AppDelegate.h"
#include "app/interface/HelpViewController.h"
#include "app/interface/ViewController.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIWindow.h"
#include "platform/web/WKProcessPool.h"
#include "tests/support/FirstFrame.h"
#include "tests/support/QtApplication.h"
#include "tests/x11/X11Session.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QOpenGLWidget>
#include <QPixmap>
#include <QScreen>
#include <QWindow>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

namespace help_window_tests {

using x11_session::DisplayConnection;
using x11_session::hasDisplay;
using x11_session::exposed;
using x11_session::waitFor;
using x11_session::waitUntilExposed;
using x11_session::WindowManager;

// Before the executable's QApplication exists: X11 whenever there is a display.
const bool prepared = [] {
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

// Whether the X server shows the web view's page where the view lies.
bool pageOnScreen(platform::WKWebView& web) {
    return inkOnScreen(QRect(web.mapToGlobal(QPoint(0, 0)), web.size())) > 0.01;
}

// The share of the alert's light box that the X server shows as the alert draws
// it: next to none when the alert lies under another window.
double alertOnScreen(platform::UIView& shown) {
    const QImage own = shown.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QPoint corner = shown.mapToGlobal(QPoint(0, 0));
    const QImage onScreen = QGuiApplication::primaryScreen()
                                ->grabWindow(0, corner.x(), corner.y(), shown.width(), shown.height())
                                .toImage()
                                .convertToFormat(QImage::Format_RGB32);
    if (own.size() != onScreen.size()) return 0.0;
    int box = 0, same = 0;
    for (int y = 0; y < own.height(); ++y)
        for (int x = 0; x < own.width(); ++x) {
            if (qGray(own.pixel(x, y)) < 200) continue;
            ++box;
            const QColor a(own.pixel(x, y)), b(onScreen.pixel(x, y));
            same += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 24;
        }
    return box < 1000 ? 0.0 : double(same) / box;
}

// Whether the pages' view has loaded a help page: its title says so.
bool helpPageLoaded(const platform::WKWebView& web) {
    return !web.isLoading() && web.title().value_or("").starts_with("KOV QZ Flanger");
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
    ASSERT_TRUE(waitUntilExposed(window));
    const WId id = window.winId();
    ASSERT_EQ(window.windowHandle()->surfaceType(), QSurface::RasterSurface);
    DisplayConnection display;

    for (const char* which : {"ShowInfo", "ShowHelp"}) {
        SCOPED_TRACE(which);
        auto help = std::make_shared<HelpViewController>();
        help->prepareInfo(which);
        screen->present(help, false);
        platform::WKWebView& web = *help->webView();
        ASSERT_TRUE(waitFor([&] { return helpPageLoaded(web); })) << web.title().value_or("no title");
        // The page is drawn where the web view lies, in the help program's window,
        // which window managers keep above the main window.
        EXPECT_TRUE(waitFor([&] { return pageOnScreen(web); })) << "the page stays blank";
        ASSERT_TRUE(web.pagesWindow());
        EXPECT_EQ(display.transientFor(web.pagesWindow()->window), id);
        EXPECT_EQ(window.winId(), id);
        EXPECT_EQ(window.windowHandle()->surfaceType(), QSurface::RasterSurface);

        help->onButtonExit();
        EXPECT_TRUE(waitFor([&] { return !screen->presentedViewController(); }));
        EXPECT_EQ(window.winId(), id);
        EXPECT_EQ(window.windowHandle()->surfaceType(), QSurface::RasterSurface);
    }
}

// Minimized with the pages shown, the window comes back when restored and stays:
// the pages' window, which the window manager iconifies along with it, follows it
// back without carrying that state (mapped iconic, it would take the main window
// down again with it). Whether the help program heard that state before the
// pages' window was hidden is a race between the two; the test makes it so, as the
// window manager does, once the window manager has let the hidden window go. Qt
// hears a window's first iconifying only (it compares each with the last it
// said), so each round shows the pages afresh, in a window of their own.
TEST_F(HelpOnX11, AMinimizedWindowIsRestoredWithThePagesShown) {
    using namespace help_window_tests;
    WindowManager manager;
    DisplayConnection display;
    platform::UIWindow window(platform::CGRect(0, 0, 800, 600));
    auto screen = std::make_shared<platform::UIViewController>();
    window.setRootViewController(screen);
    window.makeKeyAndVisible();
    ASSERT_TRUE(waitUntilExposed(window));
    QWindow& mainHandle = *window.windowHandle();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto help = std::make_shared<HelpViewController>();
        help->prepareInfo("ShowHelp");
        screen->present(help, false);
        platform::WKWebView& web = *help->webView();
        ASSERT_TRUE(waitFor([&] { return !web.isLoading() && web.pagesWindow() && web.pagesWindow()->shown; }));
        const xcb_window_t pages = web.pagesWindow()->window;
        ASSERT_NE(pages, window.winId());
        ASSERT_TRUE(waitFor([&] { return display.viewable(pages); }));

        window.showMinimized();
        // Only a window manager takes the window off the screen.
        ASSERT_TRUE(waitFor([&] {
            return window.isMinimized() && !display.viewable(pages) && !web.pagesWindow()->shown &&
                   !(manager.runs() && mainHandle.isExposed());
        })) << "the pages show without the window";
        ASSERT_TRUE(waitFor([&] { return display.withdrawn(pages); })) << "the window manager keeps the hidden pages";
        if (!web.pagesWindow()->minimized) display.markIconic(pages);
        ASSERT_TRUE(waitFor([&] { return web.pagesWindow()->minimized; })) << "the help program never heard it";

        // Both windows shown by the X server and neither iconic, as the window
        // manager answers: a pages' window mapped iconic is never shown, and takes
        // the main window down with it. Qt learns each state some time after the
        // other.
        window.showNormal();
        EXPECT_TRUE(waitFor([&] {
            return exposed(window) && display.viewable(pages) && !window.isMinimized() && web.pagesWindow()->shown &&
                   !web.pagesWindow()->minimized;
        })) << "the pages' window stays iconified";
        EXPECT_FALSE(window.isMinimized()) << (manager.runs() ? "minimized again" : "");
        EXPECT_TRUE(display.viewable(pages));
        EXPECT_FALSE(web.pagesWindow()->minimized);
        help->onButtonExit();
        EXPECT_TRUE(waitFor([&] { return !screen->presentedViewController(); }));
    }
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
    ASSERT_TRUE(waitUntilExposed(window));
    screen->performSegueWithIdentifier("ShowHelp", nullptr);
    auto help = std::dynamic_pointer_cast<HelpViewController>(screen->presentedViewController());
    ASSERT_TRUE(help);
    ASSERT_TRUE(waitFor([&] { return helpPageLoaded(*help->webView()); }));
    ASSERT_TRUE(waitFor([&] { return pageOnScreen(*help->webView()); })) << "the page stays blank";

    screen->onPlaybackFailed("Format not recognised");
    // On the topmost screen, and what the X server shows there is the alert: its
    // light box, drawn over a dimmed screen.
    std::shared_ptr<platform::UIAlertController> alert;
    waitFor([&] {
        alert = std::dynamic_pointer_cast<platform::UIAlertController>(help->presentedViewController());
        return alert != nullptr;
    });
    ASSERT_TRUE(alert) << "not presented on the topmost screen";
    platform::UIView& shown = *alert->view();
    waitFor([&] { return alertOnScreen(shown) > 0.95; });
    if (const char* folder = std::getenv("KOV_SCREENSHOT_DIR")) {
        QGuiApplication::primaryScreen()->grabWindow(0).save(QString::fromUtf8(folder) + "/alert-over-pages.png");
    }
    EXPECT_GT(alertOnScreen(shown), 0.95) << "the alert lies under the pages";

    alert->choose(alert->actions().front());
    EXPECT_TRUE(waitFor([&] { return !help->presentedViewController(); }));
    EXPECT_TRUE(waitFor([&] { return pageOnScreen(*help->webView()); })) << "the pages do not come back";
    help->onButtonExit();
    EXPECT_TRUE(waitFor([&] { return !screen->presentedViewController(); })) << "Exit left the pages on screen";
}

// Moved into another window while its page shows, the view takes its page along:
// the pages' window is shown again over the view, kept above the view's new window
// (window managers read what a window is kept above when it is mapped).
TEST_F(HelpOnX11, ThePagesFollowTheirViewIntoAnotherWindowAndStayAboveIt) {
    using namespace help_window_tests;
    DisplayConnection display;
    QWidget first, second;
    first.setGeometry(40, 40, 600, 400);
    second.setGeometry(300, 250, 600, 400);
    auto* web = new platform::WKWebView(platform::CGRect(20, 30, 400, 300));
    web->setParent(&first);
    first.show();
    second.show();
    ASSERT_TRUE(waitUntilExposed(first) && waitUntilExposed(second));
    web->load(HelpViewController::helpRootURL());
    const auto shownAbove = [&](QWidget& window) {
        const auto& pages = web->pagesWindow();
        return pages && pages->shown && pages->geometry == QRect(web->mapToGlobal(QPoint(0, 0)), web->size()) &&
               display.viewable(pages->window) && display.transientFor(pages->window) == window.winId();
    };
    ASSERT_TRUE(waitFor([&] { return shownAbove(first); })) << "not over the view, above its window";

    web->setParent(&second);
    web->move(10, 20);
    web->show();
    EXPECT_TRUE(waitFor([&] { return shownAbove(second); }))
        << "not over the view above its new window (kept above " << display.transientFor(web->pagesWindow()->window)
        << ", the new window is " << second.winId() << ")";
}

// Qt makes a shown window anew, a new X window, when an OpenGL view is put in it.
// The page shown in it follows at once: shown again above the new window (window
// managers read what a window is kept above when it is mapped), and still above it
// when the user brings that window to the front.
TEST_F(HelpOnX11, ThePagesStayAboveTheirViewsWindowWhenQtMakesThatWindowAnew) {
    using namespace help_window_tests;
    WindowManager manager;
    DisplayConnection display;
    QWidget window;
    window.setGeometry(40, 40, 600, 400);
    auto* web = new platform::WKWebView(platform::CGRect(20, 30, 400, 300));
    web->setParent(&window);
    window.show();
    ASSERT_TRUE(waitUntilExposed(window));
    web->load(HelpViewController::helpRootURL());
    // What the X server shows; a window manager may leave the program's Qt with a
    // wrong idea of where its window lies.
    const auto shownAbove = [&](const QWidget& above) {
        const auto& pages = web->pagesWindow();
        return pages && pages->shown && display.viewable(pages->window) &&
               display.transientFor(pages->window) == above.winId();
    };
    ASSERT_TRUE(waitFor([&] { return helpPageLoaded(*web) && shownAbove(window) && pageOnScreen(*web); }));
    const WId before = window.winId();

    auto* drawing = new QOpenGLWidget(&window);
    drawing->setGeometry(440, 30, 120, 120);
    drawing->show();
    if (window.winId() == before) GTEST_SKIP() << "Qt kept the window for its OpenGL view: nothing to follow";
    EXPECT_TRUE(waitFor([&] { return shownAbove(window); }))
        << "kept above " << display.transientFor(web->pagesWindow()->window) << ", a window gone; the window is now "
        << window.winId();
    // Only a window manager keeps one window above another.
    if (!manager.runs()) return;
    window.raise();
    window.activateWindow();
    EXPECT_TRUE(waitFor([&] { return display.viewable(web->pagesWindow()->window) && pageOnScreen(*web); }))
        << "the page went under its view's window";
}

// On X11 the window is exposed some time after it is shown, when the server has
// mapped it. The launch starts the help program once the window's first frame is
// drawn: not while the window is not on screen, where the program's start would
// take the processor from the first frame, and before anything can play. A
// program an earlier test started is ended first, so that every run sees a
// launch's own start.
TEST(HelpProgramOnX11, TheHelpProgramStartsOnlyOnceTheWindowIsOnScreen) {
    using namespace help_window_tests;
    ASSERT_TRUE(prepared);
    if (!hasDisplay()) GTEST_SKIP() << "No X display: run under xvfb-run.";
    test_support::qtApplication();
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "Needs Qt's xcb platform, not " << QGuiApplication::platformName().toStdString();
    platform::ScopedConsoleCapture console;
    platform::WKProcessPool& pool = platform::WKProcessPool::shared();
    if (pool.isRunning()) {
        ::kill(pool.processIdentifier(), SIGKILL);
        ASSERT_TRUE(waitFor([&] { return !pool.isRunning(); }));
    }

    AppDelegate delegate;
    auto window = std::make_shared<platform::UIWindow>(platform::CGRect(0, 0, 800, 600));
    window->setRootViewController(std::make_shared<platform::UIViewController>());
    delegate.setWindow(window);
    ASSERT_TRUE(delegate.didFinishLaunchingWithOptions(platform::UIApplication::shared(), {}));
    const test_support::FirstFrame firstFrame(*window, [&] { return pool.isRunning(); });
    window->makeKeyAndVisible();
    bool startedBeforeExposed = false;
    ASSERT_TRUE(waitFor([&] {
        startedBeforeExposed = startedBeforeExposed || (pool.isRunning() && !exposed(*window));
        return exposed(*window);
    }));
    EXPECT_FALSE(startedBeforeExposed) << "the help program started before the window was on screen";
    EXPECT_TRUE(waitFor([&] { return pool.isRunning(); })) << "the window's first frame started no help program";
    // Polled, a start and the expose that came after it can fall in one turn of the
    // loop: what counts is whether the program ran when the frame was drawn.
    ASSERT_TRUE(firstFrame.probed()) << "the help program started before the window's first frame was drawn";
    EXPECT_FALSE(*firstFrame.probed()) << "the help program ran when the window's first frame was drawn";
}
