/*
 * Drives the preset browser through its widgets, alerts and keys, over factory and user folders
 * made in a temporary place, and checks what the delegate hears, what is printed and what stays on
 * disk. The fixture presents the screen from a host controller and reads the rows from the shared
 * enumerator's file list. Much of the work, such as closing the screen, is queued on the main run
 * loop, so tests drain it before they look at the outcome. Expanding, deleting and reloading
 * renumber the rows, so tests find a row by its name.
 */
#include "shared/Presets/FileEnumerator.h"
#include "shared/Presets/FileViewControllerPresets.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/NSStringDrawing.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"

#include "tests/support/HostileFiles.h"
#include "tests/support/QtApplication.h"
#include "tests/support/QuotedNames.h"
#include "tests/support/TemporaryFolder.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include <QGlyphRun>
#include <QTest>
#include <QTextLayout>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace platform;
using test_support::writeText;
namespace fs = std::filesystem;

namespace {

// Records each report and whether the browser was still on screen then.
class RecordingBrowserDelegate final : public FileViewControllerPresetsDelegate {
public:
    // The host is kept by reference and has to outlive the recorder, which the order of the
    // fixture's members provides.
    explicit RecordingBrowserDelegate(const UIViewController& host) : host_(host) {}
    void onPresetFileSelect(std::int64_t index, const std::string& path) override {
        note("select " + std::to_string(index) + " " + path);
    }
    void onPresetFileSave() override { note("save"); }
    void onPresetFileImport() override { note("import"); }
    void onPresetFileExport(const std::string& file) override { note("export " + file); }

    std::vector<std::string> calls;

private:
    // The state of the screen is read at the moment of the call, so the suffix shows whether a
    // report came before or after the dismissal, even when the test looks much later.
    void note(const std::string& call) {
        calls.push_back(call + (host_.presentedViewController() ? " (shown)" : " (gone)"));
    }
    const UIViewController& host_;
};

class HostController final : public UIViewController {
public:
    void loadView() override { setView(new UIView({0, 0, 640, 480})); }
};

// Gives each test a fresh folder tree, a fresh shared enumerator and a host with a loaded view;
// the test itself presents the screen through open().
class PresetBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        // Qt needs its application object before the first widget is made.
        test_support::qtApplication();
        RunLoop::main().bindToCurrentThread();
        // Work still queued from an earlier test runs now, before this test installs its own
        // enumerator.
        RunLoop::main().drain();
        FileEnumerator::setShared(std::make_shared<FileEnumerator>());
        // The members are built before SetUp runs, so the standard folders already point into the
        // temporary folder when these paths are made.
        factory = folders.folder() / "Documents/Presets/Factory";
        user = folders.folder() / "Documents/Presets/User";
        fs::create_directories(factory / "Pads/a/b");
        // This name and the next differ in case alone and are expected as two rows, so the tests
        // need a file system that tells them apart.
        writeText(factory / "Bright.aupreset", "b");
        writeText(factory / "BRIGHT.AUPRESET", "B");
        writeText(factory / "Song.fullstate", "s");
        writeText(factory / "readme.md", "r");
        writeText(factory / "info.txt", "Factory sounds");
        // There is no dot before the ending, yet the row tests expect this file to be treated as a
        // preset.
        writeText(factory / "myAUPRESET", "m");
        // Three folders deep, for the test of indentation.
        writeText(factory / "Pads/a/b/deep.aupreset", "1234");
        fs::create_directories(user / "Group");
        writeText(user / "Mine.aupreset", "mine");
        writeText(user / "Group/Inner.aupreset", "inner");
        host->view();
    }
    void TearDown() override {
        // Queued work is finished while the enumerator is still installed, and before the members
        // it may refer to are destroyed.
        RunLoop::main().drain();
        FileEnumerator::setShared(nullptr);
    }

    // Presents a fresh screen as the editor does: delegate set before the view loads.
    void open(bool withDelegate = true, bool loadUserFolder = false) {
        screen = std::make_shared<FileViewControllerPresets>();
        if (withDelegate) screen->delegate = recorder;
        screen->loadUserFolder = loadUserFolder;
        host->present(screen, false);
        RunLoop::main().drain();
        table = screen->fileTableViewPresets;
        // In a helper, ASSERT leaves only the helper: the failure is recorded and the calling test
        // goes on.
        ASSERT_TRUE(table);
    }

    // Lists the visible rows from top to bottom, with the children of expanded folders included,
    // as the enumerator holds them and not as the table has drawn them.
    std::vector<std::string> rowNames() const {
        std::vector<std::string> names;
        for (const auto& node : FileEnumerator::shared()->fileTree->filelist) names.push_back(node->getFileName());
        return names;
    }
    // A name that is not listed gives the number of rows, one past the last index, so with 7 rows
    // a missing name gives 7. Callers that are not sure compare with the size first. Of equal
    // names, the first row counts.
    int rowOf(const std::string& name) const {
        const auto names = rowNames();
        return static_cast<int>(std::find(names.begin(), names.end(), name) - names.begin());
    }
    UITableViewCell* cell(int row) const { return table->cellForRowAtIndexPath({0, row}); }
    // Reaches a piece of a row by its position: in file and folder rows 0 and 1 are images, 2 is
    // the name, 3 the second line and 4 the export button, while the description row has its label
    // at 0. A piece of another type gives null.
    template <class View>
    View* part(int row, std::size_t index) const {
        return dynamic_cast<View*>(cell(row)->contentView()->subviews().at(index));
    }
    // Calls the table's handler directly, without a mouse event, so a row number that does not
    // exist can be tried as well.
    void select(int row) { table->didSelectRowAtIndexPath(*table, {0, row}); }
    bool shown() const { return host->presentedViewController() == screen; }
    // Null when the screen shows nothing or shows something that is not an alert, so tests assert
    // it before they use it.
    std::shared_ptr<UIAlertController> alert() const {
        return std::dynamic_pointer_cast<UIAlertController>(screen->presentedViewController());
    }

    // Declared first, so it is destroyed last and also keeps quiet what the other members print
    // while they go. A capture made inside a test takes over for its own scope.
    ScopedConsoleCapture quiet;  // the walks' own lines; tests capture what they check
    test_support::StandardFoldersInTemporaryFolder folders;
    fs::path factory;
    fs::path user;
    std::shared_ptr<HostController> host = std::make_shared<HostController>();
    std::shared_ptr<RecordingBrowserDelegate> recorder = std::make_shared<RecordingBrowserDelegate>(*host);
    std::shared_ptr<FileViewControllerPresets> screen;
    // The pointer turns null by itself when the widget is destroyed, so a test can ask after a
    // dismissal whether the table still exists.
    QPointer<FileTableViewPresets> table;
};

