#pragma once

#include "platform/web/WebChannel.h"

#include <QLocalSocket>
#include <QObject>
#include <QRect>

#include <functional>
#include <map>
#include <memory>

namespace platform {

// The help program's side of the web views (platform/web/WKWebView.h) of the
// process at the other end of its channel: for each view a page, in a frameless
// window of its own laid where the view shows and kept above the view's window.
// Each main-frame navigation the page starts itself is put to the view, which
// loads it again once its decisions allow it. The program ends with the channel,
// or, having said so, once its engine has lost a zygote (platform/webprocess/EngineZygotes.h).
class WebProcess : public QObject {
public:
    explicit WebProcess(int channel);
    ~WebProcess() override;
    bool connected() const { return socket_.state() == QLocalSocket::ConnectedState; }
    // Says that the engine is up and the program hears the channel.
    void sayItRuns() { send({WebMessageKind::running, 0, {}}); }
    // Says that a process of the engine ended (what, how), written out before this
    // returns: the program ends next, its engine with it.
    void sayTheEngineEnded(const QString& what, const QString& how);
    // Asked as a renderer ends: whether a zygote of the engine is ending, whose end
    // the renderer's is then part of.
    void setZygoteEnding(std::function<bool()> ending) { zygoteEnding_ = std::move(ending); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Page;
    struct PagesWindow;
    void handle(const WebMessage& message);
    PagesWindow& pagesWindow(quint32 view);
    void place(PagesWindow& window, bool shown, const QRect& geometry, quint64 above);
    // Says where the window is and how it shows: after each change, the window
    // manager's too.
    void report(const PagesWindow& window);
    void send(const WebMessage& message) { channel_.send(message); }

    QLocalSocket socket_;
    WebChannel channel_;
    std::function<bool()> zygoteEnding_;
    std::map<quint32, std::unique_ptr<PagesWindow>> windows_;  // last, so gone first
};

} // namespace platform
