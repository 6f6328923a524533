#include "platform/webprocess/WebProcess.h"

#include "platform/web/WKNavigation.h"
#include "platform/webprocess/WatchedProcess.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QWebEngineLoadingInfo>
#include <QWebEngineNewWindowRequest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWidget>
#include <QWindow>

#include <sys/wait.h>

namespace platform {

namespace {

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

// Where the renderer could not be watched, the engine's word: the wait status its
// zygote read, where it could ask (a normal end with no status where its zygote
// had gone); an abnormal end that is no exit comes with a code of the engine's own.
QString howTheEngineSaysTheRendererEnded(QWebEnginePage::RenderProcessTerminationStatus status, int code) {
    const bool told = status == QWebEnginePage::NormalTerminationStatus ? code != 0
                      : status == QWebEnginePage::AbnormalTerminationStatus ? WIFEXITED(code) && code != 0
                                                                            : true;
    return howItEnded(told ? std::optional(code) : std::nullopt, false);
}

} // namespace

class WebProcess::Page : public QWebEnginePage {
public:
    Page(WebProcess& process, quint32 view, QObject* parent) : QWebEnginePage(parent), process_(process), view_(view) {}
    bool approveNext = false;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override {
        if (!isMainFrame) return true;
        if (approveNext) {
            approveNext = false;
            return true;
        }
        // Blocked for now; loaded again once the view's decisions allow it.
        process_.send({WebMessageKind::navigation, view_, {url.toString(), int(navigationType(type))}});
        return false;
    }

private:
    WebProcess& process_;
    quint32 view_;
};

struct WebProcess::PagesWindow {
    quint32 view = 0;
    std::unique_ptr<QWidget> surface;  // owns the engine's view, which owns the page
    QWebEngineView* engine = nullptr;
    Page* page = nullptr;
    quint64 aboveId = 0;  // the view's window
    std::unique_ptr<QWindow> above;  // the same, as this process knows it (on X11)
    quint32 load = 0;  // the serial of the last load asked for
    QUrl asked;  // its address
    quint32 started = 0;  // the serial of the load the page last started
    bool committing = false;  // said to have failed without an error, and not yet shown
    std::shared_ptr<WatchedProcess> renderer;  // the page's, once the engine has started it
};

WebProcess::WebProcess(int channel) : channel_(socket_) {
    socket_.setSocketDescriptor(channel);
    connect(&socket_, &QLocalSocket::readyRead, this, [this] { channel_.receive([this](const WebMessage& m) { handle(m); }); });
    connect(&socket_, &QLocalSocket::disconnected, QCoreApplication::instance(), &QCoreApplication::quit);
}

// Each window leaves the map before it goes, so that what it says while it goes
// (its surface hidden) finds only those that remain.
WebProcess::~WebProcess() {
    while (!windows_.empty()) windows_.extract(windows_.begin());
}

WebProcess::PagesWindow& WebProcess::pagesWindow(quint32 view) {
    auto& window = windows_[view];
    if (window) return *window;
    window = std::make_unique<PagesWindow>();
    window->view = view;
    window->surface = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    window->engine = new QWebEngineView(window->surface.get());
    window->page = new Page(*this, view, window->engine);
    window->engine->setPage(window->page);
    PagesWindow* shown = window.get();
    // A navigation blocked for the view's decisions is stopped, not finished: only
    // the loads that end are said, each with the serial of the load it started for.
    // On a busy machine the engine may say that a load it then shows failed, with no
    // error: that load ends when the page shows its address.
    connect(window->page, &QWebEnginePage::loadingChanged, window->engine,
            [this, shown](const QWebEngineLoadingInfo& loading) {
                const bool noError = loading.errorDomain() == QWebEngineLoadingInfo::NoErrorDomain;
                switch (loading.status()) {
                case QWebEngineLoadingInfo::LoadStartedStatus:
                    shown->started = shown->load;
                    shown->committing = false;
                    break;
                case QWebEngineLoadingInfo::LoadFailedStatus:
                    if (noError && shown->page->url() != shown->asked) {
                        shown->committing = true;
                        break;
                    }
                    [[fallthrough]];
                case QWebEngineLoadingInfo::LoadSucceededStatus:
                    // What the load shows, said even where the engine saw nothing change:
                    // a page loaded again after its renderer ended keeps its address and
                    // title, while the view forgot them with the page.
                    send({WebMessageKind::changed, shown->view,
                          {shown->load, shown->page->url().toString(), shown->page->title()}});
                    send({WebMessageKind::finished, shown->view,
                          {shown->started, loading.status() == QWebEngineLoadingInfo::LoadSucceededStatus || noError}});
                    break;
                default: break;
                }
            });
    const auto changed = [this, shown] {
        send({WebMessageKind::changed, shown->view, {shown->load, shown->page->url().toString(), shown->page->title()}});
        if (shown->committing && shown->page->url() == shown->asked) {
            shown->committing = false;
            send({WebMessageKind::finished, shown->view, {shown->started, true}});
        }
    };
    connect(window->page, &QWebEnginePage::urlChanged, window->engine, changed);
    connect(window->page, &QWebEnginePage::titleChanged, window->engine, changed);
    // The renderer may end on its own (a crash, the system's out-of-memory killer)
    // and leave the page blank; the next load renders it anew.
    // Watched from the page's first word, its end is read where the kernel keeps it:
    // the engine's word is the status its zygote read, which it cannot ask once that
    // has gone. (The engine does not say when the renderer changes.)
    const auto watchTheRenderer = [shown] {
        const pid_t renderer = pid_t(shown->page->renderProcessPid());
        if (renderer > 0 && (!shown->renderer || shown->renderer->process() != renderer))
            shown->renderer = std::make_shared<WatchedProcess>(renderer);
    };
    connect(window->page, &QWebEnginePage::loadingChanged, window->engine, watchTheRenderer);
    connect(window->page, &QWebEnginePage::loadProgress, window->engine, watchTheRenderer);
    connect(window->page, &QWebEnginePage::renderProcessPidChanged, window->engine, watchTheRenderer);
    connect(window->page, &QWebEnginePage::renderProcessTerminated, window->engine,
            [this, shown](QWebEnginePage::RenderProcessTerminationStatus status, int code) {
                // Ended with its zygote, whose end is said, and the program's next.
                if (zygoteEnding_ && zygoteEnding_()) return;
                const std::shared_ptr<WatchedProcess> renderer = shown->renderer;
                if (!renderer || !renderer->watched()) {
                    send({WebMessageKind::rendererEnded, shown->view, {howTheEngineSaysTheRendererEnded(status, code)}});
                    return;
                }
                renderer->whenStatusKnown([this, renderer, view = shown->view, status, code](std::optional<int> ended) {
                    send({WebMessageKind::rendererEnded, view,
                          {ended ? howItEnded(ended, renderer->isFirstOfItsNamespace())
                                 : howTheEngineSaysTheRendererEnded(status, code)}});
                });
            });
    connect(window->page, &QWebEnginePage::newWindowRequested, window->engine,
            [this, shown](QWebEngineNewWindowRequest& request) {
                send({WebMessageKind::newWindow, shown->view, {request.requestedUrl().toString()}});
            });
    window->surface->installEventFilter(this);
    return *window;
}

void WebProcess::handle(const WebMessage& message) {
    const QVariantList& values = message.values;
    const auto value = [&](int index) { return index < values.size() ? values[index] : QVariant(); };
    switch (message.kind) {
    case WebMessageKind::load: {
        PagesWindow& window = pagesWindow(message.view);
        window.load = value(0).toUInt();
        window.asked = QUrl(value(1).toString());
        window.page->approveNext = true;
        window.page->load(window.asked);
        break;
    }
    case WebMessageKind::loadHTML: {
        PagesWindow& window = pagesWindow(message.view);
        window.load = value(0).toUInt();
        window.asked = QUrl(value(2).toString());
        window.page->approveNext = true;
        window.page->setHtml(value(1).toString(), window.asked);
        break;
    }
    case WebMessageKind::place:
        place(pagesWindow(message.view), value(0).toBool(), value(1).toRect(), value(2).toULongLong());
        break;
    case WebMessageKind::evaluate: {
        const quint32 view = message.view, request = value(0).toUInt();
        pagesWindow(view).page->runJavaScript(value(1).toString(), [this, view, request](const QVariant& result) {
            send({WebMessageKind::evaluated, view, {request, result.isValid() ? QVariant(result.toString()) : QVariant()}});
        });
        break;
    }
    case WebMessageKind::close: windows_.extract(message.view); break;
    default: break;
    }
}

void WebProcess::sayTheEngineEnded(const QString& what, const QString& how) {
    send({WebMessageKind::engineEnded, 0, {what, how}});
    // A second at most where the application reads nothing.
    while (socket_.bytesToWrite() > 0 && socket_.waitForBytesWritten(1000)) {}
}

void WebProcess::place(PagesWindow& window, bool shown, const QRect& geometry, quint64 above) {
    QWidget& surface = *window.surface;
    // Kept above another window, it is shown anew: window managers read that at mapping.
    const bool newAbove = above != window.aboveId;
    if (!shown || newAbove) surface.hide();
    if (!shown) return;
    surface.setGeometry(geometry);
    window.engine->setGeometry(surface.rect());
    if (surface.isVisible()) return;
    if (newAbove) {
        window.aboveId = above;
        // A window of another process is known to Qt only on X11.
        window.above.reset(above != 0 && QGuiApplication::platformName() == "xcb" ? QWindow::fromWinId(WId(above))
                                                                                  : nullptr);
    }
    // Window managers keep it above the window it belongs to.
    surface.winId();
    if (QWindow* handle = surface.windowHandle()) handle->setTransientParent(window.above.get());
    // A window manager may have iconified it along with that window. Shown in that
    // state it would be mapped iconic, and take that window down with it again.
    surface.setWindowState(surface.windowState() & ~Qt::WindowMinimized);
    surface.show();
}

void WebProcess::report(const PagesWindow& window) {
    const QWidget& surface = *window.surface;
    const QWindow* handle = surface.windowHandle();
    const quint64 above = handle && handle->transientParent() ? quint64(handle->transientParent()->winId()) : 0;
    send({WebMessageKind::placed, window.view,
          {quint64(surface.internalWinId()), surface.isVisible(), surface.isMinimized(), surface.geometry(), above}});
}

bool WebProcess::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::WindowStateChange:
        for (const auto& [view, window] : windows_)
            if (window->surface.get() == watched) report(*window);
        break;
    default: break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace platform