// The order is by bytes, capitals before small letters: "BRIGHT" comes before "Bright" because R
// (0x52) is less than r (0x72), and "info.txt" follows "Song.fullstate".
const std::vector<std::string> factoryTop{"BRIGHT.AUPRESET", "Bright.aupreset", "Pads",     "Song.fullstate",
                                          "info.txt",        "myAUPRESET",      "readme.md"};

} // namespace

TEST_F(PresetBrowser, OpensOnTheFactorySetOrTheUserSet) {
    ScopedConsoleCapture console;
    open();
    EXPECT_FALSE(screen->buttonFactory->isHidden());
    EXPECT_FALSE(screen->buttonUser->isHidden());
    EXPECT_EQ(table->mode, "factory");
    EXPECT_EQ(rowNames(), factoryTop);
    EXPECT_EQ(table->numberOfRows(), 7);

    QTest::mouseClick(screen->buttonUser.data(), Qt::LeftButton);
    EXPECT_EQ(table->mode, "user");
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"Group", "Mine.aupreset"}));
    EXPECT_TRUE(shown());
    QTest::mouseClick(screen->buttonFactory.data(), Qt::LeftButton);
    EXPECT_EQ(rowNames(), factoryTop);

    screen->onCloseButton(screen->closeButton.data());
    RunLoop::main().drain();
    EXPECT_FALSE(shown());
    // Switching between the sets and closing the screen are no choices, so the delegate has heard
    // nothing.
    EXPECT_TRUE(recorder->calls.empty());

    open(true, true);
    EXPECT_EQ(table->mode, "user");
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"Group", "Mine.aupreset"}));
}

TEST_F(PresetBrowser, RowViewsByKindAndDepth) {
    open();
    // Expected cell kind and texts by file. The folder has no second text here because its size
    // depends on the file system; it is compared with stat further down.
    const struct {
        const char* name;
        const char* identifier;
        const char* nameText;
        const char* secondText;
    } cases[] = {
        {"Pads", "FolderItem", "Pads", nullptr},
        {"Bright.aupreset", "SoundItem", "Bright.aupreset", "1 bytes"},
        {"myAUPRESET", "SoundItem", "myAUPRESET", "1 bytes"},
        {"Song.fullstate", "SoundItem", "Song.fullstate", "1 bytes"},
        {"readme.md", "Item", "Unsupported File ( 'readme.md' )", "This file type is not supported."},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.name);
        const int row = rowOf(entry.name);
        UITableViewCell* view = cell(row);
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->reuseIdentifier(), entry.identifier);
        const CGRect anchor = part<UIImageView>(row, 0)->frame();
        // The first image stays at the row's left edge and the second moves with the depth, so at
        // depth 0 their frames are equal.
        EXPECT_EQ(part<UIImageView>(row, 1)->frame(), anchor);
        EXPECT_EQ(part<UILabel>(row, 2)->text(), entry.nameText);
        EXPECT_EQ(part<UILabel>(row, 2)->frame().origin.x, anchor.origin.x + 54.0);
        // The second line stands beside the icon, under the first.
        EXPECT_EQ(part<UILabel>(row, 3)->frame().origin.x, anchor.origin.x + 54.0);
        if (entry.secondText) {
            EXPECT_EQ(part<UILabel>(row, 3)->text(), entry.secondText);
        }
    }
    struct stat pads {};
    ASSERT_EQ(::stat((factory / "Pads").c_str(), &pads), 0);
    EXPECT_EQ(part<UILabel>(rowOf("Pads"), 3)->text(), std::to_string(pads.st_size) + " bytes");
    EXPECT_EQ(part<UILabel>(rowOf("info.txt"), 0)->text(), "Info: Factory sounds");
    // Only presets export; a full-state row's button is hidden and names no row.
    EXPECT_EQ(part<UIButton>(rowOf("Bright.aupreset"), 4)->tag(), rowOf("Bright.aupreset"));
    EXPECT_FALSE(part<UIButton>(rowOf("Bright.aupreset"), 4)->isHidden());
    EXPECT_EQ(part<UIButton>(rowOf("Song.fullstate"), 4)->tag(), -1);
    EXPECT_TRUE(part<UIButton>(rowOf("Song.fullstate"), 4)->isHidden());

    // Three steps in this order: mark the folders as open, rebuild the flat list from the marks,
    // then have the table make its rows from that list.
    FileEnumerator::shared()->fileTree->setExpanded(true);
    FileEnumerator::shared()->fileTree->makeExpandedList();
    table->reloadData();
    const int deep = rowOf("deep.aupreset");
    // "Pads" has depth 0, "a" 1, "b" 2 and the file 3.
    ASSERT_EQ(FileEnumerator::shared()->fileTree->filelist[std::size_t(deep)]->_indent, 3);
    const CGRect anchor = part<UIImageView>(deep, 0)->frame();
    // The depth adds 20 for each level: 3 * 20 = 60 for the icon, and 54 + 60 = 114 for the two
    // text lines.
    EXPECT_EQ(part<UIImageView>(deep, 1)->frame().origin.x, anchor.origin.x + 60.0);
    EXPECT_EQ(part<UILabel>(deep, 2)->frame().origin.x, anchor.origin.x + 114.0);
    EXPECT_EQ(part<UILabel>(deep, 3)->frame().origin.x, anchor.origin.x + 114.0);

    // The screen draws: icons and labels reach the grabbed image.
    const QImage image = screen->view()->grab().toImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(image.width(), 0);
    // Grey, black and white have a saturation of 0, so one pixel above 100 in the leftmost 60
    // columns shows that an icon was drawn there. Both loops stop at the first one.
    bool coloured = false;
    for (int y = 0; y < image.height() && !coloured; ++y)
        for (int x = 0; x < 60 && !coloured; ++x) coloured = QColor(image.pixel(x, y)).saturation() > 100;
    EXPECT_TRUE(coloured);
}

