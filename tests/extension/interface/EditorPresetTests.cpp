/*
 * Plays a user at the preset browser and the save dialog: simulated clicks on a live editor,
 * checked against the unit's parameter, the panel, the console lines and files in a temporary
 * folder. Results arrive over the main run loop, so the tests act, drain the loop and then ask the
 * controller what it presents. The fixture puts in a fresh shared file enumerator, whose list also
 * tells the tests which table row to click.
 */
#include "tests/extension/interface/EditorFixture.h"

#include "extension/interface/AudioUnitViewController.h"
#include "extension/interface/KOVQZChorusView.h"

#include "platform/foundation/RunLoop.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UITableView.h"
#include "platform/ui/UITextField.h"
#include "shared/Presets/FileEnumerator.h"
#include "shared/Presets/FileTableViewPresets.h"
#include "shared/Presets/FileTree.h"
#include "shared/Presets/FileViewControllerPresets.h"

#include <gtest/gtest.h>

#include <QTest>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using editor_test::countStarting;
namespace fs = std::filesystem;

struct EditorPresets : editor_test::Editor {
    // The path is worked out but the folder is not created here, which lets one test put a plain
    // file in its place and another check that it still does not exist.
    fs::path user;

    void SetUp() override {
        editor_test::Editor::SetUp();
        // The enumerator is shared state: a new one keeps the list of an earlier test's folder out
        // of this test, and it is in place before the editor is made.
        FileEnumerator::setShared(std::make_shared<FileEnumerator>());
        makeThroughRegistry(true);
        user = folders.folder() / "Documents" / "Presets" / "User";
    }
    void TearDown() override {
        // The base teardown runs while the shared enumerator is still set; clearing it last keeps
        // it from outliving the test.
        editor_test::Editor::TearDown();
        FileEnumerator::setShared(nullptr);
    }
    void drain() { platform::RunLoop::main().drain(); }

    // A tap on the panel's Presets button.
    std::shared_ptr<FileViewControllerPresets> openBrowser() {
        auto& view = panel();
        view.grab();
        const auto area = view.baseClass.hotspotButtonPresetsPath.bounds();
        const auto scale = view.baseClass.viewScale.width;
        // The hotspot lies in the panel's own coordinates, so its centre is scaled first and then
        // shifted by the origin, which is already in widget units.
        const QPoint button(int(view.baseClass.viewOrigin.x + (area.origin.x + area.size.width / 2) * scale),
                            int(view.baseClass.viewOrigin.y + (area.origin.y + area.size.height / 2) * scale));
        QTest::mouseClick(&view, Qt::LeftButton, {}, button);
        drain();
        // Null when nothing is presented or when it is another kind of controller. The result
        // shares ownership, so a caller that holds it keeps the browser alive.
        return std::dynamic_pointer_cast<FileViewControllerPresets>(controller->presentedViewController());
    }
    std::shared_ptr<platform::UIAlertController> shownAlert() {
        auto alert = std::dynamic_pointer_cast<platform::UIAlertController>(controller->presentedViewController());
        if (alert)
            alert->loadViewIfNeeded();
        return alert;
    }
    // The index in the enumerator's list serves as the row in section 0 of the table, so the table
    // must be showing this same list. A name that is not listed gives -1.
    int rowOf(const std::string& name) const {
        const auto& rows = FileEnumerator::shared()->fileTree->filelist;
        for (std::size_t row = 0; row < rows.size(); ++row)
            if (rows[row]->getFileName() == name)
                return int(row);
        return -1;
    }
};

} // namespace

