#include "platform/web/WKWebView.h"
#include "tests/support/QtApplication.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWidget>
#include <QWindow>

#include <fstream>

using namespace platform;

// Chromium frees some objects through a base of another size; not ours.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }

namespace {

// Before the test executable's QApplication exists.
const bool prepared = [] {
    WKWebView::prepareProcess();
    return true;
}();

// Serves Qt's loop for at most `seconds` until `done`: WebEngine works only there.
bool waitFor(const std::function<bool()>& done, int seconds = 30) {
    QDeadlineTimer deadline(seconds * 1000);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

// Keeps each handler so the test answers when it likes.
struct Deciding : WKNavigationDelegate, WKUIDelegate {
    std::vector<std::string> asked;
    std::function<void(WKNavigationActionPolicy)> action;
    std::function<void(WKNavigationResponsePolicy)> response;
    int finished = 0;
    std::vector<std::string> windows;

    void decidePolicyForNavigationAction(WKWebView&, const WKNavigationAction& a,
                                         std::function<void(WKNavigationActionPolicy)> handler) override {
        asked.push_back("action " + a.requestURL.value_or("-"));
        action = std::move(handler);
    }
    void decidePolicyForNavigationResponse(WKWebView&, const WKNavigationResponse& r,
                                           std::function<void(WKNavigationResponsePolicy)> handler) override {
        asked.push_back("response " + r.responseURL.value_or("-"));
        response = std::move(handler);
    }
    void didFinishNavigation(WKWebView&) override { ++finished; }
    WKWebView* createWebViewWith(WKWebView&, const WKNavigationAction& a) override {
        windows.push_back(a.requestURL.value_or("-"));
        return nullptr;
    }
};

class WebView : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(prepared);
        test_support::qtApplication();
        page = folder / "help.html";
        std::ofstream(page) << "<html><body><p id='t'>Hilfe</p></body></html>";
        url = "file://" + page.string();
        view = std::make_unique<WKWebView>(CGRect{0, 0, 400, 300});
        view->navigationDelegate = &delegate;
        view->UIDelegate = &delegate;
    }
    test_support::TemporaryFolder folder;
    std::filesystem::path page;
    std::string url;
    Deciding delegate;
    std::unique_ptr<WKWebView> view;
};

} // namespace

TEST_F(WebView, DecisionTable) {
    struct Case {
        const char* name;
        std::optional<WKNavigationActionPolicy> action;  // none: the handler is dropped
        std::optional<WKNavigationResponsePolicy> response;
        bool responseAsked;
    };
    using A = WKNavigationActionPolicy;
    using R = WKNavigationResponsePolicy;
    const Case cases[] = {
        {"action cancelled", A::cancel, std::nullopt, false},
        {"action unanswered", std::nullopt, std::nullopt, false},
        {"response cancelled", A::allow, R::cancel, true},
        {"response unanswered", A::allow, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        delegate.asked.clear();
        view->load(url);
        ASSERT_EQ(delegate.asked, std::vector<std::string>{"action " + url});
        c.action ? delegate.action(*c.action) : void(delegate.action = nullptr);
        EXPECT_EQ(delegate.asked.size() == 2, c.responseAsked);
        if (c.responseAsked) {
            EXPECT_EQ(delegate.asked[1], "response " + url);
            c.response ? delegate.response(*c.response) : void(delegate.response = nullptr);
        }
        EXPECT_FALSE(view->isLoading());
    }
    // A second answer is ignored.
    delegate.asked.clear();
    view->load(url);
    auto first = delegate.action;
    first(A::cancel);
    first(A::allow);
    EXPECT_EQ(delegate.asked.size(), 1u);
    EXPECT_EQ(delegate.finished, 0);
}

TEST_F(WebView, LocalPageLoadsOnceBothDecisionsAllowAndNewWindowsOpenNothing) {
    view->engineView()->page()->settings()->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    view->load(url);
    delegate.action(WKNavigationActionPolicy::allow);
    delegate.response(WKNavigationResponsePolicy::allow);
    ASSERT_TRUE(waitFor([&] { return delegate.finished > 0; }));
    EXPECT_EQ(delegate.asked, (std::vector<std::string>{"action " + url, "response " + url}));
    EXPECT_EQ(view->URL(), url);

    view->engineView()->page()->runJavaScript("window.open('https://example.invalid/popup.html')");
    ASSERT_TRUE(waitFor([&] { return !delegate.windows.empty(); }));
    EXPECT_EQ(delegate.windows, std::vector<std::string>{"https://example.invalid/popup.html"});
    EXPECT_EQ(view->URL(), url);
}

// The engine's view lies in a window of its own, laid over the web view while that
// shows: inside the host's window it would turn that window over to OpenGL.
TEST_F(WebView, ThePageLiesInAWindowOfItsOwnOverTheViewWhileItShows) {
    QWidget host;
    host.setGeometry(100, 80, 640, 480);
    auto* web = new WKWebView(CGRect{20, 30, 400, 300});
    web->setParent(&host);
    QWidget* surface = web->engineView()->window();
    ASSERT_NE(surface, &host);
    EXPECT_EQ(host.findChild<QWebEngineView*>(), nullptr) << "the engine's view must not be among the host's descendants";
    EXPECT_FALSE(surface->isVisible()) << "shown before the host";

    const auto expectOverTheView = [&](const char* step) {
        SCOPED_TRACE(step);
        QCoreApplication::processEvents();
        ASSERT_TRUE(surface->isVisible());
        EXPECT_EQ(surface->geometry(), QRect(web->mapToGlobal(QPoint(0, 0)), web->size()));
        EXPECT_EQ(web->engineView()->geometry(), surface->rect());
        ASSERT_TRUE(surface->windowHandle());
        EXPECT_EQ(surface->windowHandle()->transientParent(), host.windowHandle());
    };
    host.show();
    expectOverTheView("host shown");
    host.move(300, 200);
    expectOverTheView("host moved");
    web->setFrame(CGRect{0, 0, 200, 100});
    expectOverTheView("view laid out anew");

    web->hide();
    EXPECT_FALSE(surface->isVisible()) << "the view is hidden";
    web->show();
    expectOverTheView("view shown again");
    host.hide();
    EXPECT_FALSE(surface->isVisible()) << "the host is hidden";
}

// A view that shows but is never painted (updates held back) does not hold its
// first page back for good: the engine starts a moment later all the same.
TEST_F(WebView, AShownViewThatIsNeverPaintedStillStartsItsEngine) {
    QWidget host;
    host.resize(640, 480);
    auto* web = new WKWebView(CGRect{0, 0, 400, 300});
    web->setParent(&host);
    web->setUpdatesEnabled(false);
    host.show();
    web->load(url);
    EXPECT_FALSE(web->hasStartedEngine()) << "started before its view could be drawn";
    EXPECT_TRUE(waitFor([&] { return web->hasStartedEngine(); }, 10));
}