// Whether every character of `text` comes out of a font present: a font draws
// what it lacks as a box, its glyph 0.
bool everyCharacterHasAGlyph(const QString& text, const QFont& font) {
    // The layout picks fallback fonts as drawing does, and the glyph runs exist only after a line
    // has been laid out. The font passed in is therefore where the search starts, not the one font
    // checked.
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    for (const QGlyphRun& run : layout.glyphRuns())
        for (const quint32 glyph : run.glyphIndexes())
            if (glyph == 0) return false;
    return true;
}

// A name whose line is taller than its label (its Devanagari, Chinese and emoji
// come from fallback fonts) shows, cut at the label's edges, never as boxes; a name
// longer than its row is cut in its middle with an ellipsis, so that every row
// shows its extension. KOV_SCREENSHOT_DIR, when set, receives the screen as a PNG.
TEST_F(PresetBrowser, EveryNameShowsWhateverItsFontsAndLength) {
    const std::string tall = "A 日本語 क्षत्रिय.aupreset";
    // The last sign is a family joined from three emoji by U+200D. That joiner is allowed here,
    // while the same character between Cyrillic letters gets a name left out in a later test.
    const std::string emoji = "E \U0001F3B8 \u2764\uFE0F \U0001F468\u200D\U0001F469\u200D\U0001F467.aupreset";
    // 80 letters and the 14 characters of " long.aupreset" make 94, more than the row can show.
    const std::string longName = std::string(80, 'L') + " long.aupreset";
    writeText(user / tall, "a");
    writeText(user / "B 日本語.aupreset", "b");
    writeText(user / emoji, "e");
    writeText(user / longName, "c");
    open(true, true);
    // A fixed size makes the label's width, and with it the question of which names get cut,
    // independent of the host.
    screen->view()->resize(640, 480);
    RunLoop::main().drain();
    if (const char* folder = std::getenv("KOV_SCREENSHOT_DIR"))
        screen->view()->grab().save(QString::fromUtf8(folder) + "/preset-rows.png");
    for (const std::string& name : {tall, std::string("B 日本語.aupreset"), emoji, std::string("Mine.aupreset"), longName}) {
        SCOPED_TRACE(name);
        const int row = rowOf(name);
        // A name that is not listed gives the number of rows, and this stops the test before such
        // a row is asked for.
        ASSERT_LT(row, int(rowNames().size()));
        UILabel* label = part<UILabel>(row, 2);
        const QImage drawn = label->grab().toImage();
        // Counts the pixels that differ from the top left one, which serves as the background. An
        // empty label gives 0.
        int ink = 0;
        for (int y = 0; y < drawn.height(); ++y)
            for (int x = 0; x < drawn.width(); ++x) ink += drawn.pixel(x, y) != drawn.pixel(0, 0);
        EXPECT_GT(ink, 20) << "the name is not drawn";
        EXPECT_TRUE(everyCharacterHasAGlyph(QString::fromStdString(label->text()), label->font().qfont()))
            << "drawn with boxes: a font is missing";
        // The cut is worked out again with the label's own font, colour, alignment and line break
        // mode, and for its present width, since the label's text still holds the whole name.
        const NSStringAttributes attributes{label->font(), label->textColor(), {label->textAlignment(), label->lineBreakMode()}};
        const std::string shown = truncatedToWidth(label->text(), label->bounds().width(), attributes);
        EXPECT_TRUE(shown.ends_with(".aupreset")) << shown;
        // Of the five names just the long one may contain an ellipsis.
        EXPECT_EQ(shown.find("…") != std::string::npos, name == longName) << shown;
    }
}

