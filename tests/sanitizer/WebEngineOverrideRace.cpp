// A data race on purpose in an override that the web engine calls itself (a
// page's navigation decision), against a thread of ours. Built only under the
// thread sanitizer, whose test passes only when the race is reported: the web
// engine's suppressions must not hide our code that runs under its frames.
#include <QGuiApplication>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>

#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace {

int unguarded = 0;  // written by two threads with nothing between them

class RacingPage : public QWebEnginePage {
protected:
    bool acceptNavigationRequest(const QUrl&, NavigationType, bool) override {
        std::thread other([] { unguarded = 1; });
        unguarded = 2;
        other.join();
        QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        return false;
    }
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    QGuiApplication application(argc, argv);
    RacingPage page;
    page.load(QUrl("data:text/html,<p>race</p>"));
    QTimer::singleShot(60000, &application, [] { QCoreApplication::exit(2); });
    return application.exec() == 0 && unguarded != 0 ? 0 : 1;
}
