/*
 * Runs the main screen: a bar of buttons over the area that holds the audio unit's editor.
 * viewDidLoad creates the extension manager, which searches for the unit and reports to
 * onFoundComponent; that asks the unit for its editor and embeds the view when the answer comes.
 * Play and Stop both toggle the engine player, and the player's notifications come back here to
 * swap the two buttons or raise an alert. Help and Info share one help screen, told through
 * prepareForSegue which page to show. The controller must be owned by a shared_ptr before its view
 * loads, because it hands itself out as a delegate.
 */
#include "app/interface/ViewController.h"

#include "app/interface/HelpViewController.h"

#include "platform/audio/AUAudioUnit.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/FileManager.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIApplication.h"
#include "shared/Common/ViewHelpers.h"

#include <algorithm>

using platform::Console;

namespace {

// The interface file's main scene: Unit and Play (or Stop) held to the window's
// top left corner, Help and Info to its top right, the plug-in view below them
// taking the rest. The window keeps to a size at which no button overlaps another
// and the editor below still shows its settings controls.
constexpr double kWidth = 800.0;
constexpr double kHeight = 600.0;
constexpr double kMargin = 8.0;
constexpr double kButtonWidth = 110.0;
constexpr double kButtonHeight = 32.0;
// The button with a margin above and below it: 32 + 2 * 8 = 48.
constexpr double kBarHeight = kButtonHeight + 2.0 * kMargin;
// Four button columns, since Play and Stop share one, with a margin at both edges and between
// neighbours: 4 * 110 + 5 * 8 = 480.
constexpr double kMinimumWidth = 4.0 * kButtonWidth + 5.0 * kMargin;
constexpr double kMinimumHeight = 360.0;

using platform::NSLayoutConstraint;

// The button starts at x = 0; layoutBar gives it its real place and width. The action takes no
// argument, so the wrapper drops the control that was pressed.
platform::UIButton* addButton(platform::UIView* root, const std::string& title, std::function<void()> action) {
    auto* button = new platform::UIButton(platform::CGRect(0.0, kMargin, kButtonWidth, kButtonHeight));
    button->setTitle(title);
    button->addTarget([action = std::move(action)](platform::UIControl&) { action(); }, platform::UIControlEventTouchUpInside);
    root->addSubview(button);
    return button;
}

} // namespace

ViewController::ViewController() { title = "KOV QZ Flanger"; }

// The manager is made in viewDidLoad, so a controller whose view never loaded has nothing to clean
// up.
ViewController::~ViewController() {
    // No render thread may outlive the unit.
    if (audioUnitManager_)
        audioUnitManager_->cleanup();
}

void ViewController::loadView() {
    auto* root = new platform::UIView(platform::CGRect(0.0, 0.0, kWidth, kHeight));
    root->setBackgroundColor(platform::UIColor(0.12, 0.12, 0.14));
    buttonUnit_ = addButton(root, "Unit", [this] { onButtonUnit(); });
    playButton_ = addButton(root, "Play", [this] { onPlayButton(); });
    stopButton_ = addButton(root, "Stop", [this] { onStopButton(); });
    buttonHelp_ = addButton(root, "Help", [this] { showHelp(); });
    buttonInfo_ = addButton(root, "Info", [this] { performSegueWithIdentifier("ShowInfo", this); });
    pluginView_ = new platform::UIView(platform::CGRect(0.0, kBarHeight, kWidth, kHeight - kBarHeight));
    root->addSubview(pluginView_);
    // Switched off so that the constraints below alone place the view, without others derived from
    // its starting frame. They are activated after addSubview because both views must be in one
    // hierarchy by then.
    pluginView_->setTranslatesAutoresizingMaskIntoConstraints(false);
    NSLayoutConstraint::activateConstraints({pluginView_->topAnchor().constraintEqualToAnchor(root->topAnchor(), kBarHeight),
                                             pluginView_->leadingAnchor().constraintEqualToAnchor(root->leadingAnchor()),
                                             pluginView_->bottomAnchor().constraintEqualToAnchor(root->bottomAnchor()),
                                             pluginView_->trailingAnchor().constraintEqualToAnchor(root->trailingAnchor())});
    // Must come before layoutBar, which reads the width through view().
    setView(root);
    layoutBar();
}

