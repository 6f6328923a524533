#include "platform/web/WKWebView.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWindow>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace platform {

namespace {

constexpr int kFirstPaintWaitMilliseconds = 1000;

WKNavigationType navigationType(QWebEnginePage::NavigationType type) {
    switch (type) {
    case QWebEnginePage::NavigationTypeLinkClicked: return WKNavigationType::linkActivated;
    case QWebEnginePage::NavigationTypeFormSubmitted: return WKNavigationType::formSubmitted;
    case QWebEnginePage::NavigationTypeBackForward: return WKNavigationType::backForward;
    case QWebEnginePage::NavigationTypeReload: return WKNavigationType::reload;
    case QWebEnginePage::NavigationTypeRedirect: return WKNavigationType::redirect;
    default: return WKNavigationType::other;
    }
}

// One answer per decision; a handler dropped unanswered answers cancel.
template <class Policy>
class Decision {
public:
    explicit Decision(std::function<void(Policy)> onAnswer) : onAnswer_(std::move(onAnswer)) {}
    ~Decision() {
        if (!answered_ && onAnswer_) onAnswer_(Policy::cancel);
    }
    void answer(Policy policy) {
        if (answered_) return;
        answered_ = true;
        auto onAnswer = std::move(onAnswer_);
        if (onAnswer) onAnswer(policy);
    }

private:
    std::function<void(Policy)> onAnswer_;
    bool answered_ = false;
};

// Runs its task in the loop turn after a window's first expose, once the frame the
// expose brought is drawn and flushed; the window owns it until then.
class AfterFirstExpose : public QObject {
public:
    AfterFirstExpose(QWidget& window, std::function<void()> task)
        : QObject(&window), window_(window), task_(std::move(task)) {
        window.installEventFilter(this);
        watchWindowHandle();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &window_ && event->type() == QEvent::Show) watchWindowHandle();
        if (watched == window_.windowHandle() && event->type() == QEvent::Expose) runOnceExposed();
        return false;
    }

private:
    void watchWindowHandle() {
        QWindow* handle = window_.windowHandle();
        if (handle == nullptr || handle == watchedHandle_) return;
        handle->installEventFilter(this);
        watchedHandle_ = handle;
        runOnceExposed();
    }
    void runOnceExposed() {
        if (!window_.windowHandle()->isExposed() || !task_) return;
        // Queued: the expose's frame is drawn and sent to the screen first.
        QTimer::singleShot(0, QCoreApplication::instance(), std::exchange(task_, {}));
        deleteLater();
    }

    QWidget& window_;
    QPointer<QWindow> watchedHandle_;
    std::function<void()> task_;
};

template <class Policy>
std::function<void(Policy)> handlerFor(std::function<void(Policy)> onAnswer) {
    auto decision = std::make_shared<Decision<Policy>>(std::move(onAnswer));
    return [decision](Policy policy) { decision->answer(policy); };
}

} // namespace

class WKWebView::Page : public QWebEnginePage {
public:
    Page(WKWebView& owner, QObject* parent) : QWebEnginePage(parent), owner_(owner) {}
    bool approveNext = false;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        if (!isMainFrame) return true;
        if (approveNext) {
            approveNext = false;
            return true;
        }
        // Blocked for now; loaded again once both decisions allow it.
        owner_.navigate(url.toString().toStdString(), navigationType(type), std::nullopt);
        return false;
    }

private:
    WKWebView& owner_;
};

void WKWebView::prepareProcess() {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
}

// The default profile brings up the engine, which forks its zygotes before it returns;
// the renderers of later pages are forked from those.
void WKWebView::startEngineProcesses() { QWebEngineProfile::defaultProfile(); }

void WKWebView::startEngineProcessesAfterFirstFrame(QWidget& window) {
    new AfterFirstExpose(window, &WKWebView::startEngineProcesses);
}

WKWebView::WKWebView(const CGRect& frame)
    : UIView(frame), surface_(std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint)) {
    surface_->resize(size());
}

QWebEngineView* WKWebView::engineView() {
    startEngine();
    return engine_;
}

void WKWebView::startEngine() {
    if (engine_ != nullptr) return;
    engine_ = new QWebEngineView(surface_.get());
    page_ = new Page(*this, engine_);
    engine_->setPage(page_);
    engine_->setGeometry(surface_->rect());
    std::weak_ptr<int> alive = alive_;
    QObject::connect(page_, &QWebEnginePage::loadStarted, engine_, [this] { loading_ = true; });
    QObject::connect(page_, &QWebEnginePage::loadFinished, engine_, [this, alive](bool ok) {
        loading_ = false;
        if (alive.expired() || navigationDelegate == nullptr) return;
        ok ? navigationDelegate->didFinishNavigation(*this) : navigationDelegate->didFailNavigation(*this);
    });
    QObject::connect(page_, &QWebEnginePage::newWindowRequested, engine_, [this](QWebEngineNewWindowRequest& request) {
        if (UIDelegate == nullptr) return;
        const WKNavigationAction action{request.requestedUrl().toString().toStdString(), WKNavigationType::linkActivated};
        if (WKWebView* target = UIDelegate->createWebViewWith(*this, action)) request.openIn(target->engineView()->page());
    });
    waitingURL_.reset();
    if (auto load = std::exchange(waitingLoad_, {})) load();
    followOnScreen();
}

