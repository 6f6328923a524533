/*
 * Drives view controllers, alerts, a window and the application object, and checks the order and
 * effect of what follows. Controllers and completion callbacks append to one shared journal of
 * strings, so a whole sequence can be compared at once. Views and presentation change immediately,
 * while completions wait in the main run loop, so a test drains it before reading what a
 * completion wrote. Ownership is checked as well: which of controller, superview and window frees
 * a view, and when.
 */
#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIApplication.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UIViewController.h"
#include "platform/ui/UIWindow.h"
#include "tests/support/QtApplication.h"
#include "tests/support/TemporaryFolder.h"
#include "tests/support/WaitForState.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QTest>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

using namespace platform;

namespace {

// Qt needs its application object before a widget can be made, and drain() is called from the
// test's own thread. A fixture that derives from this one has to call this SetUp first.
class Controllers : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::qtApplication();
        RunLoop::main().bindToCurrentThread();
    }
};

// Writes every life-cycle call into a shared journal.
class JournalController : public UIViewController {
public:
    // The journal is kept by reference, so it must outlive the controller; the tests declare it
    // ahead of the controllers.
    JournalController(std::string name, std::vector<std::string>& journal) : name_(std::move(name)), journal_(journal) {}

    void loadView() override {
        note("loadView");
        setView(new UIView({0, 0, 100, 100}));
    }
    void viewDidLoad() override { note("viewDidLoad"); }
    void viewWillAppear(bool) override { note("viewWillAppear"); }
    void viewDidAppear(bool) override { note("viewDidAppear"); }
    void viewWillDisappear(bool) override { note("viewWillDisappear"); }
    void viewDidDisappear(bool) override { note("viewDidDisappear"); }
    void viewDidLayoutSubviews() override { note("viewDidLayoutSubviews"); }
    // isViewLoaded() asks without loading, whereas view() would load the view and spoil the
    // answer. A fresh destination gives "root.prepare showPresets unloaded".
    void prepareForSegue(const UIStoryboardSegue& segue, void*) override {
        note("prepare " + segue.identifier + (segue.destination->isViewLoaded() ? " loaded" : " unloaded"));
    }
    void note(const std::string& what) { journal_.push_back(name_ + "." + what); }

private:
    std::string name_;
    std::vector<std::string>& journal_;
};

} // namespace

TEST_F(Controllers, ViewLoadsOnceAndLayoutFollowsAResize) {
    std::vector<std::string> journal;
    auto controller = std::make_shared<JournalController>("a", journal);
    EXPECT_FALSE(controller->isViewLoaded());
    UIView* view = controller->view();
    EXPECT_EQ(controller->view(), view);
    // Going from 100 by 100 to 300 by 200 brings one layout call. The whole journal is compared
    // below, so a second load caused by the repeated view() would show as an extra entry.
    view->setFrame({0, 0, 300, 200});
    EXPECT_EQ(journal, (std::vector<std::string>{"a.loadView", "a.viewDidLoad", "a.viewDidLayoutSubviews"}));
}

TEST_F(Controllers, PresentAndDismissCallCompletionsAfterwardsOnTheMainQueue) {
    std::vector<std::string> journal;
    auto root = std::make_shared<JournalController>("root", journal);
    auto sheet = std::make_shared<JournalController>("sheet", journal);
    root->view()->setFrame({0, 0, 300, 200});
    journal.clear();
    root->present(sheet, true, [&] { journal.push_back("shown"); });
    EXPECT_EQ(sheet->view()->superview(), root->view());
    EXPECT_EQ(sheet->view()->frame(), root->view()->bounds());
    // Runs the queued completion now, so that "shown" is written before the dismissal adds its own
    // entries.
    RunLoop::main().drain();
    sheet->dismiss(true, [&] { journal.push_back("gone"); });
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(sheet->view()->superview(), nullptr);
    RunLoop::main().drain();
    // Adding and removing the sheet may lay the root out again, and how often is of no concern
    // here. The sheet's own layout entry stays and has a fixed place.
    std::erase(journal, "root.viewDidLayoutSubviews");
    const std::vector<std::string> expected{
        "sheet.loadView", "sheet.viewDidLoad", "sheet.viewWillAppear", "sheet.viewDidLayoutSubviews",
        "sheet.viewDidAppear", "shown", "sheet.viewWillDisappear", "sheet.viewDidDisappear", "gone"};
    EXPECT_EQ(journal, expected);
}

TEST_F(Controllers, PresentingWhilePresentingPrintsALine) {
    std::vector<std::string> journal;
    auto root = std::make_shared<JournalController>("root", journal);
    auto first = std::make_shared<JournalController>("first", journal);
    auto second = std::make_shared<JournalController>("second", journal);
    root->present(first, false);
    ScopedConsoleCapture console;
    root->present(second, false);
    EXPECT_EQ(root->presentedViewController(), first);
    EXPECT_EQ(console.lines().size(), 1u);
    EXPECT_FALSE(second->isViewLoaded());
}

