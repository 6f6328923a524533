/*
 * Builds the preset browser's views in code and turns button presses into calls on the table or
 * the delegate. loadView creates the table, its row prototypes and the buttons; viewDidLoad then
 * connects the table to this controller and loads the first set, and every layout pass places the
 * buttons again. Button handlers hold weak references, so a press that outlives the screen does
 * nothing. Factory and User act on the table while the screen stays up, whereas Close, Save and
 * Import dismiss it through dismissThen.
 */
#include "shared/Presets/FileViewControllerPresets.h"

#include "shared/Presets/PresetBrowserIcons.h"

#include "shared/Common/PrintHelpers.h"

#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIImageView.h"
#include "platform/ui/UILabel.h"

#include <algorithm>
#include <utility>

using namespace platform;

namespace {

constexpr double screenWidth = 640.0;
constexpr double screenHeight = 480.0;
constexpr double barHeight = 48.0;
constexpr double rowHeight = 44.0;
const CGRect anchorFrame{8, 6, 32, 32};

UIImageView* anchorView() {
    auto* anchor = new UIImageView(anchorFrame);
    anchor->setHidden(true);  // only a position
    return anchor;
}

UILabel* label(const CGRect& frame, double size, const UIColor& color) {
    auto* view = new UILabel(frame);
    view->setFont(UIFont::systemFontOfSize(size));
    view->setTextColor(color);
    return view;
}

// The row prototypes of the interface description, in the subview order the table relies on.
UITableViewCell* iconRow(const char* identifier, std::shared_ptr<UIImage> icon, bool secondLineGrey) {
    // The order of adding is anchor, icon, first text, second text. SoundItem adds its Export
    // button after these four, so their positions stay the same in each icon row.
    auto* cell = new UITableViewCell(identifier);
    UIView* content = cell->contentView();
    content->addSubview(anchorView());
    content->addSubview(new UIImageView(std::move(icon)));
    content->addSubview(label({0, 3, 420, 22}, 16.0, UIColor::blackColor()));
    content->addSubview(label({0, 24, 420, 16}, 12.0, secondLineGrey ? UIColor::grayColor() : UIColor::darkGrayColor()));
    return cell;
}

constexpr double margin = 8.0;
constexpr double buttonWidth = 96.0;
constexpr double buttonHeight = 32.0;
// Both export measures come from the table class, so a change there also moves the button made
// here.
constexpr double exportWidth = ::FileTableViewPresets::exportWidth;
constexpr double exportInset = ::FileTableViewPresets::exportInset;

UIButton* button(const char* title) {
    // The x of 0 is provisional: layoutBar sets the position and the final width.
    auto* view = new UIButton({0, margin, buttonWidth, buttonHeight});
    view->setTitle(title);
    return view;
}

// Held to the row's right edge, however wide the table is.
void pinToTrailingEdge(UIView& view, UIView& superview, double inset) {
    // The view joins its superview first, because a constraint between two views needs them in one
    // hierarchy when it is activated.
    superview.addSubview(&view);
    view.setTranslatesAutoresizingMaskIntoConstraints(false);
    // The top distance is taken from the frame the view was created with, 6 for the Export button.
    // The trailing constant is negative because an inset from the right edge moves the view left.
    NSLayoutConstraint::activateConstraints({view.topAnchor().constraintEqualToAnchor(superview.topAnchor(), view.frame().minY()),
                                             view.trailingAnchor().constraintEqualToAnchor(superview.trailingAnchor(), -inset)});
}

} // namespace

