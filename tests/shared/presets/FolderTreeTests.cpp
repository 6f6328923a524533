/*
 * Checks how a folder tree links, expands, finds and prints its nodes, using nodes made by hand
 * under the made-up root "/base". A node lives in two places: in the tree below the root, and in
 * the flat `filelist` of rows. While a tree is built, `findParent` looks up folders in `filelist`;
 * later the expansion calls refill that same list from the tree and its `_expanded` flags. So a
 * test adds its nodes first and expands afterwards. Lookups by file number print console lines as
 * well, which makes the order of calls part of what is checked.
 */
#include "shared/Presets/FileTree.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/FileManager.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::ScopedConsoleCapture;
using platform::Value;

namespace {

// Both dates get the same fixed value, so a node's created and modified texts are equal and the
// rendering test can use one string for both.
Value::Dictionary attributesWithNumber(std::int64_t number, std::int64_t size = 0) {
    return {{platform::NSFileSystemFileNumber, Value(number)},
            {platform::NSFileSize, Value(size)},
            {platform::NSFileModificationDate, Value(platform::Date{0.0})},
            {platform::NSFileCreationDate, Value(platform::Date{0.0})}};
}

// Builds a tree by hand as the enumerator would: each node attached, then listed.
class HandTree {
public:
    // The root is set up directly instead of through `add`, so it is no row of `filelist`. Its
    // file number, 100, differs from those the tests give to their nodes, which lets a lookup of
    // "100" show that the root does not answer to its number.
    HandTree() {
        tree.root = std::make_shared<Folder>();
        tree.root->rootpath = "/base";
        tree.root->isDirectory = true;
        tree.root->_expanded = true;
        tree.root->attributes = attributesWithNumber(100);
    }

    // A folder must be added before what it holds, because `findParent` sees just the nodes listed
    // so far. The size is ten times the number: number 3 gives 30 bytes, so a size in the output
    // tells which node it came from. New folders start collapsed.
    std::shared_ptr<File> add(const std::string& subpath, bool folder, std::int64_t number) {
        std::shared_ptr<File> node = folder ? std::make_shared<Folder>() : std::make_shared<File>();
        node->isDirectory = folder;
        node->rootpath = "/base";
        node->setSubpath(subpath);
        node->attributes = attributesWithNumber(number, number * 10);
        tree.findParent(node);
        tree.filelist.push_back(node);
        return node;
    }

    std::vector<std::string> rows() const {
        std::vector<std::string> names;
        for (const auto& node : tree.filelist) names.push_back(node->subpath());
        return names;
    }

    FileTree tree;
};

} // namespace

// The counter is shared by files and folders and runs on through the whole process, so ids are
// compared with its value at the start, not with fixed numbers.
TEST(FolderNodes, NumbersDepthsAndNames) {
    const std::int64_t before = FileBase::count;
    File file;
    Folder folder;
    EXPECT_EQ(file.getID(), before + 1);
    EXPECT_EQ(folder.getIDFormatted(), std::to_string(before + 2));
    EXPECT_EQ(FileBase::count, before + 2);

    // The depth is the number of slashes: "B/Sub/x.tar.gz" has two, and its extension is what
    // follows the last dot. A leading dot starts no extension. An empty subpath takes its name
    // from the last part of `rootpath`, here "Presets".
    const struct {
        const char* subpath;
        std::int64_t indent;
        const char* name;
        const char* extension;
        const char* parent;
    } cases[] = {
        {"a.aupreset", 0, "a.aupreset", "aupreset", ""},
        {"B/Sub/x.tar.gz", 2, "x.tar.gz", "gz", "B/Sub"},
        {"B/C", 1, "C", "", "B"},
        {".hidden", 0, ".hidden", "", ""},
        {"", 0, "Presets", "", ""},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.subpath);
        file.rootpath = "/docs/Presets";
        // One node serves all the cases, so a wrong depth is put in first: it shows that
        // `setSubpath` sets the depth anew even where the result is 0.
        file._indent = 7;
        file.setSubpath(entry.subpath);
        EXPECT_EQ(file._indent, entry.indent);
        EXPECT_EQ(file.getFileName(), entry.name);
        EXPECT_EQ(file.getFileExtension(), entry.extension);
        EXPECT_EQ(file.getParentPath(), entry.parent);
        EXPECT_EQ(file.getFilePath(), std::string("/docs/Presets/") + entry.subpath);
    }
}