TEST_F(Controllers, SeguePreparesBeforeTheDestinationLoadsAndUnknownOnesPrint) {
    std::vector<std::string> journal;
    auto root = std::make_shared<JournalController>("root", journal);
    root->registerSegue("showPresets", [&] { return std::make_shared<JournalController>("presets", journal); });
    root->view();
    journal.clear();
    root->performSegueWithIdentifier("showPresets", nullptr);
    ASSERT_GE(journal.size(), 3u);
    EXPECT_EQ(journal[0], "root.prepare showPresets unloaded");
    EXPECT_EQ(journal[1], "presets.loadView");
    EXPECT_NE(root->presentedViewController(), nullptr);

    ScopedConsoleCapture console;
    root->performSegueWithIdentifier("noSuchSegue", nullptr);
    ASSERT_EQ(console.lines().size(), 1u);
    EXPECT_NE(console.lines()[0].find("noSuchSegue"), std::string::npos);
}

// A child's view has two holders: its controller and, once added, the superview. Either order of
// release must free it once and leave no dangling pointer in the other.
TEST_F(Controllers, EmbeddedChildViewIsFreedOnceWhateverGoesFirst) {
    for (const bool parentFirst : {true, false}) {
        SCOPED_TRACE(parentFirst);
        std::vector<std::string> journal;
        auto parent = std::make_shared<JournalController>("parent", journal);
        auto child = std::make_shared<JournalController>("child", journal);
        parent->addChildViewController(child);
        parent->view()->addSubview(child->view());
        // QPointer turns null when Qt destroys the object, so it can be tested afterwards, where a
        // plain pointer would dangle.
        QPointer<UIView> childView = child->view();
        if (parentFirst) {
            // Freeing the parent frees its view and with it the embedded one. The child controller
            // is still alive then, so its own release must cope with a view that no longer exists.
            parent.reset();
            EXPECT_FALSE(childView);  // the superview took it along
            child.reset();
        } else {
            std::weak_ptr<JournalController> watch = child;
            child.reset();
            EXPECT_FALSE(watch.expired());  // the parent keeps its child
            parent.reset();
            EXPECT_TRUE(watch.expired());
            EXPECT_FALSE(childView);
        }
    }
}

TEST_F(Controllers, WindowShowsTheRootViewOverItsArea) {
    std::vector<std::string> journal;
    auto root = std::make_shared<JournalController>("root", journal);
    {
        UIWindow window({0, 0, 320, 240});
        window.setRootViewController(root);
        window.makeKeyAndVisible();
        EXPECT_EQ(root->view()->frame(), (CGRect{0, 0, 320, 240}));
        window.resize(400, 300);
        EXPECT_EQ(root->view()->frame(), (CGRect{0, 0, 400, 300}));
    }
    // Asked before view() is called, since view() loads on demand and would hide a lost view by
    // making a new one.
    EXPECT_TRUE(root->isViewLoaded());  // back with its controller
    EXPECT_EQ(root->view()->superview(), nullptr);
}

// The size asked for is only a wish: the window may come out smaller, and the root view has to
// follow the size it really got.
TEST_F(Controllers, AWindowLargerThanTheScreenOpensWithinIt) {
    UIWindow window({0, 0, 4000, 3000});
    window.setRootViewController(std::make_shared<UIViewController>());
    window.makeKeyAndVisible();
    const QSize room = window.screen()->availableGeometry().size();
    EXPECT_LE(window.width(), room.width());
    EXPECT_LE(window.height(), room.height());
    EXPECT_EQ(window.rootViewController()->view()->frame(), (CGRect{0, 0, double(window.width()), double(window.height())}));
}

TEST_F(Controllers, OpenGoesToTheInstalledHandlerOnly) {
    std::vector<std::string> opened;
    // The handler belongs to the shared application and captures a local vector, so it is taken
    // out again before the test ends. The next test also depends on none being installed.
    UIApplication::shared().setOpenURLHandler([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    std::vector<bool> results;
    UIApplication::shared().open("https://example.org/DYNAMICS/", [&](bool ok) { results.push_back(ok); });
    UIApplication::shared().open("not a url; rm -rf /", [&](bool ok) { results.push_back(ok); });
    RunLoop::main().drain();
    UIApplication::shared().setOpenURLHandler(nullptr);
    EXPECT_EQ(opened, std::vector<std::string>{"https://example.org/DYNAMICS/"});
    EXPECT_EQ(results, (std::vector<bool>{true, false}));
}

// Without a handler the address goes to the desktop's opener as one argument, however
// it is spelt, and never through a shell.
TEST_F(Controllers, OpenHandsTheAddressToTheDesktopsOpenerAsOneArgument) {
    test_support::TemporaryFolder folder;
    const auto received = folder.path() / "received";
    const auto opener = folder.path() / "xdg-open";
    {
        // The block closes the stream before the script is run: the text must be flushed, and
        // Linux refuses to execute a file still open for writing.
        std::ofstream script(opener);
        // printf repeats its format for each argument, so a single argument u is recorded as
        // "1|u|": the count, then the argument. The text goes to a .part file that is renamed when
        // complete, so the final name appears with its full content.
        script << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"" << received.string() << ".part\"\nmv \""
               << received.string() << ".part\" \"" << received.string() << "\"\n";
    }
    std::filesystem::permissions(opener, std::filesystem::perms::owner_all);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    test_support::ScopedEnvironment environment;
    // The folder comes first so that its xdg-open is the one found; the old PATH follows because
    // the script needs mv.
    environment.set("PATH", folder.path().string() + ":" + path);
    const std::string url = "file:///tmp/it's%20a;$(touch%20" + (folder.path() / "injected").string() + ")&x=%60id%60";
    std::vector<bool> results;
    UIApplication::shared().open(url, [&](bool ok) { results.push_back(ok); });
    RunLoop::main().drain();
    EXPECT_EQ(results, std::vector<bool>{true});
    // The opener is a process of its own and may still be at work after open() has reported true.
    EXPECT_TRUE(test_support::waitForState([&] { return std::filesystem::exists(received); }));
    std::ifstream read(received);
    const std::string arguments((std::istreambuf_iterator<char>(read)), std::istreambuf_iterator<char>());
    EXPECT_EQ(arguments, "1|" + QUrl(QString::fromStdString(url), QUrl::StrictMode).toString().toStdString() + "|");
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "injected"));
}