void FileViewControllerPresets::loadView() {
    auto* root = new UIView({0, 0, screenWidth, screenHeight});
    root->setBackgroundColor(UIColor::whiteColor());

    // The starting frame leaves room for the bar: 480 - 48 gives a table 432 high. The constraints
    // below take over from it and keep the table under the bar at other sizes.
    auto* table = new ::FileTableViewPresets({0, barHeight, screenWidth, screenHeight - barHeight});
    table->rowHeight = rowHeight;
    root->addSubview(table);
    table->setTranslatesAutoresizingMaskIntoConstraints(false);
    NSLayoutConstraint::activateConstraints({table->topAnchor().constraintEqualToAnchor(root->topAnchor(), barHeight),
                                             table->leadingAnchor().constraintEqualToAnchor(root->leadingAnchor()),
                                             table->bottomAnchor().constraintEqualToAnchor(root->bottomAnchor()),
                                             table->trailingAnchor().constraintEqualToAnchor(root->trailingAnchor())});
    // Prototypes are registered as functions that build a new cell on each call, since one view
    // cannot sit in two rows at once.
    table->registerPrototype("FolderItem", [] { return iconRow("FolderItem", PresetBrowserIcons::folder(), false); });
    table->registerPrototype("Item", [] { return iconRow("Item", PresetBrowserIcons::unsupported(), true); });
    table->registerPrototype("FolderInfoItem", [] {
        auto* cell = new UITableViewCell("FolderInfoItem");
        // Starts 640 - 2 * 8 = 624 wide; the constraints then keep a margin of 8 on both sides
        // when the row has another width.
        auto* info = label({margin, 2, screenWidth - 2 * margin, rowHeight - 4}, 13.0, UIColor::darkGrayColor());
        cell->contentView()->addSubview(info);
        info->setTranslatesAutoresizingMaskIntoConstraints(false);
        NSLayoutConstraint::activateConstraints(
            {info->leadingAnchor().constraintEqualToAnchor(cell->contentView()->leadingAnchor(), margin),
             info->trailingAnchor().constraintEqualToAnchor(cell->contentView()->trailingAnchor(), -margin)});
        return cell;
    });
    // The table stores this function, so it captures a QPointer, which turns null when the table
    // is destroyed, and the press handler tests it before use.
    table->registerPrototype("SoundItem", [table = QPointer<::FileTableViewPresets>(table)] {
        auto* cell = iconRow("SoundItem", PresetBrowserIcons::preset(), false);
        auto* exportButton = new UIButton({screenWidth - exportInset - exportWidth, 6, exportWidth, buttonHeight});
        exportButton->setTitle("Export");
        exportButton->addTarget(
            [table](UIControl& sender) {
                if (table) table->onButtonExport(static_cast<UIButton&>(sender));
            },
            UIControlEventTouchUpInside);
        pinToTrailingEdge(*exportButton, *cell->contentView(), exportInset);
        return cell;
    });

    closeButton = button("Close");
    buttonFactory = button("Factory");
    buttonUser = button("User");
    buttonSave = button("Save");
    buttonImport = button("Import");
    // Shown by viewDidLoad when the browser has a user folder.
    buttonFactory->setHidden(true);
    buttonUser->setHidden(true);
    // A shared_ptr must already own the controller here; otherwise the lock gives null and the
    // buttons do nothing. Capturing a strong pointer instead would let the buttons keep their own
    // controller alive.
    const std::weak_ptr<FileViewControllerPresets> weak =
        std::static_pointer_cast<FileViewControllerPresets>(weak_from_this().lock());
    // The outer function may refer to the local weak pointer because it is used only within
    // loadView; the handler it installs lives longer and therefore takes a copy.
    const auto connect = [&weak](UIButton* control, void (FileViewControllerPresets::*action)()) {
        control->addTarget(
            [weak, action](UIControl&) {
                if (auto self = weak.lock()) ((*self).*action)();
            },
            UIControlEventTouchUpInside);
    };
    // Connected by hand because onCloseButton takes the sender, which does not fit the action type
    // that connect accepts.
    closeButton->addTarget(
        [weak](UIControl& sender) {
            if (auto self = weak.lock()) self->onCloseButton(static_cast<UIButton*>(&sender));
        },
        UIControlEventTouchUpInside);
    connect(buttonFactory, &FileViewControllerPresets::onButtonFactory);
    connect(buttonUser, &FileViewControllerPresets::onButtonUser);
    connect(buttonSave, &FileViewControllerPresets::onButtonSave);
    connect(buttonImport, &FileViewControllerPresets::onButtonImport);
    for (UIButton* control : {closeButton.data(), buttonFactory.data(), buttonUser.data(), buttonSave.data(),
                              buttonImport.data()}) {
        root->addSubview(control);
    }
    fileTableViewPresets = table;
    // Has to come before layoutBar, which returns early while no view is loaded.
    setView(root);
    layoutBar();
}

// Close, Factory and User from the left edge, Save and Import from the right;
// where five buttons do not fit side by side they share the width.
void FileViewControllerPresets::layoutBar() {
    if (!isViewLoaded() || !closeButton) return;
    const double width = view()->bounds().width();
    // Six margins surround five buttons. At width 640, (640 - 48) / 5 is 118.4 and is cut to 96;
    // at width 320 each button gets 54.4. Below 48 the result would be negative and is held at 0.
    const double size = std::clamp((width - 6.0 * margin) / 5.0, 0.0, buttonWidth);
    const auto place = [size](UIButton* control, double x) { control->setFrame({x, margin, size, buttonHeight}); };
    place(closeButton, margin);
    place(buttonFactory, margin + (size + margin));
    place(buttonUser, margin + 2.0 * (size + margin));
    // Counted back from the right edge: at width 640, Save starts at 640 - 2 * 104 = 432 and
    // Import at 536, which leaves a margin of 8 after it.
    place(buttonSave, width - 2.0 * (size + margin));
    place(buttonImport, width - (size + margin));
}

