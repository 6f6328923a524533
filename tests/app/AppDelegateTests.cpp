#include "app/AppDelegate.h"

#include <gtest/gtest.h>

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

} // namespace

TEST(AppDelegate, LaunchesAndHearsEveryStateChangeOnTheWay) {
    auto& application = UIApplication::shared();
    application.setDelegate(nullptr);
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
    application.setDelegate(nullptr);
}
