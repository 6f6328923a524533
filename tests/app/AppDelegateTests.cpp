/*
 * Checks what the application delegate does at launch and which hooks it hears as the shared
 * application changes state. One test registers a recording delegate, drives the application
 * through a chain of states and compares the hooks heard at each step. The other launches with a
 * window set and compares its icon, pixel by pixel, with the image in the resources folder. Both
 * work on process-wide state, so each sets its starting point first and cleans up afterwards.
 */
#include "app/AppDelegate.h"
#include "tests/support/QtApplication.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QIcon>

#include <string>
#include <vector>

namespace {

using platform::UIApplication;
using platform::UIApplicationState;

// The application delegate with every hook it gets written down.
class RecordingDelegate : public AppDelegate {
public:
    void applicationWillResignActive(UIApplication&) override { hooks.push_back("resign"); }
    void applicationDidEnterBackground(UIApplication&) override { hooks.push_back("background"); }
    void applicationWillEnterForeground(UIApplication&) override { hooks.push_back("foreground"); }
    void applicationDidBecomeActive(UIApplication&) override { hooks.push_back("active"); }
    void applicationWillTerminate(UIApplication&) override { hooks.push_back("terminate"); }
    std::vector<std::string> hooks;
};

// Launching sets the application-wide icon and desktop name; a test that
// launches starts from neither and puts back what was there, so that it holds
// when repeated and leaves later tests as it found them.
class ApplicationIdentity {
public:
    // The initializers save the current values before the body clears them.
    ApplicationIdentity() : icon_(QGuiApplication::windowIcon()), desktopName_(QGuiApplication::desktopFileName()) {
        QGuiApplication::setWindowIcon(QIcon());
        QGuiApplication::setDesktopFileName({});
    }
    ~ApplicationIdentity() {
        QGuiApplication::setWindowIcon(icon_);
        QGuiApplication::setDesktopFileName(desktopName_);
    }
    ApplicationIdentity(const ApplicationIdentity&) = delete;
    ApplicationIdentity& operator=(const ApplicationIdentity&) = delete;

private:
    QIcon icon_;
    QString desktopName_;
};

} // namespace

TEST(AppDelegate, LaunchesAndHearsEveryStateChangeOnTheWay) {
    auto& application = UIApplication::shared();
    application.setDelegate(nullptr);
    // The state is reset while no delegate is set, and the table below counts on inactive as its
    // start: from background, the first step would also expect "foreground".
    application.setApplicationState(UIApplicationState::inactive);
    RecordingDelegate delegate;
    EXPECT_TRUE(delegate.didFinishLaunchingWithOptions(application, {}));
    EXPECT_EQ(delegate.window(), nullptr);
    application.setDelegate(&delegate);

    struct Step {
        UIApplicationState to;
        std::vector<std::string> hooks;
    };
    using S = UIApplicationState;
    // Each row starts from the state the row above left, so the order matters. Going from
    // background to active expects "foreground" before "active", while repeating inactive expects
    // no hook.
    const Step steps[] = {
        {S::active, {"active"}},
        {S::inactive, {"resign"}},
        {S::background, {"background"}},
        {S::active, {"foreground", "active"}},
        {S::background, {"resign", "background"}},
        {S::inactive, {"foreground"}},
        {S::inactive, {}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(static_cast<int>(step.to));
        delegate.hooks.clear();
        application.setApplicationState(step.to);
        EXPECT_EQ(delegate.hooks, step.hooks);
        EXPECT_EQ(application.applicationState(), step.to);
    }
    delegate.hooks.clear();
    application.willTerminate();
    EXPECT_EQ(delegate.hooks, std::vector<std::string>{"terminate"});
    // The shared application outlives this local delegate, so it must not keep the pointer.
    application.setDelegate(nullptr);
}

// Launching gives the window the application's icon from its resources, and the
// application the name desktops find its entry by.
TEST(AppDelegate, GivesTheWindowTheApplicationsIconAndDesktopName) {
    test_support::qtApplication();
    // Declared before the delegate and window, it is destroyed after them, and it restores the
    // values even when an ASSERT returns early.
    const ApplicationIdentity untouched;
    AppDelegate delegate;
    auto window = std::make_shared<platform::UIWindow>();
    delegate.setWindow(window);
    EXPECT_TRUE(window->windowIcon().availableSizes().isEmpty());
    ASSERT_TRUE(delegate.didFinishLaunchingWithOptions(UIApplication::shared(), {}));
    EXPECT_EQ(QGuiApplication::desktopFileName(), "kov-qz-flanger");
    const QIcon icon = window->windowIcon();
    // With 256 by 256 as the only size, the pixmap below needs no scaling that would alter pixels.
    ASSERT_EQ(icon.availableSizes(), QList<QSize>{QSize(256, 256)});
    const QImage drawn = icon.pixmap(256).toImage();
    const QImage resource(QString(KOV_RESOURCES_FOLDER) + "/AppIcon.png");
    ASSERT_FALSE(resource.isNull());
    // Both images are brought to one format, so a difference in storage does not count as a
    // difference in picture.
    EXPECT_EQ(drawn.convertToFormat(QImage::Format_ARGB32), resource.convertToFormat(QImage::Format_ARGB32));
}
