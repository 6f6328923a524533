#pragma once

#include "platform/foundation/Bundle.h"
#include "platform/web/WKWebView.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <functional>
#include <string>

namespace app_test {

// The file URL of a page in the bundle's help folder, as the help view is given it.
inline std::string helpURL(const std::string& relative) {
    return "file://" + (*platform::Bundle::mainBundle().resourceURL() / "help").string() + "/" + relative;
}

// Before the executable's QApplication exists, which the tests make on first use.
inline const bool webEngineProcessPrepared = [] {
    platform::WKWebView::prepareProcess();
    return true;
}();

// Serves Qt's loop, where the browser engine works, until `done` or the deadline.
inline bool serveWebEngineUntil(const std::function<bool()>& done, int seconds = 30) {
    QDeadlineTimer deadline(seconds * 1000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return done();
}

} // namespace app_test