// Below the least size (no window manager keeps to the hint) the buttons share
// the width rather than lie over each other.
void ViewController::layoutBar() {
    // A layout pass may come before loadView has made the view and its buttons; there is nothing
    // to place then.
    if (!isViewLoaded() || !buttonUnit_) return;
    const double width = view()->bounds().width();
    // At a width of 800 the share is (800 - 40) / 4 = 190, cut to 110. At 300 it is 65: Unit
    // starts at 8, Play at 81, Help at 154 and Info at 227, each 8 after the end of the one
    // before. Below 40 the share would be negative and becomes 0.
    const double button = std::clamp((width - 5.0 * kMargin) / 4.0, 0.0, kButtonWidth);
    const auto place = [button](platform::UIButton* control, double x) {
        control->setFrame(platform::CGRect(x, kMargin, button, kButtonHeight));
    };
    place(buttonUnit_, kMargin);
    place(playButton_, 2.0 * kMargin + button);
    // The same place as Play: onPlayerStateChanged shows one of the two and hides the other.
    place(stopButton_, 2.0 * kMargin + button);
    place(buttonHelp_, width - 2.0 * (kMargin + button));
    place(buttonInfo_, width - kMargin - button);
}

void ViewController::viewDidLayoutSubviews() {
    UIViewController::viewDidLayoutSubviews();
    layoutBar();
}

// The window holding the screen may not shrink below the screen's least size.
// Only the window: a view kept at that size would reach past a smaller window.
void ViewController::viewDidAppear(bool animated) {
    UIViewController::viewDidAppear(animated);
    // Done here and not in viewDidLoad, because the view needs to be in its window before that
    // window can be asked for.
    if (QWidget* window = view()->window(); window != view())
        window->setMinimumSize(static_cast<int>(kMinimumWidth), static_cast<int>(kMinimumHeight));
}

void ViewController::viewDidLoad() {
    UIViewController::viewDidLoad();
    Console::writeLine("Info: Main view controller loaded.");
    playButton_->setHidden(false);
    stopButton_->setHidden(true);
    // shared_from_this needs an owning shared_ptr, so this could not be done in the constructor.
    // The one object serves as delegate of both the manager and its player.
    auto self = std::static_pointer_cast<ViewController>(shared_from_this());
    audioUnitManager_ = AUExtensionManager::create(self);
    audioUnitManager_->auEngine()->setDelegate(self);
    // Hidden until onButtonUnit shows it; embedding an editor later does not change that.
    pluginView_->setHidden(true);
    getDirectories();
    // One help screen for the screen's life: its pages' view starts the browser
    // engine once, and every later press shows it again at once.
    auto help = std::make_shared<HelpViewController>();
    // Both segues hand out the same object, kept alive by the lambdas. Only the identifier passed
    // on in prepareForSegue tells the two uses apart.
    for (const char* segue : {"ShowHelp", "ShowInfo"})
        registerSegue(segue, [help] { return help; });
}

// Runs before the destination appears, so HelpViewController finds the new identifier when its
// viewWillAppear picks the page. An unknown identifier is printed and otherwise ignored.
void ViewController::prepareForSegue(const platform::UIStoryboardSegue& segue, void*) {
    if (segue.identifier.empty())
        return;
    Console::writeLine(segue.identifier);
    if (segue.identifier != "ShowInfo" && segue.identifier != "ShowHelp")
        return;
    if (auto help = std::dynamic_pointer_cast<HelpViewController>(segue.destination))
        help->prepareInfo(segue.identifier);
}

// Stores the first documents folder and the resources folder. Without a documents folder it
// returns early, and the resources path is then not set either.
void ViewController::getDirectories() {
    const auto documents = platform::FileManager::defaultManager().urls(platform::SearchPathDirectory::documents);
    if (documents.empty()) {
        Console::writeLine("ViewController: Documents directory is nil.");
        return;
    }
    documentsPath_ = documents.front().string();
    Console::writeLine("ViewController: The app's documents path is: " + Console::quoted(documentsPath_, '\''));
    if (const auto resources = platform::Bundle::mainBundle().resourceURL()) {
        resourcesPath_ = resources->string();
        Console::writeLine("ViewController: The app's resources path is: " + Console::quoted(resourcesPath_, '\''));
    } else {
        Console::writeLine("ViewController: Resources folder is nil.");
    }
}

