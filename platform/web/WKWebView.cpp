/*
 * Keeps the near side of a page that lives in the help program: requests go out through `send`,
 * and answers come back through `receive`, which updates the view and calls its delegates. A load
 * passes through `navigate`, where both decisions are asked, and then `sendLoad`, which marks the
 * page as present; scripts and placements are sent only while that mark is set. Serials tie later
 * answers to the navigation, load or script they belong to, so stale ones fall away. The end of
 * the renderer and the end of the program both lead to `pageGone`, which settles what was still
 * waiting.
 */
#include "platform/web/WKWebView.h"

#include "platform/foundation/Console.h"

#include <QString>

#include <utility>

namespace platform {

namespace {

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
        // Marked answered, and the callback moved out, before the call: a second answer from
        // inside the callback does nothing, and what it captured is freed once it returns.
        answered_ = true;
        auto onAnswer = std::move(onAnswer_);
        if (onAnswer) onAnswer(policy);
    }

private:
    std::function<void(Policy)> onAnswer_;
    bool answered_ = false;
};

template <class Policy>
std::function<void(Policy)> handlerFor(std::function<void(Policy)> onAnswer) {
    // A std::function must be copyable, so all copies of the handler share one Decision, whose
    // destructor cancels only when the last copy goes.
    auto decision = std::make_shared<Decision<Policy>>(std::move(onAnswer));
    return [decision](Policy policy) { decision->answer(policy); };
}

std::optional<std::string> addressOrNone(const QVariant& value) {
    const QString text = value.toString();
    return text.isEmpty() ? std::nullopt : std::optional(text.toStdString());
}

} // namespace

// `add` runs before the members declared after `id_` are initialised, so it cannot rely on the
// view's state.
WKWebView::WKWebView(const CGRect& frame, WKProcessPool& processPool)
    : UIView(frame), pool_(&processPool), id_(processPool.add(*this)) {}

WKWebView::~WKWebView() {
    // Expires the weak pointers held by pending decisions first, so that an answer arriving later
    // does not touch this view.
    alive_.reset();
    if (pool_) pool_->remove(id_);
}

void WKWebView::load(const std::string& url) { navigate(url, WKNavigationType::other, std::nullopt); }

void WKWebView::loadHTMLString(const std::string& html, const std::string& baseURL) {
    navigate(baseURL, WKNavigationType::other, html);
}

