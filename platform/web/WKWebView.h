#pragma once

#include "platform/ui/UIView.h"
#include "platform/web/WKNavigation.h"
#include "platform/web/WKProcessPool.h"
#include "platform/web/WebChannel.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <QEvent>
#include <QPointer>
#include <QRect>

namespace platform {

class WKWebView;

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
    // The process of the view's page ended unasked, its page with it (a load under
    // way has failed first): the help program, a zygote of its engine (with which
    // the program ends), or the page's renderer. The view's `terminationLine()` says
    // how. Not told to a view that had no page. Until its next load the view sends
    // nothing for the gone page and takes nothing the program still says of it.
    virtual void webViewWebContentProcessDidTerminate(WKWebView&) {}
};

class WKUIDelegate {
public:
    virtual ~WKUIDelegate() = default;
    // A view for a link that asks for a new window, which then loads the link's
    // address; none opens nothing.
    virtual WKWebView* createWebViewWith(WKWebView&, const WKNavigationAction&) { return nullptr; }
};

// What the help program last said of the window a view's page shows in.
struct WKPagesWindow {
    quint64 window = 0;  // its native id
    bool shown = false;
    bool minimized = false;
    QRect geometry;  // on the screen
    quint64 above = 0;  // the window it is kept above, none where the platform has no such thing
};

// A web view whose page the help program (WKProcessPool) loads and shows. Every
// main-frame navigation asks the action decision, then the response decision for
// the same address (the engine has no response hook, so both come before the
// load); redirects and the page's own navigations are asked again. Nothing here
// waits on the program: what it says arrives as messages. Delegates are not owned.
//
// The engine composes through OpenGL, and a window holding its view is turned over
// to OpenGL for good (several times dearer to repaint), so the page lies in a
// frameless window of the program's own, laid over this view wherever this view
// shows and kept above this view's window.
class WKWebView : public UIView {
public:
    explicit WKWebView(const CGRect& frame = {}, WKProcessPool& processPool = WKProcessPool::shared());
    ~WKWebView() override;

    WKNavigationDelegate* navigationDelegate = nullptr;
    WKUIDelegate* UIDelegate = nullptr;

    // The page is made in the help program with the first load, which starts the
    // program if it does not run; where it cannot, a line says why.
    void load(const std::string& url);
    void loadHTMLString(const std::string& html, const std::string& baseURL);
    std::optional<std::string> URL() const { return url_; }
    std::optional<std::string> title() const { return title_; }
    bool isLoading() const { return loading_; }
    // Runs a script in the page; the completion gets its result as text, or none
    // when the script failed or there is no page.
    void evaluateJavaScript(const std::string& script, std::function<void(std::optional<std::string>)> completion);

    WKProcessPool* processPool() const { return pool_; }
    // The line that said how the process of its page last ended unasked.
    const std::string& terminationLine() const { return terminationLine_; }
    const std::optional<WKPagesWindow>& pagesWindow() const { return pagesWindow_; }

protected:
    void layoutSubviews() override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class WKProcessPool;
    void receive(const WebMessage& message);
    void processEnded(bool unasked);
    void rendererEnded(const std::string& how);
    // The page is gone; a line says how where it went unasked.
    void pageGone(std::string line);
    void navigate(const std::string& url, WKNavigationType type, std::optional<std::string> html);
    void sendLoad(const std::string& url, const std::optional<std::string>& html);
    void send(WebMessageKind kind, QVariantList values);
    // What moves, shows or hides this view or a view it lies in, or makes its window
    // anew: the pages' window follows.
    void follow(QEvent::Type change);
    // Watches the views this one lies in, which move it on screen and show or hide it.
    void watchAncestors();
    // Lays the pages' window over this view, or hides it while this view is not on screen.
    void followOnScreen();

    QPointer<WKProcessPool> pool_;
    quint32 id_;
    bool hasPage_ = false;
    std::optional<std::tuple<bool, QRect, quint64>> placed_;  // the last placement sent
    std::optional<WKPagesWindow> pagesWindow_;
    std::vector<QPointer<QWidget>> watched_;
    std::optional<std::string> url_;
    std::optional<std::string> title_;
    std::string terminationLine_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    unsigned navigation_ = 0;
    quint32 load_ = 0;  // the serial of the last load sent
    bool loading_ = false;
    quint32 request_ = 0;
    std::map<quint32, std::function<void(std::optional<std::string>)>> evaluations_;
};

} // namespace platform
