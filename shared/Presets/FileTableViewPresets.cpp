/*
 * Shows one preset set at a time as rows and turns taps, deletions and exports into calls on the
 * owning screen and its delegate. The rows are the file list of the shared enumerator's tree:
 * loadSet walks a folder, has the tree build that list and reloads the table. Opening or closing a
 * folder rebuilds the list, so a row number holds only until the next rebuild. Deletion takes two
 * steps, commitEditingStyle noting a path and deleteFile checking and removing it. initialize has
 * to run first, as it ties the table to its screen and makes it its own data source.
 */
#include "shared/Presets/FileTableViewPresets.h"

#include "shared/Presets/ConsoleValueText.h"
#include "shared/Presets/FileEnumerator.h"
#include "shared/Presets/FileViewControllerPresets.h"
#include "shared/Presets/PresetTwins.h"

#include "shared/Common/PathHelpers.h"
#include "shared/Common/PrintHelpers.h"

#include "platform/foundation/Console.h"
#include "platform/foundation/StandardPaths.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

using namespace platform;

namespace {

// These names choose the reusable cell. cellForRowAtIndexPath compares them by pointer, not by
// text, so a kind has to be taken from these constants and never from an equal literal.
constexpr const char* folderItem = "FolderItem";
constexpr const char* folderInfoItem = "FolderInfoItem";
constexpr const char* soundItem = "SoundItem";
constexpr const char* plainItem = "Item";

// `suffix` must be given in upper case, as just the copied text is converted: "Lead.aupreset"
// becomes "LEAD.AUPRESET" and matches "AUPRESET". Since the end alone counts, names and whole
// paths both work. The unsigned char keeps toupper defined for bytes above 127.
bool endsInUpperCase(const std::string& text, std::string_view suffix) {
    std::string upper = text;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return upper.ends_with(suffix);
}

bool isPreset(const std::string& text) { return endsInUpperCase(text, "AUPRESET"); }
bool isFullState(const std::string& text) { return endsInUpperCase(text, "FULLSTATE"); }

// Finds a cell's part by its position. An index past the end and a view of another type both give
// null, so callers test the result and skip parts a cell does not have.
template <class View>
View* subview(UITableViewCell& cell, std::size_t index) {
    const auto views = cell.contentView()->subviews();
    return index < views.size() ? dynamic_cast<View*>(views[index]) : nullptr;
}

// Inside the folder, not the folder itself; the item's own name is not resolved,
// so a link is judged by where it lies, not where it leads.
bool liesInside(const std::filesystem::path& item, const std::filesystem::path& folder) {
    std::error_code code;
    const auto normal = item.lexically_normal();
    // A path that ends in a slash or in ".." has no name of its own once normalized, and is
    // refused.
    if (!normal.has_filename()) return false;
    // Links in the parent and in the folder are both resolved, so two routes to the same place
    // compare as equal. A path that cannot be resolved counts as outside.
    const auto parent = std::filesystem::weakly_canonical(normal.parent_path(), code);
    if (code) return false;
    const auto root = std::filesystem::weakly_canonical(folder, code);
    if (code) return false;
    // With the root "/d/User", "/d/User/a" gives "a" and is inside, "/d/Factory/b" gives
    // "../Factory/b" and is outside, and the root itself gives ".".
    const auto relative = (parent / normal.filename()).lexically_relative(root);
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

// Does not follow a link, so one whose target is gone still exists here and can be deleted. A
// status that cannot be read counts as missing.
bool existsHere(const std::string& path) {
    std::error_code code;
    return std::filesystem::exists(std::filesystem::symlink_status(path, code));
}

} // namespace

FileTableViewPresets::FileTableViewPresets(const CGRect& frame) : UITableView(frame) {}

// Gives null for a negative row and for one past the end. The sign is tested before the cast,
// which would turn -1 into a huge index.
std::shared_ptr<File> FileTableViewPresets::node(int row) const {
    const auto& rows = FileEnumerator::shared()->fileTree->filelist;
    return row >= 0 && static_cast<std::size_t>(row) < rows.size() ? rows[static_cast<std::size_t>(row)] : nullptr;
}

void FileTableViewPresets::initialize(FileViewControllerPresets& controller) {
    // The reference is turned into a weak pointer, which stays empty unless a shared_ptr owns the
    // controller.
    viewController = std::static_pointer_cast<FileViewControllerPresets>(controller.weak_from_this().lock());
    // Both roles are set before the first load, because loading ends in reloadData.
    delegate = this;
    dataSource = this;
    loadFactorySet();
}

void FileTableViewPresets::loadFactorySet() {
    loadSet({"Presets/Factory", "factory", "loadFactorySet",
             "The factory preset directory could not be created."});
}

void FileTableViewPresets::loadUserSet() {
    loadSet({"Presets/User", "user", "loadUserSet", "The user preset directory could not be created."});
}

// Each early return leaves the mode, the tree and the rows as they were, so a failed switch keeps
// the old set on show.
void FileTableViewPresets::loadSet(const Set& set) {
    const std::string prefix = std::string("FileTableViewPresets::") + set.loader + "() : ERROR: ";
    const auto documents = StandardPaths::documentsDirectory();
    if (!documents) return debugprint(prefix + "Documents directory is nil.");
    const URL folder = *documents / set.folder;
    if (!ensureDirectoryExists(folder)) return debugprint(prefix + set.cannotCreate);
    // The set on show changes only when its folder could be read.
    if (!FileEnumerator::shared()->enumerate(folder.string())) return;
    mode = set.mode;
    // The walk leaves the row list empty, so it has to be built before the reload asks for the
    // number of rows.
    FileEnumerator::shared()->fileTree->makeExpandedList();
    reloadData();
}

// The leading :: picks the free function; without it the method would call itself without end.
bool FileTableViewPresets::ensureDirectoryExists(const URL& url) { return ::ensureDirectoryExists(url); }

// A row's texts end a margin before its Export button, or before its right edge.
void FileTableViewPresets::fitTexts(UITableViewCell& cell, double width) {
    // At a width of 320 the texts end at 320 - 16 - 88 - 8 = 208 with a button and at 312 without.
    // A label that starts beyond its end gets the width 0, not a negative one.
    auto* exportButton = subview<UIButton>(cell, 4);
    const double textEnd = (exportButton ? width - exportInset - exportWidth : width) - textMargin;
    for (std::size_t index : {2, 3})
        if (auto* label = subview<UILabel>(cell, index)) {
            const CGRect own = label->frame();
            label->setFrame({own.minX(), own.minY(), std::max(0.0, textEnd - own.minX()), own.height()});
        }
}

void FileTableViewPresets::layoutSubviews() {
    // The base class lays out first; the texts are then fitted to the present width. A row without
    // a cell on show gives null and is skipped.
    UITableView::layoutSubviews();
    for (int row = 0; row < numberOfRows(); ++row)
        if (auto* cell = cellForRowAtIndexPath({0, row})) fitTexts(*cell, bounds().width());
}

int FileTableViewPresets::numberOfRowsInSection(UITableView&, int) {
    return static_cast<int>(FileEnumerator::shared()->fileTree->filelist.size());
}

UITableViewCell* FileTableViewPresets::cellForRowAtIndexPath(UITableView& tableView, const NSIndexPath& indexPath) {
    const auto item = node(indexPath.row);
    if (!item) {
        debugprint("FileTableViewPresets::cellForRowAt : Error: The row exceeds the count of items.");
        return new UITableViewCell();
    }
    // An item at level 2 is moved by 2 * 20 = 40, and its labels by a further 54.
    const double indent = static_cast<double>(item->_indent) * indentPerLevel;
    const std::string name = item->getFileName();
    // The order decides: a folder named "info.txt" or "x.aupreset" stays a folder. "info.txt" has
    // to match exactly, while the preset endings ignore case.
    const char* kind = item->isDirectory     ? folderItem
                       : name == "info.txt" ? folderInfoItem
                       : isPreset(name) || isFullState(name) ? soundItem
                                                             : plainItem;
    UITableViewCell* cell = tableView.dequeueReusableCellWithIdentifier(kind, indexPath);
    if (kind == folderInfoItem) {
        if (auto* label = subview<UILabel>(*cell, 0)) {
            // Cells are reused, so the old text is cleared first; a failed read would otherwise
            // leave another folder's description on show.
            label->setText("");
            std::string error;
            if (auto text = FileManager::defaultManager().readText(item->getFilePath(), platform::FileKind::text, &error)) {
                label->setText("Info: " + *text);
            } else {
                debugprint("FileTableViewPresets::cellForRowAt : ERROR: Could not load folder description: " +
                           error);
            }
        }
        return cell;
    }

    // The first image view marks the position without indent and is not moved here. Placing the
    // icon and labels from it keeps the indent from adding up each time a cell is reused.
    auto* anchor = subview<UIImageView>(*cell, 0);
    const CGRect origin = anchor ? anchor->frame() : CGRect{};
    if (auto* icon = subview<UIImageView>(*cell, 1)) {
        icon->setFrame({origin.origin.x + indent, origin.origin.y, origin.size.width, origin.size.height});
    }
    const auto place = [&](UILabel* label) {
        // A name longer than the row is cut in its middle: every row keeps its extension.
        label->setLineBreakMode(NSLineBreakMode::byTruncatingMiddle);
        const CGRect own = label->frame();
        label->setFrame({origin.origin.x + indent + labelOffset, own.origin.y, own.size.width, own.size.height});
    };
    const std::string size = std::to_string(item->getFileSize()) + " bytes";
    if (kind == folderItem) {
        if (auto* label = subview<UILabel>(*cell, 2)) {
            label->setText(name);
            place(label);
        }
        if (auto* label = subview<UILabel>(*cell, 3)) {
            label->setText(size);
            place(label);
        }
    } else if (kind == soundItem) {
        if (auto* label = subview<UILabel>(*cell, 2)) {
            label->setText(name);
            place(label);
        }
        if (auto* label = subview<UILabel>(*cell, 3)) {
            label->setText(size);
            place(label);
        }
        if (auto* button = subview<UIButton>(*cell, 4)) {
            // Only presets export; a full-state row's button names no row.
            const bool exports = isPreset(name);
            button->setTag(exports ? indexPath.row : -1);
            button->setHidden(!exports);
        }
    } else {
        if (auto* label = subview<UILabel>(*cell, 2)) {
            label->setText("Unsupported File ( '" + name + "' )");
            place(label);
        }
        if (auto* label = subview<UILabel>(*cell, 3)) {
            label->setText("This file type is not supported.");
            place(label);
        }
    }
    // Has to come last: place moves a label but keeps its old width, which would not fit the new
    // position.
    fitTexts(*cell, tableView.bounds().width());
    return cell;
}

void FileTableViewPresets::didSelectRowAtIndexPath(UITableView&, const NSIndexPath& indexPath) {
    auto& tree = *FileEnumerator::shared()->fileTree;
    debugprint("row: " + std::to_string(indexPath.row));
    debugprint("count: " + std::to_string(tree.filelist.size()));
    const auto item = node(indexPath.row);
    if (!item) return debugprint("FileTableViewPresets::didSelectRowAt : Error: The row exceeds the count of items.");
    // A folder flips its own flag and the row list is rebuilt from the tree, which renumbers the
    // rows below it.
    if (std::dynamic_pointer_cast<Folder>(item)) {
        item->_expanded = !item->_expanded;
        tree.makeExpandedList();
        debugprint("new count: " + std::to_string(tree.filelist.size()));
        reloadData();
        return;
    }
    debugprint(std::to_string(indexPath.row));
    currentFile = item->getFilePath();
    const std::string prefix = "FileTableViewPresets::didSelectRowAt : ";
    if (!existsHere(currentFile))
        return debugprint(prefix + "ERROR: The file " + platform::Console::quoted(currentFile, '\'') + " does not exist.");
    if (!isPreset(currentFile) && !isFullState(currentFile))
        return debugprint(prefix + "WARNING: The file format is not supported.");
    // The file may have changed since the walk listed it; what a load cannot read
    // is refused here, before the editor is told, and never opened.
    if (const auto why = preset_twins::unloadable(currentFile, isPreset(currentFile) ? FileKind::preset
                                                                                     : FileKind::fullState))
        return debugprint(prefix + "ERROR: The file " + platform::Console::quoted(currentFile, '\'') + " cannot be loaded: " +
                          *why);
    // The local shared pointer keeps the screen alive through both calls. The delegate hears of
    // the file before the screen closes; without a delegate the screen closes all the same.
    const auto screen = viewController.lock();
    if (!screen) return;
    if (auto receiver = screen->delegate.lock()) receiver->onPresetFileSelect(indexPath.row, currentFile);
    screen->onCloseButton(screen->closeButton.data());
}

void FileTableViewPresets::commitEditingStyle(UITableView&, UITableViewCellEditingStyle style,
                                              const NSIndexPath& indexPath) {
    if (style != UITableViewCellEditingStyle::deleteStyle) return;
    const auto screen = viewController.lock();
    const auto item = node(indexPath.row);
    if (!screen || !item) return;
    // Outside the user set the screen shows its other alert and no path is noted for deletion.
    if (mode != "user") return screen->alertFileDelete2();
    screen->alertFileDelete();
    // Notes the path and not the row, because a row number may name another item once the list is
    // rebuilt.
    pendingFile = item->getFilePath();
}

void FileTableViewPresets::deleteFile() {
    debugprint("FileTableViewPresets::deleteFile() : The file " + platform::Console::quoted(pendingFile, '\'') +
               " is asked to be removed.");
    if (!existsHere(pendingFile)) {
        return debugprint("FileTableViewPresets::deleteFile() : ERROR: The file for deletion (" +
                          platform::Console::quoted(pendingFile, '\'') + ") does not exist.");
    }
    const auto userSet = FileEnumerator::userSetFolder();
    std::string error;
    // The place on disk decides here, not the mode, so a factory path is refused whichever set is
    // on show. Without a known user folder nothing is removed.
    if (!userSet || !liesInside(pendingFile, *userSet)) {
        debugprint("FileTableViewPresets::deleteFile() : ERROR: Only items of the user presets can be removed (" +
                   platform::Console::quoted(pendingFile, '\'') + ").");
    } else if (FileManager::defaultManager().removeItem(pendingFile, &error)) {
        debugprint("FileTableViewPresets::deleteFile() : The file was removed.");
        // Walks the set on show again, so that the rows match the disk after the removal.
        if (mode == "user") {
            loadUserSet();
        } else {
            loadFactorySet();
        }
    } else {
        debugprint("FileTableViewPresets::deleteFile() : ERROR: " + error);
    }
    // Cleared after a removal, a refusal and a failed removal alike. A further call then stops at
    // the existence check, as an empty path names nothing.
    pendingFile.clear();
}

void FileTableViewPresets::onButtonExport(UIButton& sender) {
    debugprint(std::to_string(sender.tag()));
    // The tag is the row set when the cell was filled; -1 gives no item.
    const auto item = node(sender.tag());
    if (!item) return;  // a stale tag names no row
    currentFile = item->getFilePath();
    if (!isPreset(currentFile)) return;
    const auto screen = viewController.lock();
    if (!screen) return;
    // The block holds the screen and its own copy of the path, so it needs neither this table nor
    // its currentFile, which another tap may change.
    screen->dismiss(true, [screen, file = currentFile] {
        if (auto receiver = screen->delegate.lock()) receiver->onPresetFileExport(file);
    });
}