// A null unit, or one without an AUAudioUnit, is printed and dropped, so the screen goes on
// without an editor.
void ViewController::onFoundComponent(const std::shared_ptr<AVAudioUnit>& unit) {
    Console::writeLine("ViewController: Loading the audio unit's interface...");
    if (!unit) {
        Console::writeLine("ERROR: The audio unit is not initialized to load the user interface.");
        return;
    }
    const auto auAudioUnit = unit->auAudioUnit();
    if (!auAudioUnit) {
        Console::writeLine("ERROR: The audio unit is not initialized to load the user interface.");
        return;
    }
    // The answer may come after the screen has gone. A weak reference lets the screen go in the
    // meantime, and the late answer then prints a line and stops instead of touching a dead
    // object.
    std::weak_ptr<UIViewController> weakSelf = weak_from_this();
    auAudioUnit->requestViewController([weakSelf](std::shared_ptr<platform::AUViewController> editor) {
        auto self = std::static_pointer_cast<ViewController>(weakSelf.lock());
        if (!self) {
            Console::writeLine("ERROR: Self is nil !?");
            return;
        }
        platform::UIView* editorView = editor ? editor->view() : nullptr;
        if (!editorView) {
            Console::writeLine("ERROR: Something is wrong with the view controller and view of the audio unit.");
            return;
        }
        self->embed(editor, *editorView);
        editorView->setNeedsDisplay();
    });
}

// Takes the editor from the manager instead of asking the unit for it. An editor without a view is
// passed over without a printed line.
void ViewController::embedPlugInView() {
    const auto editor = audioUnitManager_ ? audioUnitManager_->viewController() : nullptr;
    if (!editor) {
        Console::writeLine("ERROR: Could not load audio unit's view controller.");
        return;
    }
    if (platform::UIView* editorView = editor->view())
        embed(editor, *editorView);
}

// The editor fills the plug-in view and follows it; the plug-in view itself
// stays as the user left it (hidden until the unit button shows it).
void ViewController::embed(const std::shared_ptr<platform::UIViewController>& editor, platform::UIView& editorView) {
    addChildViewController(editor);
    // The frame gives the editor its size at once, and the pins keep it in step later. Pinning has
    // to follow addSubview, as the edges it refers to are the superview's.
    editorView.setFrame(pluginView_->bounds());
    pluginView_->addSubview(&editorView);
    pinToSuperviewEdges(editorView);
    // Holds the editor for as long as it is embedded, and tells audioUnitView and resetPluginView
    // that there is one.
    audioUnitViewController_ = editor;
}

platform::UIView* ViewController::audioUnitView() const {
    return audioUnitViewController_ ? audioUnitViewController_->view() : nullptr;
}

// The bar's height is taken off first, so the fit uses only the area below the buttons: 800 by 600
// leaves 800 by 552.
void ViewController::centerPluginView() {
    const platform::CGRect bounds = view()->bounds();
    resetPluginView(bounds.width(), bounds.height() - kBarHeight);
}

void ViewController::resetPluginView(double w, double h) {
    if (!audioUnitViewController_) {
        Console::writeLine("WARNING: Cannot reset the pluginview (yet).");
        return;
    }
    const platform::CGRect fitted = fittedPluginFrame(w, h);
    // The fitted frame is relative to the area below the bar, so the bar's height is added to y.
    // For 800 by 552 the fit is 736 by 552 at (32, 0), and the view goes to (32, 48). The editor's
    // own frame starts at (0, 0), as it is relative to the plug-in view.
    pluginView_->setFrame(platform::CGRect(fitted.minX(), kBarHeight + fitted.minY(), fitted.width(), fitted.height()));
    if (platform::UIView* editorView = audioUnitView())
        editorView->setFrame(platform::CGRect(0.0, 0.0, fitted.width(), fitted.height()));
    pluginView_->setNeedsDisplay();
}

// Exactly one of Play and Stop is visible after each call, so repeating a call with the same state
// changes nothing.
void ViewController::onPlayerStateChanged(bool playing) {
    playButton_->setHidden(playing);
    stopButton_->setHidden(!playing);
}

