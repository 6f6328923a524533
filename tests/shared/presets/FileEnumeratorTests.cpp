/*
 * An enumerator walks a preset folder on disk into a tree of file and folder nodes, and the tree
 * then derives flat row lists from whichever folders are open. The tests build real folders in a
 * temporary place, walk them, and compare nodes, disk contents and console lines. Whether stray
 * files are deleted depends on the folder: under Presets/User they are, under Presets/Factory they
 * are only left out of the tree. A refused walk has to leave the earlier tree, its rows and the
 * current directory as they were.
 */
#include "shared/Presets/FileEnumerator.h"

#include "platform/foundation/Console.h"

#include "tests/support/QuotedNames.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

using platform::ScopedConsoleCapture;
using test_support::writeText;
namespace fs = std::filesystem;

namespace {

// A preset set with the usual company: hidden files, a description, stray
// archive and desktop files, a name that merely contains one of them, and a
// link that leads out of the folder.
class FileEnumeratorTest : public ::testing::Test {
protected:
    // The target of the link lies in a second temporary folder, so following the link would show
    // up as an extra node or a missing file.
    FileEnumeratorTest() {
        fs::create_directories(outside / "linked");
        writeText(outside / "linked/outside.aupreset", "o");
    }

    // Creates the same contents under Documents for either kind of set; `relative` alone decides
    // whether the walk may delete stray files.
    fs::path makeSet(const std::string& relative) {
        const fs::path set = folders.folder() / "Documents" / relative;
        fs::create_directories(set / "B/Sub");
        fs::create_directories(set / "__MACOSX");
        writeText(set / "A.aupreset", "a");
        writeText(set / "B/C.aupreset", "cc");
        writeText(set / "B/Sub/x.aupreset", "xxx");
        writeText(set / "B/.DS_Store", "junk");
        writeText(set / "__MACOSX/y", "junk");
        writeText(set / "D.txt", "d");
        writeText(set / ".hidden", "h");
        writeText(set / "info.txt", "About these presets");
        writeText(set / "My.DS_Store backup.aupreset", "kept");
        fs::create_directory_symlink(outside / "linked", set / "link");
        return set;
    }

    // Writes each node as subpath@indent, so one comparison covers order, nesting and depth:
    // "B/Sub@1" is one level below the top.
    static std::vector<std::string> subpaths(const File::List& nodes) {
        std::vector<std::string> result;
        for (const auto& node : nodes) result.push_back(node->subpath() + "@" + std::to_string(node->_indent));
        return result;
    }

    // Every node below the root in pre-order, open or not.
    static File::List allNodes(const FileTree& tree) {
        // The second tree has a row list of its own, so the rows of the given tree stay as they
        // were. The nodes are shared through the root, however, and the open flag is kept in the
        // nodes.
        FileTree copy;
        copy.root = tree.root;
        copy.setExpanded(true);
        copy.makeExpandedList();
        return copy.filelist;
    }

    test_support::StandardFoldersInTemporaryFolder folders;
    test_support::TemporaryFolder outside;
    FileEnumerator enumerator;
};

} // namespace