TEST_F(EditorPresets, ThePresetBrowserLoadsAChoiceAndAsksForANameOnSave) {
    unit().setParameter(7, 0.125f);
    ASSERT_TRUE(unit().savePreset("Depth"));
    // Moves the value off the saved 0.125, so that its return shows the file was loaded; 0.125 is
    // exact in binary, which suits the comparisons below.
    unit().setParameter(7, 0.9f);
    drain();

    auto browser = openBrowser();
    ASSERT_TRUE(browser);
    // The cast takes the address of the controller's delegate base, which may differ from the
    // address of the controller itself.
    EXPECT_EQ(browser->delegate.lock().get(), static_cast<FileViewControllerPresetsDelegate*>(controller.get()));
    QTest::mouseClick(browser->buttonUser.data(), Qt::LeftButton);
    const int row = rowOf("Depth.aupreset");
    ASSERT_GE(row, 0);
    auto* cell = browser->fileTableViewPresets->cellForRowAtIndexPath({0, row});
    ASSERT_TRUE(cell);
    // Clicks the third view of the cell's content, so a change in the order of those subviews
    // would break this index.
    QTest::mouseClick(cell->contentView()->subviews().at(2), Qt::LeftButton, {}, QPoint(4, 4));
    drain();
    EXPECT_FALSE(controller->presentedViewController()) << "the browser closes on a choice";
    EXPECT_FLOAT_EQ(unit().parameterTree()->parameterWithAddress(7)->value(), 0.125f);
    EXPECT_DOUBLE_EQ(panel().baseClass.valueDepth, 0.125);

    browser = openBrowser();
    ASSERT_TRUE(browser);
    QTest::mouseClick(browser->buttonSave.data(), Qt::LeftButton);
    // Gives up the test's share of the browser before the loop runs, so that the test does not
    // keep it alive while the name dialog takes its place.
    browser.reset();
    drain();
    auto dialog = shownAlert();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->alertTitle(), "File name");
    ASSERT_EQ(dialog->textFields().size(), 1u);
    EXPECT_EQ(dialog->textFields().front()->text(), "New Preset");
    dialog->choose(dialog->defaultAction());
    drain();
    EXPECT_TRUE(fs::is_regular_file(user / "New Preset.aupreset"));
    EXPECT_FALSE(controller->presentedViewController());
}

// A preset the browser lists but the unit cannot load (garbage, or cut short)
// is told of once the browser has closed: the alert stays on screen.
TEST_F(EditorPresets, AFailedLoadFromTheBrowserIsShownInAnAlert) {
    unit().setParameter(7, 0.125f);
    ASSERT_TRUE(unit().savePreset("Whole"));
    const std::string whole = test_support::readText(user / "Whole.aupreset");
    test_support::writeText(user / "Garbage.aupreset", "these are not the bytes of a property list");
    // Half of a real preset starts out well formed and breaks off in the middle, which is why a
    // line and column are asked of this file's message below.
    test_support::writeText(user / "Cut.aupreset", whole.substr(0, whole.size() / 2));
    unit().setParameter(7, 0.9f);
    drain();
    for (const std::string name : {"Garbage.aupreset", "Cut.aupreset"}) {
        SCOPED_TRACE(name);
        auto browser = openBrowser();
        ASSERT_TRUE(browser);
        QTest::mouseClick(browser->buttonUser.data(), Qt::LeftButton);
        const int row = rowOf(name);
        ASSERT_GE(row, 0);
        auto* cell = browser->fileTableViewPresets->cellForRowAtIndexPath({0, row});
        ASSERT_TRUE(cell);
        console.sink().clear();
        QTest::mouseClick(cell->contentView()->subviews().at(2), Qt::LeftButton, {}, QPoint(4, 4));
        browser.reset();
        drain();
        // The alert gives the reason the console line gives, with its line and column.
        const std::string readError = "KOVPreset::loadFromFile() : ERROR: ";
        // Keeps what follows the prefix; rfind with position 0 is a starts-with test. The single
        // reason found is also the tail expected in the alert's message.
        std::vector<std::string> reasons;
        for (const std::string& line : console.lines())
            if (line.rfind(readError, 0) == 0)
                reasons.push_back(line.substr(readError.size()));
        ASSERT_EQ(reasons.size(), 1u);
        if (name == "Cut.aupreset") {
            EXPECT_NE(reasons[0].find("line "), std::string::npos) << reasons[0];
            EXPECT_NE(reasons[0].find("column "), std::string::npos) << reasons[0];
        }
        const std::string message = "The preset could not be loaded. " + reasons[0];
        EXPECT_EQ(countStarting(console.lines(), "Alert: LOAD FAILED : " + message), 1u);
        EXPECT_EQ(countStarting(console.lines(), "UIViewController::present() : WARNING"), 0u);
        auto failed = shownAlert();
        ASSERT_TRUE(failed) << "the alert was dropped";
        EXPECT_EQ(failed->alertTitle(), "LOAD FAILED");
        EXPECT_EQ(failed->message(), message);
        failed->choose(failed->defaultAction());
        drain();
        EXPECT_FALSE(controller->presentedViewController());
        // Still the 0.9 set before the loop, so neither broken file has changed the parameter.
        EXPECT_FLOAT_EQ(unit().parameterTree()->parameterWithAddress(7)->value(), 0.9f);
    }
}