TEST_F(PresetBrowser, ChoosingAPresetReportsItAndCloses) {
    for (const char* name : {"Bright.aupreset", "BRIGHT.AUPRESET", "Song.fullstate"}) {
        SCOPED_TRACE(name);
        recorder->calls.clear();
        open();
        const int row = rowOf(name);
        ScopedConsoleCapture console;
        // The click lands on the name label, so this also shows that the label passes it on to its
        // row.
        QTest::mouseClick(part<UILabel>(row, 2), Qt::LeftButton, {}, QPoint(4, 4));
        RunLoop::main().drain();
        const std::string path = (factory / name).string();
        // The choice is reported while the screen is still up, unlike export, save and import,
        // which are reported after it has gone.
        EXPECT_EQ(recorder->calls, std::vector<std::string>{"select " + std::to_string(row) + " " + path + " (shown)"});
        EXPECT_FALSE(shown());
        // The table may have been destroyed with the screen; the path is then compared with itself
        // and the check passes.
        EXPECT_EQ(table ? table->currentFile : path, path);
        // For "Bright.aupreset" the three lines are "row: 1", "count: 7" and "1".
        EXPECT_EQ(console.lines(), (std::vector<std::string>{"row: " + std::to_string(row), "count: 7", std::to_string(row)}));
    }
    // Without a delegate the screen closes all the same.
    open(false);
    select(rowOf("Song.fullstate"));
    RunLoop::main().drain();
    EXPECT_FALSE(shown());
}

TEST_F(PresetBrowser, OtherRowsWarnToggleOrReportErrors) {
    open();
    ScopedConsoleCapture console;
    for (const char* name : {"readme.md", "info.txt"}) {
        select(rowOf(name));
        RunLoop::main().drain();
        EXPECT_TRUE(shown());
        EXPECT_EQ(console.lines().back(), "FileTableViewPresets::didSelectRowAt : WARNING: The file format is not supported.");
    }
    console.sink().clear();
    const int pads = rowOf("Pads");
    select(pads);
    // Choosing a folder opens it in place, so its child takes the next row; choosing it again
    // closes it.
    EXPECT_EQ(rowNames().at(std::size_t(pads) + 1), "a");
    select(pads);
    // Far beyond the last row: the handler has to compare the number with the count before it
    // takes an item from the list.
    select(99);
    RunLoop::main().drain();
    // "Pads" is row 2. Opening it adds its one child "a" and not the folders below that, so the
    // count goes from 7 to 8, then back to 7. Row 99 prints its number and the count before the
    // error.
    EXPECT_EQ(console.lines(), (std::vector<std::string>{
                                   "row: 2", "count: 7", "new count: 8", "row: 2", "count: 8", "new count: 7",
                                   "row: 99", "count: 7",
                                   "FileTableViewPresets::didSelectRowAt : Error: The row exceeds the count of items."}));

    // A file gone behind the browser's back.
    fs::remove(factory / "readme.md");
    console.sink().clear();
    // The list was not read again after the removal, so the row is still there and the handler has
    // to look at the disk.
    select(rowOf("readme.md"));
    RunLoop::main().drain();
    EXPECT_EQ(console.lines().back(), "FileTableViewPresets::didSelectRowAt : ERROR: The file '" +
                                          (factory / "readme.md").string() + "' does not exist.");
    EXPECT_TRUE(shown());
    EXPECT_TRUE(recorder->calls.empty());

    // An unreadable description leaves the row empty.
    fs::remove(factory / "info.txt");
    // A link to nothing still has an entry in the folder, so the row stays while reading the text
    // fails.
    fs::create_symlink(factory / "nowhere.txt", factory / "info.txt");
    QTest::mouseClick(screen->buttonFactory.data(), Qt::LeftButton);
    console.sink().clear();
    EXPECT_EQ(part<UILabel>(rowOf("info.txt"), 0)->text(), "");
    RunLoop::main().drain();
    ASSERT_EQ(console.lines().size(), 1u);
    EXPECT_EQ(console.lines()[0].rfind("FileTableViewPresets::cellForRowAt : ERROR: Could not load folder description: ", 0), 0u);
}