TEST_F(FileEnumeratorTest, UserSetWalkBuildsTheTreeAndRemovesStrayFiles) {
    const fs::path set = makeSet("Presets/User");
    // The file manager keeps a current directory of its own; the walk must move that one and leave
    // the directory of the process alone.
    const auto processDirectory = fs::current_path();
    // The counter is shared by all nodes in the process, so only differences from this value mean
    // anything.
    const std::int64_t before = FileBase::count;

    ScopedConsoleCapture capture;
    ASSERT_TRUE(enumerator.enumerate(set.string()));
    EXPECT_EQ(capture.lines(), std::vector<std::string>{}) << "a walk that met nothing odd says nothing";

    const FileTree& tree = *enumerator.fileTree;
    // A walk builds nodes only; rows appear once makeExpandedList() is called.
    EXPECT_TRUE(tree.filelist.empty());
    EXPECT_EQ(tree.basePath, fs::canonical(set).string());
    EXPECT_EQ(enumerator.fileManager->currentDirectoryPath(), fs::canonical(set));
    EXPECT_EQ(fs::current_path(), processDirectory);
    ASSERT_TRUE(tree.root);
    EXPECT_TRUE(tree.root->_expanded);
    // The root keeps the path as the caller spelled it, while basePath above holds the canonical
    // form.
    EXPECT_EQ(tree.root->rootpath, set.string());
    EXPECT_EQ(tree.root->getFileName(), "User");

    const File::List nodes = allNodes(tree);
    // Names sort by byte value, so '.' comes first and upper case before lower case, and a
    // folder's contents follow it directly. Neither "__MACOSX" nor "B/.DS_Store" is present.
    EXPECT_EQ(subpaths(nodes), (std::vector<std::string>{".hidden@0", "A.aupreset@0", "B@0", "B/C.aupreset@1",
                                                         "B/Sub@1", "B/Sub/x.aupreset@2", "D.txt@0",
                                                         "My.DS_Store backup.aupreset@0", "info.txt@0", "link@0"}));
    // The root and ten entries were made: numbers count on across walks.
    EXPECT_EQ(FileBase::count - before, 11);
    // The root is numbered first, before its entries.
    EXPECT_EQ(tree.root->_id, before + 1);

    for (const auto& node : nodes) {
        SCOPED_TRACE(node->subpath());
        struct stat info {};
        // lstat describes the link itself; stat would follow it and give the inode of the folder
        // behind it.
        ASSERT_EQ(::lstat(node->getFilePath().c_str(), &info), 0);
        EXPECT_EQ(node->uid, static_cast<std::int64_t>(info.st_ino));
        EXPECT_TRUE(node->exists && node->isReadeble && node->isDeleteble);
        // The parent link is weak and has to be locked before use; the nodes are kept alive by the
        // tree.
        const auto parent = node->parent.lock();
        ASSERT_TRUE(parent);
        EXPECT_EQ(parent->subpath(), node->getParentPath());
        EXPECT_EQ(node->isDirectory, S_ISDIR(info.st_mode));
        EXPECT_EQ(static_cast<bool>(std::dynamic_pointer_cast<Folder>(node)), node->isDirectory);
    }
    // The link is an item of its own; nothing behind it was reached or changed.
    EXPECT_EQ(nodes.back()->getFileName(), "link");
    EXPECT_FALSE(nodes.back()->isDirectory);
    EXPECT_TRUE(fs::exists(outside / "linked/outside.aupreset"));

    EXPECT_FALSE(fs::exists(set / "B/.DS_Store"));
    EXPECT_FALSE(fs::exists(set / "__MACOSX"));
    EXPECT_TRUE(fs::exists(set / "My.DS_Store backup.aupreset"));

    // A second walk numbers on and replaces the root.
    const auto oldRoot = tree.root;
    const std::int64_t afterFirst = FileBase::count;
    ASSERT_TRUE(enumerator.enumerate(set.string()));
    EXPECT_NE(tree.root, oldRoot);
    EXPECT_EQ(tree.root->_id, afterFirst + 1);
}

TEST_F(FileEnumeratorTest, StrayFilesStayOnDiskOutsideTheUserSet) {
    const fs::path set = makeSet("Presets/Factory");
    ScopedConsoleCapture capture;
    ASSERT_TRUE(enumerator.enumerate(set.string()));
    EXPECT_EQ(capture.lines(), std::vector<std::string>{}) << "a walk that met nothing odd says nothing";
    // Outside the user set the junk stays on disk, and the loop below checks that it is still
    // missing from the tree.
    EXPECT_TRUE(fs::exists(set / "B/.DS_Store"));
    EXPECT_TRUE(fs::exists(set / "__MACOSX/y"));
    for (const auto& node : allNodes(*enumerator.fileTree)) {
        EXPECT_EQ(node->subpath().find("__MACOSX"), std::string::npos);
        EXPECT_NE(node->getFileName(), ".DS_Store");
    }
    // Only the exact names count: a folder named ".DS_Store" is an ordinary entry.
    fs::create_directory(set / ".DS_Store");
    ASSERT_TRUE(enumerator.enumerate(set.string()));
    // ".DS_Store" sorts ahead of ".hidden" because 'D' is less than 'h', so the folder must be the
    // first node.
    EXPECT_EQ(allNodes(*enumerator.fileTree).front()->subpath(), ".DS_Store");
}

