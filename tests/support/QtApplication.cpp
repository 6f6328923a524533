#include "tests/support/QtApplication.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

namespace test_support {

namespace {

QApplication* application = nullptr;

// Ends the application once every test has run, before the process's own
// teardown: Qt then stops its threads while everything they use still exists,
// instead of racing the exit, and the help program's channel closes.
struct QtApplicationEnd final : ::testing::Environment {
    void TearDown() override {
        delete application;
        application = nullptr;
    }
};
[[maybe_unused]] const auto* const registered = ::testing::AddGlobalTestEnvironment(new QtApplicationEnd);

} // namespace

QApplication& qtApplication() {
    if (application == nullptr) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "kov-tests";
        static char* argv[] = {name, nullptr};
        application = new QApplication(argc, argv);
    }
    return *application;
}

} // namespace test_support