TEST_F(EditorPresets, AFailingSaveIsShownInAnAlert) {
    fs::create_directories(user.parent_path());
    // With a plain file at the folder's own path, no folder can be made there and no preset
    // written below it.
    test_support::writeText(user, "a file where the user presets folder belongs");

    controller->onPresetFileSave();
    drain();
    auto dialog = shownAlert();
    ASSERT_TRUE(dialog);
    console.sink().clear();
    dialog->choose(dialog->defaultAction());
    drain();

    EXPECT_EQ(countStarting(console.lines(), "Alert: SAVE FAILED : The preset could not be saved."), 1u);
    auto failed = shownAlert();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->alertTitle(), "SAVE FAILED");
    EXPECT_EQ(failed->message(), "The preset could not be saved.");
    console.sink().clear();
    failed->choose(failed->defaultAction());
    drain();
    EXPECT_EQ(console.lines(), std::vector<std::string>{"Alert was accepted."});
    EXPECT_EQ(test_support::readText(user), "a file where the user presets folder belongs");
}

TEST_F(EditorPresets, OnlyThePresetsSegueHandsOverTheController) {
    auto browser = std::make_shared<FileViewControllerPresets>();
    // The braces give an identifier, a source and a destination. This identifier is logged and
    // leaves the browser's weak delegate empty, while showPresets sets it.
    controller->prepareForSegue({"showHelp", controller.get(), browser}, controller.get());
    EXPECT_EQ(console.lines().back(), "showHelp");
    EXPECT_FALSE(browser->delegate.lock());
    controller->prepareForSegue({"showPresets", controller.get(), browser}, controller.get());
    EXPECT_EQ(browser->delegate.lock().get(), static_cast<FileViewControllerPresetsDelegate*>(controller.get()));
}

TEST_F(EditorPresets, ARefusedNameBringsTheDialogBackWithTheNameAsTypedAndTheReason) {
    // Pairs a typed name with a part of the message expected for it. The last name is five bytes
    // long, so it is not empty, yet it has to be refused as blank.
    const struct {
        std::string typed;
        std::string reason;
    } cases[] = {
        {"a/b", "may not contain \"/\""},
        {"../escape", "may not contain \"/\""},
        {".hidden", "may not begin with a dot"},
        {std::string(300, 'n'), "is 300 bytes long; a preset name may have at most 219"},
        {"\xC2\xA0\xE3\x80\x80", "is blank"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        controller->onPresetFileSave();
        drain();
        auto dialog = shownAlert();
        ASSERT_TRUE(dialog);
        ASSERT_EQ(dialog->textFields().size(), 1u);
        dialog->textFields().front()->setText(c.typed);
        dialog->choose(dialog->defaultAction());
        drain();

        auto again = shownAlert();
        ASSERT_TRUE(again) << "the dialog comes back";
        EXPECT_EQ(again->alertTitle(), "File name");
        ASSERT_EQ(again->textFields().size(), 1u);
        EXPECT_EQ(again->textFields().front()->text(), c.typed);
        EXPECT_NE(again->message().find(c.reason), std::string::npos) << again->message();
        again->choose(again->cancelAction());
        drain();
        EXPECT_FALSE(controller->presentedViewController());
    }
    // Looks at the folder and not just at files: a refused name is turned away before the presets
    // folder is made.
    EXPECT_FALSE(fs::exists(user)) << "nothing was saved";
}