class Alerts : public Controllers {
protected:
    void SetUp() override {
        Controllers::SetUp();
        root = std::make_shared<JournalController>("root", journal);
        root->view()->setFrame({0, 0, 400, 300});
    }
    std::vector<std::string> journal;
    std::shared_ptr<JournalController> root;
};

TEST_F(Alerts, OkHandlerReadsTypedTextAfterTheAlertIsGoneAndMayPresentAnother) {
    auto alert = UIAlertController::alertControllerWithTitle("Preset", "Name the preset");
    alert->addTextFieldWithConfigurationHandler([](UITextField& field) { field.setPlaceholder("name"); });
    std::string typed;
    bool wasGone = false;
    auto second = UIAlertController::alertControllerWithTitle("Saved", "");
    second->addAction(UIAlertAction::actionWithTitle("OK", UIAlertActionStyle::defaultStyle, nullptr));
    alert->addAction(UIAlertAction::actionWithTitle("Cancel", UIAlertActionStyle::cancel, nullptr));
    // Capturing by reference keeps the action from holding a shared pointer back to its own alert,
    // which would keep both alive. Presenting from inside the handler works only if the first
    // alert is already off the root, as a controller that is presenting refuses another.
    alert->addAction(UIAlertAction::actionWithTitle("OK", UIAlertActionStyle::defaultStyle, [&](const UIAlertAction&) {
        typed = alert->textFields().at(0)->text();
        wasGone = root->presentedViewController() == nullptr && alert->view()->superview() == nullptr;
        root->present(second, true);
    }));
    bool completed = false;
    root->present(alert, true, [&] { completed = true; });
    RunLoop::main().drain();
    EXPECT_TRUE(completed);  // on screen, not yet answered
    ASSERT_EQ(alert->textFields().size(), 1u);
    EXPECT_EQ(alert->textFields()[0]->placeholder(), "name");

    QTest::keyClicks(alert->textFields()[0]->lineEdit(), "Deep Space");
    // Return goes to the alert's view, not to the text field. The handler has run by the time
    // keyClick returns: no drain stands before the checks.
    QTest::keyClick(alert->view(), Qt::Key_Return);
    EXPECT_EQ(typed, "Deep Space");
    EXPECT_TRUE(wasGone);
    EXPECT_EQ(root->presentedViewController(), second);
    // A second answer to the first alert is ignored.
    alert->choose(alert->defaultAction());
    EXPECT_EQ(root->presentedViewController(), second);
}

TEST_F(Alerts, EnterAndEscapePickDefaultAndCancel) {
    struct Case {
        Qt::Key key;
        const char* chosen;
    };
    for (const Case c : {Case{Qt::Key_Escape, "cancel"}, Case{Qt::Key_Return, "ok"}, Case{Qt::Key_Enter, "ok"}}) {
        SCOPED_TRACE(c.chosen);
        std::vector<std::string> answers;
        auto alert = UIAlertController::alertControllerWithTitle("Delete", "Really?");
        alert->addAction(UIAlertAction::actionWithTitle("Cancel", UIAlertActionStyle::cancel,
                                                        [&](const UIAlertAction&) { answers.push_back("cancel"); }));
        alert->addAction(UIAlertAction::actionWithTitle("OK", UIAlertActionStyle::defaultStyle,
                                                        [&](const UIAlertAction&) { answers.push_back("ok"); }));
        root->present(alert, false);
        QTest::keyClick(alert->view(), c.key);
        // The second press finds the alert already answered and must add nothing. The local
        // pointer keeps the alert alive to receive it.
        QTest::keyClick(alert->view(), c.key);
        EXPECT_EQ(answers, std::vector<std::string>{c.chosen});
        EXPECT_EQ(root->presentedViewController(), nullptr);
    }
}
