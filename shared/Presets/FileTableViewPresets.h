#pragma once

#include "platform/foundation/FileManager.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UITableView.h"

#include <memory>
#include <string>

class FileViewControllerPresets;
class File;

// The preset browser's list: the factory set ("Presets/Factory") or the user
// set ("Presets/User") of the documents folder as indented rows, read from the
// shared folder enumerator's tree. Folders open and close, a preset or
// full-state file goes to the screen's delegate and closes the screen, and
// user files are deleted after the screen's confirmation. Factory content is
// never deleted.
class FileTableViewPresets : public platform::UITableView,
                             public platform::UITableViewDataSource,
                             public platform::UITableViewDelegate {
public:
    static constexpr double indentPerLevel = 20.0;
    static constexpr double labelOffset = 54.0;
    // A preset row's Export button, held to the row's right edge; texts end a margin before it.
    static constexpr double exportWidth = 88.0;
    static constexpr double exportInset = 16.0;
    static constexpr double textMargin = 8.0;

    explicit FileTableViewPresets(const platform::CGRect& frame = {});

    std::weak_ptr<FileViewControllerPresets> viewController;
    std::string currentFile;
    std::string mode = "factory";
    std::string pendingFile;

    // Binds the table to its screen and shows the factory set.
    void initialize(FileViewControllerPresets& controller);
    void loadFactorySet();
    void loadUserSet();
    // True when a folder is at the location now (made when missing).
    bool ensureDirectoryExists(const platform::URL& url);
    // Removes the item named by `pendingFile`, which must lie inside the user set.
    void deleteFile();
    // The export button of a preset row; its tag names the row.
    void onButtonExport(platform::UIButton& sender);

    using platform::UITableView::cellForRowAtIndexPath;  // the cell on show for a row

    int numberOfSectionsInTableView(platform::UITableView&) override { return 1; }
    int numberOfRowsInSection(platform::UITableView& tableView, int section) override;
    platform::UITableViewCell* cellForRowAtIndexPath(platform::UITableView& tableView,
                                                     const platform::NSIndexPath& indexPath) override;
    bool canEditRowAtIndexPath(platform::UITableView&, const platform::NSIndexPath&) override { return true; }
    void commitEditingStyle(platform::UITableView& tableView, platform::UITableViewCellEditingStyle style,
                            const platform::NSIndexPath& indexPath) override;
    bool shouldHighlightRowAtIndexPath(platform::UITableView&, const platform::NSIndexPath&) override { return true; }
    void didSelectRowAtIndexPath(platform::UITableView& tableView, const platform::NSIndexPath& indexPath) override;

protected:
    void layoutSubviews() override;

private:
    static void fitTexts(platform::UITableViewCell& cell, double width);
    struct Set {
        const char* folder;
        const char* mode;
        const char* loader;
        const char* cannotCreate;
    };
    void loadSet(const Set& set);
    std::shared_ptr<File> node(int row) const;
};