void ViewController::onPlaybackFailed(const std::string& reason) { alertMessage("Cannot play the loop", reason); }

void ViewController::onButtonUnit() { pluginView_->setHidden(!pluginView_->isHidden()); }

// The buttons follow at once, so Stop answers while a loop still decodes; the
// player's notifications set them again when playback starts or ends.
void ViewController::onPlayButton() { onPlayerStateChanged(audioUnitManager_->togglePlayback()); }

void ViewController::onStopButton() { onPlayerStateChanged(audioUnitManager_->togglePlayback()); }

void ViewController::showHelp() {
    platform::UIApplication::shared().open(HelpViewController::helpRootURL());
    performSegueWithIdentifier("ShowHelp", this);
}

// The width is the smaller of w and what the height allows at 4:3, and the height follows from it.
// For (400, 600) that is min(400, 800) = 400 by 300, with 150 left above and below. Negative sizes
// count as 0 and give an empty frame.
platform::CGRect ViewController::fittedPluginFrame(double w, double h) {
    w = std::max(w, 0.0);
    h = std::max(h, 0.0);
    const double width = std::min(w, h * 4.0 / 3.0);
    const double height = width * 3.0 / 4.0;
    return platform::CGRect((w - width) / 2.0, (h - height) / 2.0, width, height);
}

void ViewController::openFilePicker() {
    auto picker = platform::UIDocumentPickerViewController::forOpeningContentTypes({platform::UTType::folder}, false);
    picker->delegate = this;
    picker->allowsMultipleSelection = false;
    present(picker, true, [] {});
}

void ViewController::documentPickerDidPickDocumentAtURL(platform::UIDocumentPickerViewController&,
                                                        const std::filesystem::path& url) {
    Console::writeLine("documentPicker (didPickDocumentAt): " + Console::quoted(url.string(), '\''));
}

void ViewController::documentPickerDidPickDocumentsAtURLs(platform::UIDocumentPickerViewController&,
                                                          const std::vector<std::filesystem::path>& urls) {
    std::string list = "[";
    // The separator goes before each entry but the first, so an empty pick prints "[]". front() is
    // read further down only when there is an entry.
    for (std::size_t i = 0; i < urls.size(); ++i)
        list += (i ? ", " : "") + Console::quoted(urls[i].string(), '\'');
    Console::writeLine("documentPicker: " + list + "]");
    if (!urls.empty())
        Console::writeLine("documentPicker (didPickDocumentsAt): " + Console::quoted(urls.front().string(), '\''));
}

void ViewController::documentPickerWasCancelled(platform::UIDocumentPickerViewController&) {
    Console::writeLine("The document picker was canceled.");
}

// Climbs to the topmost presented controller first, because one that already presents another
// cannot present the alert itself.
void ViewController::alertMessage(const std::string& title, const std::string& message) {
    Console::writeLine(title + ": " + message);
    UIViewController* top = this;
    while (top->presentedViewController())
        top = top->presentedViewController().get();
    // The help pages make way while the alert shows over them.
    std::weak_ptr<HelpViewController> help;
    if (auto* pages = dynamic_cast<HelpViewController*>(top)) {
        help = std::static_pointer_cast<HelpViewController>(pages->shared_from_this());
        pages->setPagesHidden(true);
    }
    // Both buttons must go through this, or the pages would stay hidden after the alert closes.
    // The help screen is held weakly, so the alert does not keep it alive; if it is gone, or was
    // not on top, only the line is printed.
    const auto answered = [help](const char* line) {
        Console::writeLine(line);
        if (auto pages = help.lock())
            pages->setPagesHidden(false);
    };
    auto alert = platform::UIAlertController::alertControllerWithTitle(title, message, platform::UIAlertControllerStyle::alert);
    alert->addAction(platform::UIAlertAction::actionWithTitle(
        "OK", platform::UIAlertActionStyle::defaultStyle,
        [answered](const platform::UIAlertAction&) { answered("Alert was confirmed."); }));
    alert->addAction(platform::UIAlertAction::actionWithTitle(
        "Cancel", platform::UIAlertActionStyle::cancel,
        [answered](const platform::UIAlertAction&) { answered("Alert was canceled."); }));
    top->present(alert, true);
}
