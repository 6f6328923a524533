#pragma once

#include "platform/ui/UIView.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QEvent>
#include <QPointer>

class QWebEngineView;

namespace platform {

class WKWebView;

enum class WKNavigationActionPolicy { cancel, allow };
enum class WKNavigationResponsePolicy { cancel, allow };
enum class WKNavigationType { linkActivated, formSubmitted, backForward, reload, redirect, other };

struct WKNavigationAction {
    std::optional<std::string> requestURL;
    WKNavigationType navigationType = WKNavigationType::other;
};

struct WKNavigationResponse {
    std::optional<std::string> responseURL;
};

// Each decision is answered once through its handler; later answers are
// ignored, and a handler dropped without an answer cancels the navigation.
class WKNavigationDelegate {
public:
    virtual ~WKNavigationDelegate() = default;
    virtual void decidePolicyForNavigationAction(WKWebView&, const WKNavigationAction&,
                                                 std::function<void(WKNavigationActionPolicy)> decisionHandler) {
        decisionHandler(WKNavigationActionPolicy::allow);
    }
    virtual void decidePolicyForNavigationResponse(WKWebView&, const WKNavigationResponse&,
                                                   std::function<void(WKNavigationResponsePolicy)> decisionHandler) {
        decisionHandler(WKNavigationResponsePolicy::allow);
    }
    virtual void didFinishNavigation(WKWebView&) {}
    virtual void didFailNavigation(WKWebView&) {}
};

class WKUIDelegate {
public:
    virtual ~WKUIDelegate() = default;
    // A view for a link that asks for a new window; none opens nothing.
    virtual WKWebView* createWebViewWith(WKWebView&, const WKNavigationAction&) { return nullptr; }
};

// A web view over Qt WebEngine. Every main-frame navigation asks the action
// decision, then the response decision for the same address (WebEngine has
// no response hook, so both come before the load); redirects are asked again.
// Delegates are not owned.
//
// WebEngine composes through OpenGL, and a window holding such a view is turned
// over to OpenGL for good: Qt replaces its native window, and every later repaint
// of it goes through OpenGL, several times dearer. So the engine's view lives in
// a frameless window of its own, laid over this view wherever this view shows.
// That window is no child of this view: Qt looks for such views among all of a
// window's descendants, windows of their own included.
class WKWebView : public UIView {
public:
    explicit WKWebView(const CGRect& frame = {});
    ~WKWebView() override;

    // Call before the QApplication exists: WebEngine's shared contexts, and
    // no sandbox when running as root (which Chromium's sandbox refuses).
    static void prepareProcess();
    // Starts the engine's helper processes now, once the QApplication exists. The
    // engine forks them from this process, and a fork write-protects every page of
    // it: a real-time audio thread running then pays in page faults and waits on
    // the memory map, and drops out. Started before anything plays, no view forks
    // anything from here again. The call holds the main thread until the processes
    // answer: a fifth of a second of its own work, and seconds on a busy machine.
    static void startEngineProcesses();
    // Starts them in the loop turn after `window` is first exposed (or in the next
    // turn, if it is already): its first frame is on screen before the engine holds
    // the main thread, and nothing can play before the processes are forked.
    static void startEngineProcessesAfterFirstFrame(QWidget& window);

    WKNavigationDelegate* navigationDelegate = nullptr;
    WKUIDelegate* UIDelegate = nullptr;

    void load(const std::string& url);
    void loadHTMLString(const std::string& html, const std::string& baseURL);
    std::optional<std::string> URL() const;
    bool isLoading() const;
    // The engine starts with the first load, once this view has drawn a frame if it
    // shows (a starting engine holds the loop for a second and more), and at once
    // when asked for its view.
    bool hasStartedEngine() const { return engine_ != nullptr; }
    QWebEngineView* engineView();

protected:
    void layoutSubviews() override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Page;
    friend class Page;
    void navigate(const std::string& url, WKNavigationType type, std::optional<std::string> html);
    // What moves, shows or hides this view or a view it lies in: the engine's window follows.
    void follow(QEvent::Type change);
    // Watches the views this one lies in, which move it on screen and show or hide it.
    void watchAncestors();
    // Lays the engine's window over this view, or hides it while this view is not on screen.
    void followOnScreen();
    void startEngine();
    // Starts the engine for a waiting load, after the frame this view shows in is drawn.
    void startEngineOnceDrawn();

    std::unique_ptr<QWidget> surface_;  // a window of its own; it owns the engine's view
    QWebEngineView* engine_ = nullptr;
    std::vector<QPointer<QWidget>> watched_;
    Page* page_ = nullptr;
    std::function<void()> waitingLoad_;  // asked for before the engine started
    std::optional<std::string> waitingURL_;
    bool drawn_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    unsigned navigation_ = 0;
    bool loading_ = false;
};

} // namespace platform
