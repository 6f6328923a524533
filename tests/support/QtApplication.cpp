#include "tests/support/QtApplication.h"

#include <QApplication>

#include <cstdlib>

namespace test_support {

QApplication& qtApplication() {
    static QApplication* application = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "kov-tests";
        static char* argv[] = {name, nullptr};
        return new QApplication(argc, argv);
    }();
    return *application;
}

} // namespace test_support