void WKWebView::startEngineOnceDrawn() {
    if (engine_ != nullptr || !waitingLoad_) return;
    const bool willDraw = isVisible() && !visibleRegion().isEmpty() && !window()->isMinimized();
    if (willDraw && !drawn_) {
        // The paint of this view starts it; one that never comes (a window the
        // system does not expose) holds the page back a second at most.
        QTimer::singleShot(kFirstPaintWaitMilliseconds, this, [this] {
            if (waitingLoad_) startEngine();
        });
        return;
    }
    startEngine();
}

WKWebView::~WKWebView() { alive_.reset(); }

void WKWebView::layoutSubviews() { followOnScreen(); }

bool WKWebView::event(QEvent* event) {
    const bool handled = UIView::event(event);
    if (event->type() == QEvent::Paint && !drawn_) {
        drawn_ = true;
        // Queued: the frame is put on screen before the engine holds the loop.
        QTimer::singleShot(0, this, [this] { startEngineOnceDrawn(); });
    }
    follow(event->type());
    return handled;
}

bool WKWebView::eventFilter(QObject* watched, QEvent* event) {
    follow(event->type());
    return UIView::eventFilter(watched, event);
}

void WKWebView::follow(QEvent::Type change) {
    switch (change) {
    case QEvent::ParentChange: watchAncestors(); [[fallthrough]];
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange: followOnScreen(); break;
    default: break;
    }
}

void WKWebView::watchAncestors() {
    for (const auto& widget : watched_)
        if (widget) widget->removeEventFilter(this);
    watched_.clear();
    for (QWidget* ancestor = parentWidget(); ancestor != nullptr; ancestor = ancestor->parentWidget()) {
        ancestor->installEventFilter(this);
        watched_.emplace_back(ancestor);
        if (ancestor->isWindow()) break;
    }
}

void WKWebView::followOnScreen() {
    const QWidget* host = window();
    const bool onScreen =
        engine_ != nullptr && isVisible() && host != this && !host->isMinimized() && width() > 0 && height() > 0;
    if (!onScreen) {
        surface_->hide();
        return;
    }
    surface_->setGeometry(QRect(mapToGlobal(QPoint(0, 0)), size()));
    engine_->setGeometry(surface_->rect());
    if (surface_->isVisible()) return;
    // Window managers keep it above the window it belongs to.
    surface_->winId();
    if (QWindow* handle = surface_->windowHandle()) handle->setTransientParent(host->windowHandle());
    // A window manager may have iconified it along with that window. Shown in that
    // state it would be mapped iconic, and take that window down with it again.
    surface_->setWindowState(surface_->windowState() & ~Qt::WindowMinimized);
    surface_->show();
}

std::optional<std::string> WKWebView::URL() const {
    if (page_ == nullptr) return waitingURL_;
    const QUrl url = page_->url();
    return url.isEmpty() ? std::nullopt : std::optional(url.toString().toStdString());
}

bool WKWebView::isLoading() const { return loading_ || waitingLoad_ != nullptr; }

void WKWebView::load(const std::string& url) { navigate(url, WKNavigationType::other, std::nullopt); }

void WKWebView::loadHTMLString(const std::string& html, const std::string& baseURL) {
    navigate(baseURL, WKNavigationType::other, html);
}

void WKWebView::navigate(const std::string& url, WKNavigationType type, std::optional<std::string> html) {
    const unsigned navigation = ++navigation_;
    const std::weak_ptr<int> alive = alive_;
    waitingLoad_ = nullptr;
    waitingURL_.reset();
    auto load = [this, url, html] {
        page_->approveNext = true;
        if (html) {
            page_->setHtml(QString::fromStdString(*html), QUrl(QString::fromStdString(url)));
        } else {
            page_->load(QUrl(QString::fromStdString(url)));
        }
    };
    auto go = [this, alive, navigation, url, load] {
        if (alive.expired() || navigation != navigation_) return;
        if (page_ != nullptr) {
            load();
            return;
        }
        waitingURL_ = url.empty() ? std::nullopt : std::optional(url);
        waitingLoad_ = load;
        QTimer::singleShot(0, this, [this] { startEngineOnceDrawn(); });
    };
    auto askResponse = [this, alive, navigation, url, go](WKNavigationActionPolicy policy) {
        if (policy != WKNavigationActionPolicy::allow || alive.expired() || navigation != navigation_) return;
        if (navigationDelegate == nullptr) {
            go();
            return;
        }
        navigationDelegate->decidePolicyForNavigationResponse(
            *this, WKNavigationResponse{url.empty() ? std::nullopt : std::optional(url)},
            handlerFor<WKNavigationResponsePolicy>([go](WKNavigationResponsePolicy answer) {
                if (answer == WKNavigationResponsePolicy::allow) go();
            }));
    };
    if (navigationDelegate == nullptr) {
        askResponse(WKNavigationActionPolicy::allow);
        return;
    }
    navigationDelegate->decidePolicyForNavigationAction(
        *this, WKNavigationAction{url.empty() ? std::nullopt : std::optional(url), type},
        handlerFor<WKNavigationActionPolicy>(std::move(askResponse)));
}

} // namespace platform
