// A data race on purpose, one side of it run from Qt's event loop (through
// Qt's timer dispatch and, on Linux, GLib's main context), the way the
// application's main loop and every UI-driven test run our code. Built only
// under the thread sanitizer, whose test passes only when the race is
// reported: the suppressions must not hide our own code behind Qt's frames.
#include <QCoreApplication>
#include <QTimer>

#include <thread>

namespace {

int unguarded = 0;  // written by two threads with nothing between them

void writeFromTheLoop(int value) { unguarded = value; }

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QTimer::singleShot(0, &application, [&application] {
        std::thread other([] { unguarded = 1; });
        writeFromTheLoop(2);
        other.join();
        application.quit();
    });
    return application.exec() == 0 && unguarded != 0 ? 0 : 1;
}