TEST(FolderNodes, MissingAttributesGiveTheirFallbacks) {
    File file;
    EXPECT_EQ(file.getSystemFileNumber(), -1);
    EXPECT_EQ(file.getFileSize(), -1);
    for (const auto& text : {file.getSystemFileNumberFormatted(), file.getFileSizeFormatted(),
                             file.getCreationDateFormatted(), file.getModifiedDateFormatted()}) {
        EXPECT_EQ(text, "(invalid attribute)");
    }
    const double now = platform::Date::now().secondsSinceReferenceDate;
    // A missing modification date reads as the current time, unlike number and size, which give
    // -1. The minute of tolerance covers the time between the two clock readings.
    EXPECT_NEAR(file.getModificationDate().secondsSinceReferenceDate, now, 60.0);

    file.attributes = attributesWithNumber(42, 4096);
    EXPECT_EQ(file.getSystemFileNumberFormatted(), "42");
    EXPECT_EQ(file.getFileSizeFormatted(), "4 KB");
}

TEST(FolderTree, RowsFollowTheExpansionFlags) {
    HandTree hand;
    hand.add("A", false, 1);
    auto b = hand.add("B", true, 2);
    hand.add("B/C", false, 3);
    auto sub = hand.add("B/Sub", true, 4);
    hand.add("B/Sub/x", false, 5);
    hand.add("D", false, 6);
    EXPECT_EQ(sub->parent.lock(), b);
    EXPECT_EQ(b->parent.lock(), hand.tree.root);

    // The list is refilled from the tree, without the root itself. B is still collapsed, so it is
    // a row but C and Sub are not.
    hand.tree.makeExpandedList();
    EXPECT_EQ(hand.rows(), (std::vector<std::string>{"A", "B", "D"}));
    b->_expanded = true;
    hand.tree.makeExpandedList();
    EXPECT_EQ(hand.rows(), (std::vector<std::string>{"A", "B", "B/C", "B/Sub", "D"}));
    hand.tree.setExpanded(true);
    hand.tree.makeExpandedList();
    EXPECT_EQ(hand.rows(), (std::vector<std::string>{"A", "B", "B/C", "B/Sub", "B/Sub/x", "D"}));
    // Expanding the whole tree sets the flag on folders and leaves it unset on files.
    for (const auto& node : hand.tree.filelist) EXPECT_EQ(node->_expanded, node->isDirectory);
}

// Two folders with the same path are both kept, and a child goes to the one listed last. A node
// whose folder is not listed falls back to the root.
TEST(FolderTree, ParentsAreTheLatestListedFolderOrTheRoot) {
    HandTree hand;
    auto first = hand.add("B", true, 1);
    auto second = hand.add("B", true, 2);
    auto child = hand.add("B/x", false, 3);
    auto orphan = hand.add("Nowhere/y", false, 4);
    EXPECT_EQ(child->parent.lock(), second);
    EXPECT_TRUE(std::dynamic_pointer_cast<Folder>(first)->children.empty());
    EXPECT_EQ(orphan->parent.lock(), hand.tree.root);

    // Without listed entries a deep node stays unattached.
    hand.tree.filelist.clear();
    auto loose = std::make_shared<File>();
    loose->setSubpath("B/z");
    hand.tree.findParent(loose);
    EXPECT_FALSE(loose->parent.lock());
}