TEST_F(PresetBrowser, DeletingAsksFirstAndOnlyInTheUserSet) {
    test_support::TemporaryFolder outside;
    writeText(outside / "target.aupreset", "keep");
    // The link lies in the user set and its target outside it, for the deletion of a link further
    // down.
    fs::create_symlink(outside / "target.aupreset", user / "link.aupreset");
    open(true, true);
    ScopedConsoleCapture console;

    // Cancel keeps the folder.
    const int group = rowOf("Group");
    table->selectRowAtIndexPath(NSIndexPath{0, group});
    // The Delete key on a selected row and commitEditingStyle below are two ways to the same
    // question.
    QTest::keyClick(table.data(), Qt::Key_Delete);
    ASSERT_TRUE(alert());
    EXPECT_EQ(alert()->message(), "Do You really want to delete the file (or folder)? \nThis cannot be undone!");
    // The path is stored when the question is asked, because the answer arrives later through the
    // alert. Cancel has to clear it, or a later confirmation could meet a path left over.
    EXPECT_EQ(table->pendingFile, (user / "Group").string());
    QTest::keyClick(alert()->view(), Qt::Key_Escape);
    RunLoop::main().drain();
    EXPECT_TRUE(table->pendingFile.empty());
    EXPECT_TRUE(fs::exists(user / "Group/Inner.aupreset"));

    // OK removes the folder with its content and reloads the set.
    table->commitEditingStyle(*table, UITableViewCellEditingStyle::deleteStyle, {0, group});
    QTest::keyClick(alert()->view(), Qt::Key_Return);
    RunLoop::main().drain();
    EXPECT_FALSE(fs::exists(user / "Group"));
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"Mine.aupreset", "link.aupreset"}));
    EXPECT_TRUE(table->pendingFile.empty());

    // A link row removes the link, never what it leads to.
    table->commitEditingStyle(*table, UITableViewCellEditingStyle::deleteStyle, {0, rowOf("link.aupreset")});
    QTest::keyClick(alert()->view(), Qt::Key_Return);
    RunLoop::main().drain();
    // symlink_status looks at the link itself. A plain existence test follows it, and would also
    // report a link as gone if its target had been removed instead.
    EXPECT_FALSE(fs::symlink_status(user / "link.aupreset").type() != fs::file_type::not_found);
    EXPECT_EQ(test_support::readText(outside / "target.aupreset"), "keep");

    // An item gone meanwhile keeps the pending file and the rows.
    table->commitEditingStyle(*table, UITableViewCellEditingStyle::deleteStyle, {0, rowOf("Mine.aupreset")});
    // The file disappears between the question and the answer, so the deletion has to check again
    // and not rely on what the row showed.
    fs::remove(user / "Mine.aupreset");
    console.sink().clear();
    QTest::keyClick(alert()->view(), Qt::Key_Return);
    RunLoop::main().drain();
    const std::string mine = (user / "Mine.aupreset").string();
    EXPECT_EQ(console.lines(), (std::vector<std::string>{
                                   "FileViewControllerPresets::alertFileDelete() : Delete action was permitted.",
                                   "FileTableViewPresets::deleteFile() : The file '" + mine + "' is asked to be removed.",
                                   "FileTableViewPresets::deleteFile() : ERROR: The file for deletion ('" + mine +
                                       "') does not exist."}));
    // A file that is missing at this point leaves the stored path as it was and does not reload
    // the list, so the old row is still shown.
    EXPECT_EQ(table->pendingFile, mine);
    EXPECT_EQ(rowNames(), std::vector<std::string>{"Mine.aupreset"});

    // Nothing outside the user set, nor the set's folder itself, is removed.
    for (const fs::path& path : {folders.folder() / "Documents/Presets/Factory/Bright.aupreset", user, user / "../User"}) {
        // The path is set directly and no alert is shown, so it is deleteFile itself that has to
        // refuse. It clears the stored path when it does, unlike for the missing file above.
        table->pendingFile = path.string();
        table->deleteFile();
        EXPECT_TRUE(fs::exists(path));
        EXPECT_TRUE(table->pendingFile.empty());
    }
    RunLoop::main().drain();
    console.sink().clear();

    // In the factory set a delete request only shows the guard.
    QTest::mouseClick(screen->buttonFactory.data(), Qt::LeftButton);
    table->commitEditingStyle(*table, UITableViewCellEditingStyle::deleteStyle, {0, rowOf("Bright.aupreset")});
    ASSERT_TRUE(alert());
    EXPECT_EQ(alert()->message(), "Factory content cannot be deleted.");
    // No path is stored for a factory file, so confirming the alert has nothing to delete.
    EXPECT_TRUE(table->pendingFile.empty());
    console.sink().clear();
    QTest::keyClick(alert()->view(), Qt::Key_Return);
    RunLoop::main().drain();
    EXPECT_TRUE(fs::exists(factory / "Bright.aupreset"));
    EXPECT_EQ(console.lines(), std::vector<std::string>{
                                   "FileViewControllerPresets::alertFileDelete2() : Factory content should not be modified."});
}

TEST_F(PresetBrowser, ExportSaveAndImportReportOnceTheScreenIsGone) {
    open();
    ScopedConsoleCapture console;
    auto* stale = part<UIButton>(rowOf("Bright.aupreset"), 4);
    const int tag = stale->tag();
    // No row has this number. The handler prints the tag and then stops: the screen stays and
    // nothing is reported.
    stale->setTag(99);
    table->onButtonExport(*stale);
    RunLoop::main().drain();
    EXPECT_TRUE(shown());
    EXPECT_EQ(console.lines(), std::vector<std::string>{"99"});
    // The click below goes through the same handler and reads the tag again, so the right number
    // has to be back.
    stale->setTag(tag);

    QTest::mouseClick(stale, Qt::LeftButton);
    // The report waits for the dismissal to complete, which happens in the run loop. The list is
    // therefore empty before the drain and holds the call, marked "(gone)", after it.
    EXPECT_TRUE(recorder->calls.empty());
    RunLoop::main().drain();
    EXPECT_EQ(recorder->calls, std::vector<std::string>{"export " + (factory / "Bright.aupreset").string() + " (gone)"});

    for (const char* which : {"save", "import"}) {
        SCOPED_TRACE(which);
        recorder->calls.clear();
        open();
        QTest::mouseClick(std::string(which) == "save" ? screen->buttonSave.data() : screen->buttonImport.data(),
                          Qt::LeftButton);
        EXPECT_TRUE(recorder->calls.empty());
        screen.reset();  // the dismissal keeps the screen until its completion has run
        RunLoop::main().drain();
        EXPECT_EQ(recorder->calls, std::vector<std::string>{std::string(which) + " (gone)"});
    }
}