void FileViewControllerPresets::viewDidLayoutSubviews() {
    UIViewController::viewDidLayoutSubviews();
    layoutBar();
}

void FileViewControllerPresets::viewDidLoad() {
    UIViewController::viewDidLoad();
    if (!fileTableViewPresets) return;
    // The table gets its controller before either set is loaded.
    fileTableViewPresets->initialize(*this);
    if (hasUserFolder) {
        buttonFactory->setHidden(false);
        buttonUser->setHidden(false);
    }
    // loadUserFolder alone picks the first set; hasUserFolder only decides whether the two set
    // buttons are visible.
    if (loadUserFolder) {
        fileTableViewPresets->loadUserSet();
    } else {
        fileTableViewPresets->loadFactorySet();
    }
}

void FileViewControllerPresets::dismissThen(std::function<void(FileViewControllerPresetsDelegate&)> report) {
    auto self = std::static_pointer_cast<FileViewControllerPresets>(weak_from_this().lock());
    dismiss(true, [self, report = std::move(report)] {
        // Close passes an empty report, so its dismissal ends here. The delegate is locked only
        // now, after the dismissal, and one that has gone by then is skipped.
        if (!self || !report) return;
        if (auto receiver = self->delegate.lock()) report(*receiver);
    });
}

void FileViewControllerPresets::viewDidDisappear(bool animated) {
    UIViewController::viewDidDisappear(animated);
    // Takes the waiting functions out before queueing them, so a second disappearance does not run
    // them again and a later whenGone starts a fresh list.
    auto waiting = std::exchange(whenGone_, {});
    for (auto& then : waiting) platform::DispatchQueue::main().async(std::move(then));
}

void FileViewControllerPresets::whenGone(std::function<void()> then) {
    // An empty function is dropped here, since calling one later would throw.
    if (!then) return;
    if (presentingViewController() == nullptr) return platform::DispatchQueue::main().async(std::move(then));
    whenGone_.push_back(std::move(then));
}

void FileViewControllerPresets::onCloseButton(UIButton*) { dismissThen(nullptr); }

void FileViewControllerPresets::onButtonFactory() {
    if (fileTableViewPresets) fileTableViewPresets->loadFactorySet();
}

void FileViewControllerPresets::onButtonUser() {
    if (fileTableViewPresets) fileTableViewPresets->loadUserSet();
}

void FileViewControllerPresets::onButtonSave() {
    dismissThen([](FileViewControllerPresetsDelegate& receiver) { receiver.onPresetFileSave(); });
}

void FileViewControllerPresets::onButtonImport() {
    dismissThen([](FileViewControllerPresetsDelegate& receiver) { receiver.onPresetFileImport(); });
}

void FileViewControllerPresets::alertFileDelete() {
    auto alert = UIAlertController::alertControllerWithTitle(
        "Delete Files", "Do You really want to delete the file (or folder)? \nThis cannot be undone!");
    // The alert's actions hold the table weakly and do not refer to the controller, so an answer
    // given after the table is gone has no effect.
    const QPointer<::FileTableViewPresets> table = fileTableViewPresets;
    alert->addAction(UIAlertAction::actionWithTitle("OK", UIAlertActionStyle::defaultStyle, [table](const UIAlertAction&) {
        debugprint("FileViewControllerPresets::alertFileDelete() : Delete action was permitted.");
        if (table) table->deleteFile();
    }));
    alert->addAction(UIAlertAction::actionWithTitle("Cancel", UIAlertActionStyle::cancel, [table](const UIAlertAction&) {
        debugprint("FileViewControllerPresets::alertFileDelete() : Delete action was canceled.");
        // Forgets the file that was waiting, so that a declined deletion leaves no name behind for
        // a later deleteFile.
        if (table) table->pendingFile.clear();
    }));
    present(alert, true);
}

void FileViewControllerPresets::alertFileDelete2() {
    auto alert = UIAlertController::alertControllerWithTitle("Delete Files", "Factory content cannot be deleted.");
    alert->addAction(UIAlertAction::actionWithTitle("OK", UIAlertActionStyle::defaultStyle, [](const UIAlertAction&) {
        debugprint("FileViewControllerPresets::alertFileDelete2() : Factory content should not be modified.");
    }));
    present(alert, true);
}