TEST(FolderTree, PagesAndPathsByFileNumber) {
    HandTree hand;
    hand.add("A", false, 1);
    hand.add("B", true, 2);
    hand.add("B/C", false, 3);
    hand.add("B/Sub", true, 4);
    hand.add("B/Sub/Deep", true, 5);
    hand.add("B/Sub/Deep/y", false, 6);
    hand.add("E", true, 7);
    hand.tree.setExpanded(true);

    ScopedConsoleCapture capture;
    // A page is the folder and its direct children. Sub was expanded before, yet ends up
    // collapsed, so Deep is not a row.
    hand.tree.makeExpandedPage("2");
    EXPECT_EQ(hand.rows(), (std::vector<std::string>{"B", "B/C", "B/Sub"}));
    EXPECT_FALSE(hand.tree.findFileWithUID("4")->_expanded);

    // A plain file and an unknown number both leave the list empty instead of keeping the previous
    // page; they differ in the warning printed.
    hand.tree.makeExpandedPage("1");
    EXPECT_TRUE(hand.tree.filelist.empty());
    hand.tree.makeExpandedPage("999");
    EXPECT_TRUE(hand.tree.filelist.empty());

    // The rows start at the folder asked for, but the folders above it are opened too: the full
    // list made next reaches Deep through B and Sub, although the page before had collapsed Sub.
    hand.tree.makeExpandedPath("5");
    EXPECT_EQ(hand.rows(), (std::vector<std::string>{"B/Sub/Deep", "B/Sub/Deep/y"}));
    hand.tree.makeExpandedList();
    EXPECT_EQ(hand.rows(), (std::vector<std::string>{"A", "B", "B/C", "B/Sub", "B/Sub/Deep", "B/Sub/Deep/y", "E"}));
    EXPECT_FALSE(hand.tree.findFileWithUID("7")->_expanded);

    // The working set identifier brings back the top level with its folders collapsed, so B shows
    // without its children.
    hand.tree.makeExpandedPath(FileTree::workingSetIdentifier);
    EXPECT_EQ(hand.rows(), (std::vector<std::string>{"A", "B", "E"}));
    EXPECT_EQ(hand.tree.findFileWithUID(FileTree::rootContainerIdentifier), hand.tree.root);
    EXPECT_FALSE(hand.tree.findFileWithUID("100"));  // the root only by its identifier

    // The `findFileWithUID` calls inside the expectations above print lines too, so adding,
    // removing or moving one changes this list. The failed lookup of "100" prints nothing; the
    // warning for "999" comes from `makeExpandedPage`.
    EXPECT_EQ(capture.lines(), (std::vector<std::string>{
                                   "FileTree: The following folder was found:  2 'B'",
                                   "FileTree: The following folder was found:  4 'Sub'",
                                   "FileTree: The following file was found:  1 'A'",
                                   "Warning: The file cannot become expanded.",
                                   "Warning: The file was not found.",
                                   "FileTree: The following folder was found:  5 'Deep'",
                                   "FileTree: The following folder was found:  7 'E'",
                                   "FileTree: (NSFileProviderWorkingSetContainerItemIdentifier) Root node was expanded.",
                                   "FileTree: The file (root) was found :  NSFileProviderRootContainerItemIdentifier",
                               }));
}

// Without a root, `xml` gives an empty text, while `list` still writes its frame around no rows.
TEST(FolderTree, EmptyTreeDoesNothing) {
    FileTree tree;
    ScopedConsoleCapture capture;
    tree.setExpanded(true);
    tree.makeExpandedList();
    tree.makeExpandedPage("1");
    tree.makeExpandedPath("1");
    tree.makeExpandedPath(FileTree::rootContainerIdentifier);
    tree.dumpout();
    tree.dumpoutRoot();
    EXPECT_FALSE(tree.findFileWithUID("1"));
    EXPECT_TRUE(tree.filelist.empty());
    EXPECT_EQ(tree.xml(), "");
    EXPECT_EQ(tree.list(), "\n<!-- file list -->\n<files basepath=''>\n</files>");
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"Warning: The file was not found."});
}

