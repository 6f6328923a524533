// Stands in for the application in the help program's lifetime tests: starts the
// program it is given (the help program beside it by default) as the application
// does, through a web-view pool, then serves its loop until it is killed or told
// on its input: "close" closes the channel, "hold" forks a child that holds this
// end of the channel until it is killed (as a child the application forks keeps it
// until it runs another program), "quit" ends the loop as the application's last
// window does.
#include "platform/web/WKProcessPool.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <unistd.h>

#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    platform::WKProcessPool pool(argc > 1 ? std::filesystem::path(argv[1]) : platform::WKProcessPool::defaultProgram());
    if (!pool.start()) {
        std::fprintf(stderr, "%s\n", pool.failure().c_str());
        return 1;
    }
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char line[64] = {};
        const ssize_t read = ::read(STDIN_FILENO, line, sizeof line - 1);
        const std::string_view said(line, read > 0 ? std::size_t(read) : 0);
        if (said.starts_with("close")) {
            pool.close();
            return;
        }
        if (said.starts_with("hold")) {
            if (::fork() == 0)
                for (;;) ::pause();
            return;
        }
        input.setEnabled(false);
        QCoreApplication::quit();
    });
    return application.exec();
}
