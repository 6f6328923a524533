// The help program: the browser engine of the application's web views, in a
// process of its own (platform/web/WKProcessPool.h), which starts it with the
// descriptor of its channel.
#include "platform/webprocess/WebProcess.h"

#include <QApplication>
#include <QWebEngineProfile>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

// Chromium frees some objects through a base of another size; not ours.
extern "C" const char* __asan_default_options() { return "new_delete_type_mismatch=0"; }

int main(int argc, char** argv) {
    int channel = -1;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string_view(argv[i]) == "--channel") channel = std::atoi(argv[i + 1]);
    if (channel < 0 || ::fcntl(channel, F_GETFD) == -1) {
        std::fprintf(stderr, "%s runs only as the application's help program (--channel <descriptor>).\n", argv[0]);
        return 2;
    }
    // The engine's shared contexts, and no sandbox when running as root (which
    // Chromium's sandbox refuses).
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    if (::geteuid() == 0) ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    QApplication application(argc, argv);
    // Its windows come and go; the channel alone ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    platform::WebProcess process(channel);
    if (!process.connected()) {
        std::fprintf(stderr, "%s: descriptor %d is no channel.\n", argv[0], channel);
        return 2;
    }
    // The engine starts at once, before a page is asked for: its processes are
    // forked from this process, which plays nothing.
    QWebEngineProfile::defaultProfile();
    return application.exec();
}