TEST(FolderTree, TextRenderings) {
    HandTree hand;
    hand.tree.basePath = "/base";
    hand.add("A", false, 1);
    hand.add("B", true, 2);
    hand.add("B/C", false, 3);
    hand.tree.root->attributes.clear();  // dates of the root read "(invalid attribute)"
    hand.tree.makeExpandedList();

    // The date text is read from a node, so the test does not depend on how dates are formatted.
    const std::string date = hand.tree.filelist[0]->getCreationDateFormatted();
    // `xml` walks the tree and shows C although B is collapsed; `list` below follows the rows and
    // leaves C out.
    EXPECT_EQ(hand.tree.xml(),
              "\n<folder path='/base' expanded='true' created='(invalid attribute)' modified='(invalid attribute)' "
              "depth='0' >"
              "\n\t<file name='A' size='10 bytes' created='" + date + "' modified='" + date + "' depth='0' />"
              "\n\t<folder subpath='B' expanded='false' created='" + date + "' modified='" + date + "' depth='0' >"
              "\n\t\t<file name='C' size='30 bytes' created='" + date + "' modified='" + date + "' depth='1' />"
              "\n\t</folder>"
              "\n</folder>");
    EXPECT_EQ(hand.tree.list(),
              "\n<!-- file list -->\n<files basepath='/base'>"
              "\n\t<file id='1' name='A' size='10 bytes' created='" + date + "' modified='" + date + "' depth='0' />"
              "\n\t<folder id='2' name='B' subpath='B' created='" + date + "' modified='" + date + "' depth='0' />"
              "\n</files>");

    ScopedConsoleCapture capture;
    hand.tree.filelist[0]->dumpout();
    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 3u + 11u);
    // Ids depend on how many nodes were made before in this process, so the id is read from the
    // node.
    const std::string id = std::to_string(hand.tree.filelist[0]->_id);
    EXPECT_EQ(lines[0], "<item id=" + id + " filename='A' />");
    EXPECT_EQ(lines[1], "<item id=" + id + " _remote='false' _expanded='false' _selected='false' _indent='0' />");
    EXPECT_EQ(lines[2].rfind("<item id=" + id + " uid=-1 parent='/base/' rootpath='/base' subpath='A' exists=false", 0), 0u);
    EXPECT_EQ(lines[4], "<item id=" + id + " label='parent' type='File?' value='/base/' />");

    capture.sink().clear();
    // The dump walks the tree whatever the flags say: C is printed last, under the collapsed B.
    hand.tree.dumpoutRoot();
    // root: 3 + 11 + children line; A: 14; B: 15; C: 14 (indented by one tab)
    EXPECT_EQ(capture.lines().size(), 15u + 14u + 15u + 14u);
    EXPECT_EQ(capture.lines().back().rfind("\t<item id=", 0), 0u);
}

// A name from the disk never breaks or forges a console line of the tree: each
// line shows it as the preset lists do ("\xNN", "\uNNNN").
TEST(FolderTree, NamesInConsoleLinesAreShownEscaped) {
    HandTree hand;
    const auto odd = hand.add("Line\nFeed\u2028.aupreset", false, 1);
    ScopedConsoleCapture capture;
    ASSERT_EQ(hand.tree.findFileWithUID("1"), odd);
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>{"FileTree: The following file was found:  1 'Line\\x0AFeed\\u2028.aupreset'"});

    capture.sink().clear();
    odd->dumpout();
    const auto lines = capture.lines();
    // The count equals that of a file with a plain name, so the line feed in this name started no
    // extra line.
    ASSERT_EQ(lines.size(), 3u + 11u);
    EXPECT_EQ(lines[0], "<item id=" + std::to_string(odd->_id) + " filename='Line\\x0AFeed\\u2028.aupreset' />");
    EXPECT_NE(lines[2].find("subpath='Line\\x0AFeed\\u2028.aupreset'"), std::string::npos) << lines[2];
}