void WKWebView::navigate(const std::string& url, WKNavigationType type, std::optional<std::string> html) {
    // A newer navigation outdates the older one's decisions: if load A takes 1 and load B takes 2
    // while A is undecided, A's late allow finds 1 != 2 and sends nothing.
    const unsigned navigation = ++navigation_;
    const std::weak_ptr<int> alive = alive_;
    auto go = [this, alive, navigation, url, html] {
        if (!alive.expired() && navigation == navigation_) sendLoad(url, html);
    };
    auto askResponse = [this, alive, navigation, url, go](WKNavigationActionPolicy policy) {
        // A dropped handler's cancel lands here too, perhaps after the view is gone, so `alive` is
        // tested before `navigation_` is read.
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

void WKWebView::sendLoad(const std::string& url, const std::optional<std::string>& html) {
    // `start` is asked on every load, which is how a program that ended comes back; on failure the
    // current page, address and title stay as they were.
    if (!pool_ || !pool_->start()) {
        Console::writeLine(pool_ ? pool_->failureLine() : "ERROR: The help pages cannot be shown: the help program is gone.");
        if (navigationDelegate) navigationDelegate->didFailNavigation(*this);
        return;
    }
    // Must be set before `followOnScreen` below, which does nothing without a page.
    hasPage_ = true;
    url_ = url.empty() ? std::nullopt : std::optional(url);
    loading_ = true;
    const QString address = QString::fromStdString(url);
    if (html) {
        send(WebMessageKind::loadHTML, {++load_, QString::fromStdString(*html), address});
    } else {
        send(WebMessageKind::load, {++load_, address});
    }
    followOnScreen();
}

void WKWebView::evaluateJavaScript(const std::string& script, std::function<void(std::optional<std::string>)> completion) {
    if (!hasPage_) {
        if (completion) completion(std::nullopt);
        return;
    }
    // Kept under its request number until `evaluated` brings that number back, or `pageGone`
    // answers none.
    evaluations_[++request_] = std::move(completion);
    send(WebMessageKind::evaluate, {request_, QString::fromStdString(script)});
}

void WKWebView::send(WebMessageKind kind, QVariantList values) {
    if (pool_) pool_->send({kind, id_, std::move(values)});
}

void WKWebView::receive(const WebMessage& message) {
    const QVariantList& values = message.values;
    // A value the message lacks reads as an invalid QVariant, which converts to 0, false or empty
    // text.
    const auto value = [&](int index) { return index < values.size() ? values[index] : QVariant(); };
    switch (message.kind) {
    case WebMessageKind::navigation:
        // The page's own request goes through both decisions and reaches the program again as a
        // load once allowed.
        navigate(value(0).toString().toStdString(), WKNavigationType(value(1).toInt()), std::nullopt);
        break;
    case WebMessageKind::changed:
        // What a page said before the last load reached the program is past, and
        // so is what a page whose renderer ended says.
        if (value(0).toUInt() != load_ || !hasPage_) break;
        url_ = addressOrNone(value(1));
        title_ = value(2).toString().toStdString();
        break;
    case WebMessageKind::finished:
        if (value(0).toUInt() != load_ || !loading_) break;
        // Cleared before the delegate is called, so a load the delegate starts from there keeps
        // its own loading state.
        loading_ = false;
        if (navigationDelegate == nullptr) break;
        value(1).toBool() ? navigationDelegate->didFinishNavigation(*this) : navigationDelegate->didFailNavigation(*this);
        break;
    case WebMessageKind::newWindow:
        if (UIDelegate == nullptr) break;
        if (WKWebView* target = UIDelegate->createWebViewWith(
                *this, WKNavigationAction{addressOrNone(value(0)), WKNavigationType::linkActivated}))
            target->load(value(0).toString().toStdString());
        break;
    case WebMessageKind::evaluated:
        // Taking the entry out first lets the completion run further scripts, and an unknown or
        // repeated request number finds nothing to call.
        if (auto evaluation = evaluations_.extract(value(0).toUInt()); !evaluation.empty() && evaluation.mapped())
            evaluation.mapped()(value(1).isNull() ? std::nullopt : std::optional(value(1).toString().toStdString()));
        break;
    case WebMessageKind::placed:
        pagesWindow_ = WKPagesWindow{value(0).toULongLong(), value(1).toBool(), value(2).toBool(), value(3).toRect(),
                                     value(4).toULongLong()};
        break;
    case WebMessageKind::rendererEnded:
        if (hasPage_) rendererEnded(value(0).toString().toStdString());
        break;
    default: break;
    }
}

// The page is gone with the program: the next load makes it anew.
void WKWebView::processEnded(bool unasked) {
    // Forgotten so that the next load sends the placement again, even if the view has not moved.
    placed_.reset();
    pagesWindow_.reset();
    pageGone(unasked && pool_ ? pool_->failureLine() : std::string());
}

// The program lives on with a blank page, whose window makes way for what lies under
// this view until the next load renders the page anew.
void WKWebView::rendererEnded(const std::string& how) {
    const std::string line = "ERROR: The help pages are gone: " + pool_->program_.filename().string() +
                             "'s renderer ended (" + how + ").";
    Console::writeLine(line);
    // Sent directly, since `followOnScreen` would find this view still on screen and keep the
    // blank page shown.
    if (placed_ && std::get<0>(*placed_)) send(WebMessageKind::place, {false, QRect(), quint64(0)});
    placed_.reset();
    pageGone(line);
}

void WKWebView::pageGone(std::string line) {
    // Cleared before any callback runs, so a script asked for from a completion is answered none
    // at once.
    const bool hadPage = std::exchange(hasPage_, false);
    url_.reset();
    title_.reset();
    for (auto& [request, completion] : std::exchange(evaluations_, {}))
        if (completion) completion(std::nullopt);
    const std::weak_ptr<int> alive = alive_;  // a delegate may let the view go
    if (std::exchange(loading_, false) && navigationDelegate) navigationDelegate->didFailNavigation(*this);
    // `alive` is tested before the members below are touched; an empty line means an end that was
    // asked for, which is not reported as a termination.
    if (!hadPage || line.empty() || alive.expired()) return;
    terminationLine_ = std::move(line);
    if (navigationDelegate) navigationDelegate->webViewWebContentProcessDidTerminate(*this);
}

void WKWebView::layoutSubviews() { followOnScreen(); }

bool WKWebView::event(QEvent* event) {
    const bool handled = UIView::event(event);
    follow(event->type());
    return handled;
}

bool WKWebView::eventFilter(QObject* watched, QEvent* event) {
    follow(event->type());
    return UIView::eventFilter(watched, event);
}

void WKWebView::follow(QEvent::Type change) {
    switch (change) {
    // A new parent means a new chain of ancestors, perhaps in another window, so the filters are
    // renewed before the position is followed.
    case QEvent::ParentChange: watchAncestors(); [[fallthrough]];
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange: followOnScreen(); break;
    // Qt makes a shown window anew (for an OpenGL view put in it) without hiding it:
    // the pages are kept above the new one once it is there.
    case QEvent::WinIdChange:
        // The event also comes when the old id is dropped; `internalWinId` shows that without
        // creating a window, as `winId` in `followOnScreen` would.
        if (window()->internalWinId() != 0) followOnScreen();
        break;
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
        // The window itself is watched too, for its moves and minimising; anything beyond it does
        // not carry this view.
        if (ancestor->isWindow()) break;
    }
}

void WKWebView::followOnScreen() {
    if (!hasPage_) return;
    const QWidget* host = window();
    // A view without a parent is its own window and counts as off screen. A 300x200 view at (20,
    // 40) in a window whose contents start at (100, 100) on screen gives the rectangle (120, 140),
    // 300x200.
    const bool onScreen =
        isVisible() && host != this && !host->isMinimized() && width() > 0 && height() > 0;
    // Kept above the window this view lies in, which window managers honour.
    const auto placement = onScreen ? std::tuple(true, QRect(mapToGlobal(QPoint(0, 0)), size()), quint64(host->winId()))
                                    : std::tuple(false, QRect(), quint64(0));
    // One change can raise several events; only a different placement is sent, and all hidden
    // states compare equal, so hiding is sent once.
    if (placed_ == placement) return;
    placed_ = placement;
    send(WebMessageKind::place, {std::get<0>(placement), std::get<1>(placement), std::get<2>(placement)});
}

} // namespace platform