TEST_F(FileEnumeratorTest, AFolderThatCannotBeWalkedLeavesTheTreeAsItWas) {
    const fs::path set = makeSet("Presets/User");
    ScopedConsoleCapture capture;
    ASSERT_TRUE(enumerator.enumerate(set.string()));
    FileTree& tree = *enumerator.fileTree;
    // The rows are filled beforehand, so a refused walk that cleared them would be noticed.
    tree.makeExpandedList();
    const auto root = tree.root;
    const auto rows = tree.filelist;
    const auto basePath = tree.basePath;
    const auto directory = enumerator.fileManager->currentDirectoryPath();

    // One path does not exist and the other is a plain file; neither can become the current
    // directory.
    for (const fs::path& path : {set / "missing", set / "A.aupreset"}) {
        SCOPED_TRACE(path);
        // Emptying the sink in each round lets the check expect exactly one line.
        capture.sink().clear();
        EXPECT_FALSE(enumerator.enumerate(path.string()));
        EXPECT_EQ(capture.lines(), std::vector<std::string>{"Error: Could not set current path '" + path.string() +
                                                            "' for the file manager."});
        EXPECT_EQ(tree.root, root);
        EXPECT_EQ(tree.filelist, rows);
        EXPECT_EQ(tree.basePath, basePath);
        EXPECT_EQ(enumerator.fileManager->currentDirectoryPath(), directory);
    }
}

TEST_F(FileEnumeratorTest, RowsPagesAndRenderingsOfAWalkedSet) {
    const fs::path set = makeSet("Presets/Factory");
    ScopedConsoleCapture capture;
    ASSERT_TRUE(enumerator.enumerate(set.string()));
    FileTree& tree = *enumerator.fileTree;
    tree.makeExpandedList();
    // Folders start closed: of the ten entries, the three below B are hidden, which leaves seven
    // rows.
    EXPECT_EQ(subpaths(tree.filelist).size(), 7u);
    const auto b = tree.filelist[2];
    ASSERT_EQ(b->subpath(), "B");
    b->_expanded = true;
    // Opening B adds its two direct entries, making nine rows; Sub is still closed, so x.aupreset
    // stays out.
    tree.makeExpandedList();
    EXPECT_EQ(subpaths(tree.filelist), (std::vector<std::string>{".hidden@0", "A.aupreset@0", "B@0", "B/C.aupreset@1",
                                                                 "B/Sub@1", "D.txt@0", "My.DS_Store backup.aupreset@0",
                                                                 "info.txt@0", "link@0"}));

    // Folders are looked up by their system file number, passed as text. Row 4 is "B/Sub" in the
    // list just checked.
    const std::string sub = std::to_string(tree.filelist[4]->getSystemFileNumber());
    capture.sink().clear();
    // The rows shrink to the folder and its contents, and the folder stays open afterwards: the
    // next full list has all ten rows.
    tree.makeExpandedPath(sub);
    EXPECT_EQ(subpaths(tree.filelist), (std::vector<std::string>{"B/Sub@1", "B/Sub/x.aupreset@2"}));
    tree.makeExpandedList();
    EXPECT_EQ(subpaths(tree.filelist).size(), 10u);
    // A page is the folder with its direct entries only. Sub is open by now, yet its file is not
    // among the rows.
    tree.makeExpandedPage(std::to_string(b->getSystemFileNumber()));
    EXPECT_EQ(subpaths(tree.filelist), (std::vector<std::string>{"B@0", "B/C.aupreset@1", "B/Sub@1"}));
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{"FileTree: The following folder was found:  " + sub + " 'Sub'",
                                                         "FileTree: The following folder was found:  " +
                                                             std::to_string(b->getSystemFileNumber()) + " 'B'"}));

    // Dates and numbers differ per run; the rest of the rendering is fixed.
    const std::regex varying("(created|modified)='[^']*'|id='[0-9]+'");
    // list() renders the current rows, which are still the page of B made above.
    const std::string masked = std::regex_replace(tree.list(), varying, "$1=_");
    EXPECT_EQ(masked, "\n<!-- file list -->\n<files basepath='" + fs::canonical(set).string() + "'>"
                      "\n\t<folder =_ name='B' subpath='B' created=_ modified=_ depth='0' />"
                      "\n\t\t<file =_ name='C.aupreset' size='2 bytes' created=_ modified=_ depth='1' />"
                      "\n\t\t<folder =_ name='Sub' subpath='B/Sub' created=_ modified=_ depth='1' />"
                      "\n</files>");
    EXPECT_TRUE(std::regex_search(tree.filelist[1]->getCreationDateFormatted(),
                                  std::regex("^[A-Z][a-z]{2} [0-9]{1,2}, [0-9]{4}, [0-9]{1,2}:[0-9]{2}:[0-9]{2} [AP]M$")));
}

