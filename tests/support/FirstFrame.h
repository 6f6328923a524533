#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>

#include <functional>
#include <optional>

namespace test_support {

// Notes what `probe` says at the moment a window's first frame is drawn: the first
// paint of the window or of any view in it, which comes some time after the window
// is shown where the window system maps it first (X11).
class FirstFrame : public QObject {
public:
    FirstFrame(QWidget& window, std::function<bool()> probe) : window_(window), probe_(std::move(probe)) {
        QCoreApplication::instance()->installEventFilter(this);
    }
    // None until the first frame is drawn.
    const std::optional<bool>& probed() const { return probed_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!probed_ && event->type() == QEvent::Paint && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->window() == &window_)
            probed_ = probe_();
        return false;
    }

private:
    QWidget& window_;
    std::function<bool()> probe_;
    std::optional<bool> probed_;
};

} // namespace test_support