// Puts one kind of troublesome file after another in place of the description, reads it by asking
// for its cell, and expects a prompt answer: either the text or an empty row with one printed
// reason.
TEST_F(PresetBrowser, AHostileDescriptionIsAnsweredAtOnceWithItsReason) {
    open();
    const fs::path description = factory / "info.txt";
    for (const auto& hostile : test_support::hostileFiles()) {
        SCOPED_TRACE(hostile.name);
        // The entry before may have been a folder, possibly with content, which a plain remove
        // would not take away.
        fs::remove_all(description);
        // The maker receives the size limit for text files, so an entry that is about size can be
        // made to fit that limit.
        hostile.make(description, platform::maximumFileSize(platform::FileKind::text));
        QTest::mouseClick(screen->buttonFactory.data(), Qt::LeftButton);
        std::error_code ignored;
        // The form with an error code is used because it does not throw for an entry whose state
        // cannot be read.
        if (fs::is_directory(description, ignored)) continue;  // a folder row, never read
        ScopedConsoleCapture console;
        {
            // Opening a FIFO for reading waits until a writer comes, which would hang the test
            // run. The inner scope ends the watchdog before the next entry is made.
            test_support::FifoWatchdog watchdog(description);
            const UILabel* label = part<UILabel>(rowOf("info.txt"), 0);
            ASSERT_NE(label, nullptr);
            // An entry without a reason is a file that can be read and has nothing to show, so the
            // prefix stands alone; a refused one shows no text at all.
            EXPECT_EQ(label->text(), *hostile.reason == '\0' ? "Info: " : "");
            EXPECT_FALSE(watchdog.fired()) << "the read blocked";
        }
        RunLoop::main().drain();
        if (*hostile.reason == '\0') continue;
        ASSERT_EQ(console.lines().size(), 1u);
        EXPECT_NE(console.lines()[0].find(description.string()), std::string::npos) << console.lines()[0];
        EXPECT_NE(console.lines()[0].find(hostile.reason), std::string::npos) << console.lines()[0];
    }
    EXPECT_TRUE(shown());
    EXPECT_TRUE(recorder->calls.empty());
}

// Twins in Unicode's two normal forms are one preset, in any folder of the set:
// one row, the file a load reaches and a save replaces (the composed one), and
// a line saying why the other is left out.
TEST_F(PresetBrowser, TwinNamesAreListedOnceAsTheFileThatLoads) {
    // The first name has the single character U+00E9, the second an "e" followed by the accent
    // U+0301. They look the same but differ in bytes, so the folder can hold both as separate
    // files.
    const std::string composed = "Caf\u00E9.aupreset", decomposed = "Cafe\u0301.aupreset";
    for (const fs::path& folder : {user, user / "Group"}) {
        writeText(folder / decomposed, "decomposed");
        writeText(folder / composed, "composed");
    }
    ScopedConsoleCapture console;
    open(true, true);
    FileEnumerator::shared()->fileTree->setExpanded(true);
    FileEnumerator::shared()->fileTree->makeExpandedList();
    table->reloadData();
    // The composed name appears twice because the rule works folder by folder: once at the top and
    // once inside "Group".
    EXPECT_EQ(rowNames(), (std::vector<std::string>{composed, "Group", composed, "Inner.aupreset", "Mine.aupreset"}));

    RunLoop::main().drain();
    std::vector<std::string> leftOut;
    for (const auto& line : console.lines())
        if (line.find("is left out of the list") != std::string::npos) leftOut.push_back(line);
    // One line for each of the two folders that hold twins.
    ASSERT_EQ(leftOut.size(), 2u) << ::testing::PrintToString(console.lines());
    for (const auto& line : leftOut) {
        EXPECT_EQ(line.rfind("FileEnumerator::enumerate() : WARNING: '" + decomposed + "'", 0), 0u) << line;
        EXPECT_NE(line.find("composed form"), std::string::npos) << line;
    }

    select(0);
    RunLoop::main().drain();
    EXPECT_EQ(recorder->calls, std::vector<std::string>{"select 0 " + (user / composed).string() + " (shown)"});
}

// The "left out of the list" lines on the console once the main queue has run.
std::vector<std::string> leftOutLines(const ScopedConsoleCapture& console) {
    // The lines are read after the queue has run, because they may not be on the console before
    // that.
    RunLoop::main().drain();
    std::vector<std::string> lines;
    for (const auto& line : console.lines())
        if (line.find("is left out of the list") != std::string::npos) lines.push_back(line);
    return lines;
}

// How many of `lines` begin with `start` and hold `part`.
std::ptrdiff_t countLinesWith(const std::vector<std::string>& lines, const std::string& start, const std::string& part) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        return line.rfind(start, 0) == 0 && line.find(part) != std::string::npos;
    });
}