TEST_F(FileEnumeratorTest, ChangesThroughItsFileManagerAreAllowed) {
    const fs::path set = makeSet("Presets/User");
    auto& files = *enumerator.fileManager;
    // The relative names below resolve against this directory of the file manager, not against
    // that of the process.
    ASSERT_TRUE(files.changeCurrentDirectoryPath(set));
    EXPECT_TRUE(files.copyItem("A.aupreset", "copy.aupreset"));
    EXPECT_TRUE(files.moveItem("copy.aupreset", "moved.aupreset"));
    // The new name must still read "a" after the file it was made from is gone, which a symbolic
    // link could not do.
    EXPECT_TRUE(files.linkItem("moved.aupreset", "linked.aupreset"));
    EXPECT_TRUE(files.removeItem("moved.aupreset"));
    // Removing a name that no longer exists reports false.
    EXPECT_FALSE(files.removeItem("moved.aupreset"));
    EXPECT_EQ(test_support::readText(set / "linked.aupreset"), "a");
}

// A save killed while it wrote leaves its temporary file (".Name.aupreset.tmp-"
// and the writer's process and counter) beside the preset for good: no row ever
// shows one, and in the user set a dead writer's is removed, while a living
// writer's (a save under way) stays. A name that only looks alike is a file.
TEST_F(FileEnumeratorTest, ASavesTemporaryFileIsNeverListedAndADeadWritersIsRemoved) {
    // Above the largest process number Linux gives (2^22): no process has it.
    const std::string dead = ".Warm.aupreset.tmp-4194305-0";
    // The test's own process number belongs to a running process, so this file counts as a save
    // under way.
    const std::string living = ".Warm.aupreset.tmp-" + std::to_string(::getpid()) + "-7";
    // The part after "tmp-" is not a process number, so the name is an ordinary hidden file and
    // gets a row.
    const std::string alike = ".Warm.aupreset.tmp-writer-0";
    const std::string whole = "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict/></plist>\n";
    for (const bool user : {true, false}) {
        SCOPED_TRACE(user ? "user set" : "factory set");
        const fs::path set = folders.folder() / "Documents" / (user ? "Presets/User" : "Presets/Factory");
        fs::create_directories(set);
        // All four files have the same complete contents, so only their names can decide how each
        // is treated.
        for (const auto& name : {dead, living, alike, std::string("Warm.aupreset")}) writeText(set / name, whole);
        ScopedConsoleCapture capture;
        ASSERT_TRUE(enumerator.enumerate(set.string()));
        EXPECT_EQ(subpaths(allNodes(*enumerator.fileTree)),
                  (std::vector<std::string>{alike + "@0", "Warm.aupreset@0"}));
        // The dead writer's file is missing from the rows in both sets, but it leaves the disk
        // only in the user set.
        EXPECT_EQ(fs::exists(set / dead), !user);
        EXPECT_TRUE(fs::exists(set / living));
        EXPECT_TRUE(fs::exists(set / alike));
    }
}

// A walk refused names its folder quoted once, escaped and bounded, so that no
// quote, line feed or length of the path reaches the line raw.
TEST_F(FileEnumeratorTest, ARefusedWalkQuotesItsPathOnceEscapedAndBounded) {
    const fs::path set = makeSet("Presets/User");
    ScopedConsoleCapture capture;
    for (const auto& path : test_support::hostilePaths(set)) {
        // The trace shows at most 80 characters, since a path may be very long.
        SCOPED_TRACE(path.string().substr(0, 80));
        capture.sink().clear();
        EXPECT_FALSE(enumerator.enumerate(path.string()));
        const auto lines = capture.lines();
        // The assertion ends the test unless there is exactly one line, so lines[0] exists below.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(test_support::quotesOnce(lines[0], path.string()));
    }
}