// The browser lists a preset file by the rule the unit's list has: a name a
// preset may have, one for each name in composed form. Each file left out is
// named once on the console, bytes that are no UTF-8 shown as "\xNN", with the
// reason.
TEST_F(PresetBrowser, AFileTheUnitWouldNotListIsLeftOutNamingItsReason) {
    // Pairs of a name without its ending and a piece of the line expected for it. FF and FE never
    // occur in UTF-8, a lone E9 lacks the bytes that should follow, C0 AF is an overlong form and
    // ED A0 80 encodes a surrogate. Some literals are split in two because a hex escape takes in
    // all hex digits after it: "\x7Fb" would be one escape, not 7F and the letter b.
    const std::vector<std::pair<std::string, std::string>> leftOut{
        {"\xFF\xFE", "\\xFF\\xFE.aupreset' is left out of the list: The name is not valid UTF-8 text."},
        {"Caf\xE9", "Caf\\xE9.aupreset' is left out of the list: The name is not valid UTF-8 text."},
        {"\xC0\xAF" "x", "\\xC0\\xAFx.aupreset' is left out of the list: The name is not valid UTF-8 text."},
        {"\xED\xA0\x80" "x", "\\xED\\xA0\\x80x.aupreset' is left out of the list: The name is not valid UTF-8 text."},
        {"a\rb", "a\\x0Db.aupreset' is left out of the list: The name may not contain control characters or line "
                  "breaks (here U+000D)"},
        {"a\nb", "a\\x0Ab.aupreset' is left out of the list: The name may not contain control characters or line "
                  "breaks (here U+000A)"},
        {"Lead\u200B", "Lead\u200B.aupreset' is left out of the list: The name holds U+200B"},
        {"invoice\u202Efdp", "bidirectional control characters"},
        {"Lead\u2028Pad", "Lead\\u2028Pad.aupreset' is left out of the list: The name may not contain control "
                           "characters or line breaks (here U+2028)"},
        {"Lead\u2029Pad", "Lead\\u2029Pad.aupreset' is left out of the list: The name may not contain control "
                           "characters or line breaks (here U+2029)"},
        {"a\x7F" "b", "a\\x7Fb.aupreset' is left out of the list: The name may not contain control characters or "
                     "line breaks (here U+007F)"},
        {"a\u0085b", "a\\u0085b.aupreset' is left out of the list: The name may not contain control characters or "
                     "line breaks (here U+0085)"},
        {"a\u009B" "b", "a\\u009Bb.aupreset' is left out of the list: The name may not contain control characters "
                       "or line breaks (here U+009B)"},
        {"\u041F\u0440\u0438\u200D\u0432\u0435\u0442", "U+200D"},
    };
    // The plain name which "Lead" with an invisible U+200B behind it resembles. It has to stay in
    // the list while its lookalike is left out.
    writeText(user / "Lead.aupreset", "lead");
    for (const auto& [name, reason] : leftOut)
        writeText(user / (name + ".aupreset"), "hostile");
    ScopedConsoleCapture console;
    open(true, true);
    FileEnumerator::shared()->fileTree->setExpanded(true);
    FileEnumerator::shared()->fileTree->makeExpandedList();
    table->reloadData();
    EXPECT_EQ(rowNames(), (std::vector<std::string>{"Group", "Inner.aupreset", "Lead.aupreset", "Mine.aupreset"}));

    const std::vector<std::string> lines = leftOutLines(console);
    // The total is compared as well as the single reasons, so a file named twice, or a good one
    // named by mistake, also fails.
    EXPECT_EQ(lines.size(), leftOut.size()) << ::testing::PrintToString(console.lines());
    for (const auto& [name, reason] : leftOut) {
        SCOPED_TRACE(reason);
        EXPECT_EQ(countLinesWith(lines, "FileEnumerator::enumerate() : WARNING: '", reason), 1);
    }
}

// Of twin names the list takes the file a load reaches, by the unit's rule for
// the file as well as its name: an empty file in the composed form gives way to
// a good one in the decomposed form. What no load can read is left out at once,
// each with its reason.
TEST_F(PresetBrowser, OnlyFilesALoadCanReadAreListedAndTwinsGiveWayToThem) {
    const std::string composed = "Empty \u00E9.aupreset", decomposed = "Empty e\u0301.aupreset";
    // By name alone the composed file would win, as in the test of twins above; its being empty
    // makes the other one the file that loads.
    writeText(user / decomposed, "good");
    writeText(user / composed, "");
    // The expected lines are collected while the files are made, beginning with the empty twin, so
    // the list of names and the folder cannot drift apart.
    std::vector<std::pair<std::string, std::string>> leftOut{{composed, "it is empty."}};
    for (const auto& unloadable : test_support::unloadablePresets()) {
        const std::string name = std::string(unloadable.name) + ".aupreset";
        unloadable.make(user / name);
        leftOut.emplace_back(name, unloadable.reason);
    }
    ScopedConsoleCapture console;
    {
        // The watchdog is there before the screen opens, because the walk already looks into the
        // files and would hang on a FIFO if it opened it like a plain file.
        test_support::FifoWatchdog watchdog(user / "FIFO.aupreset");
        open(true, true);
        EXPECT_FALSE(watchdog.fired()) << "the walk blocked";
    }
    // The decomposed name comes first, since E sorts before G and M; that is why the choice below
    // reports row 0.
    EXPECT_EQ(rowNames(), (std::vector<std::string>{decomposed, "Group", "Mine.aupreset"}));

    const std::vector<std::string> lines = leftOutLines(console);
    EXPECT_EQ(lines.size(), leftOut.size()) << ::testing::PrintToString(console.lines());
    for (const auto& [name, reason] : leftOut) {
        SCOPED_TRACE(name);
        EXPECT_EQ(countLinesWith(lines, "FileEnumerator::enumerate() : WARNING: '" + name + "' is left out of the list: ",
                                 reason),
                  1);
    }

    select(rowOf(decomposed));
    RunLoop::main().drain();
    EXPECT_EQ(recorder->calls, std::vector<std::string>{"select 0 " + (user / decomposed).string() + " (shown)"});
}

// A listed file that turned into one no load can read is refused when chosen,
// saying why, at once: nothing is reported and the screen stays.
// A name cannot close the quotes of the refusal and give a reason of its own.
TEST_F(PresetBrowser, TheRefusalOfAFileShowsTheQuotesOfItsNameEscaped) {
    // After the single quote the name goes on like the end of a message. The expected line below
    // has both kinds of quote escaped, as \x27 and \x22, so the quotes around the path remain the
    // only ones.
    const std::string name = "It's \": fine\".aupreset";
    writeText(user / name, "listed");
    open(true, true);
    // The temporary stream empties the file and is closed at the end of this statement, so the
    // file has 0 bytes when the row is chosen.
    std::ofstream(user / name, std::ios::binary | std::ios::trunc); // empty when chosen
    ScopedConsoleCapture console;
    select(rowOf(name));
    RunLoop::main().drain();
    const auto lines = console.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("FileTableViewPresets::didSelectRowAt : ERROR: The file '" + user.string() +
                                     "/It\\x27s \\x22: fine\\x22.aupreset' cannot be loaded: it is empty.",
                                 0),
              0u)
        << lines.back();
    EXPECT_TRUE(recorder->calls.empty());
}

TEST_F(PresetBrowser, ChoosingAFileThatCannotBeLoadedIsRefusedSayingWhy) {
    open(true, true);
    const fs::path mine = user / "Mine.aupreset";
    // One lookup serves all rounds: the file is replaced on disk but the list is not read again,
    // and a refusal leaves the rows as they are.
    const int row = rowOf("Mine.aupreset");
    for (const auto& unloadable : test_support::unloadablePresets()) {
        SCOPED_TRACE(unloadable.name);
        fs::remove(mine);
        unloadable.make(mine);
        ScopedConsoleCapture console;
        {
            // Choosing a row reads the file too, so a FIFO put in place of the listed preset must
            // not block here either.
            test_support::FifoWatchdog watchdog(mine);
            select(row);
            EXPECT_FALSE(watchdog.fired()) << "the choice blocked";
        }
        RunLoop::main().drain();
        const auto lines = console.lines();
        const std::string refusal =
            "FileTableViewPresets::didSelectRowAt : ERROR: The file '" + mine.string() + "' cannot be loaded: ";
        // Exactly one line may hold both the refusal and the reason, so a reason that is missing
        // or given twice fails.
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& line) {
                                    return line.rfind(refusal, 0) == 0 && line.find(unloadable.reason) != std::string::npos;
                                }),
                  1)
            << ::testing::PrintToString(lines);
        EXPECT_TRUE(shown());
        // Nothing may reach the delegate in any round; the list is not cleared between them, so an
        // early report would show in all that follow.
        EXPECT_TRUE(recorder->calls.empty());
    }
}

// The browser's lines name a file quoted once, escaped and bounded, and give a
// refusal's reason as it stands: the reason quotes the path already, so a quote
// in it shows escaped once, and a 4 000-byte path makes a short line.
TEST_F(PresetBrowser, ItsLinesQuoteEachPathOnceEscapedAndBounded) {
    const fs::path odd = user / "it's \"odd\")";  // its description's path quotes it
    // Two lists: all the names for the deletions at the end, which need no listed file, and those
    // without control characters for the rows.
    std::vector<fs::path> names, presetNames;
    for (const auto& hostile : test_support::hostileFileNames()) {
        names.push_back(hostile.name);
        // A preset's name holds no control character: such a file is never listed.
        if (std::none_of(hostile.name.begin(), hostile.name.end(), [](char c) { return c < 0x20 || c == 0x7F; }))
            presetNames.push_back(hostile.name);
    }
    fs::create_directories(odd);
    for (const auto& name : presetNames) writeText(odd / (name.string() + ".aupreset"), "listed");
    writeText(odd / "info.txt", "Odd ones");
    open(true, true);
    // Choosing the folder opens it, which brings its files into the list of rows.
    select(rowOf(odd.filename().string()));
    RunLoop::main().drain();
    // A name a preset may not have (a backslash) is never listed either.
    std::erase_if(presetNames, [&](const fs::path& name) {
        // A name that is not listed gives the number of rows, so names without a row drop out
        // here.
        return std::size_t(rowOf(name.string() + ".aupreset")) >= rowNames().size();
    });
    // Without this, an empty list would let the loops below pass without checking anything.
    ASSERT_FALSE(presetNames.empty());
    // Each turns into a link to nothing once listed.
    for (const auto& name : presetNames) {
        fs::remove(odd / (name.string() + ".aupreset"));
        // The target is relative and so is looked for beside the link, where no such file exists.
        fs::create_symlink("nowhere.aupreset", odd / (name.string() + ".aupreset"));
    }
    fs::remove(odd / "info.txt");
    fs::create_symlink("nowhere.txt", odd / "info.txt");
    ScopedConsoleCapture console;
    // Runs after each action: it lets queued work finish, checks that the browser printed at least
    // one line and that its lines quote the path once, then clears the console so the next action
    // is judged by its own lines.
    const auto each = [&](const std::string& path) {
        RunLoop::main().drain();
        // The browser's own lines: the rows' numbers and counts it prints name nothing.
        auto lines = console.lines();
        std::erase_if(lines, [](const std::string& line) { return !line.starts_with("FileTableViewPresets::"); });
        EXPECT_FALSE(lines.empty());
        for (const auto& line : lines) EXPECT_TRUE(test_support::quotesOnce(line, path));
        console.sink().clear();
    };

    // Chosen, a link to nothing is refused with the reader's reason.
    for (const auto& name : presetNames) {
        const std::string file = name.string() + ".aupreset";
        SCOPED_TRACE(file);
        // Replacing the files by links did not change the list, so the rows are still found under
        // their names.
        const int row = rowOf(file);
        ASSERT_LT(std::size_t(row), rowNames().size());
        select(row);
        each((odd / file).string());
    }
    // The folder's description that cannot be read, when the rows are made again.
    ASSERT_LT(std::size_t(rowOf("info.txt")), rowNames().size()) << ::testing::PrintToString(rowNames());
    table->reloadData();
    each((odd / "info.txt").string());

    // A removal asked for a file gone, or one outside the user set.
    auto paths = names;
    // The long path is made relative to the user folder so that it can be joined to both places
    // below, like the short names.
    paths.push_back(test_support::longPath(user, 4000).lexically_relative(user));
    for (const auto& name : paths) {
        // The same name is tried in both sets: in the user set the file does not exist, and in the
        // factory set the path lies outside what may be removed. Both messages have to quote the
        // path in the same way.
        for (const fs::path& place : {user, factory}) {
            const std::string path = (place / name).string();
            // The trace is cut to 80 bytes, since the longest path has thousands.
            SCOPED_TRACE(path.substr(0, 80));
            table->pendingFile = path;
            table->deleteFile();
            each(path);
        }
    }
}
