/*
 * Runs the plug-in's editor: it builds the view tree, joins it to the audio unit and carries
 * parameter values both ways. Unit and view may arrive in either order; setAudioUnit and
 * viewDidLoad both lead to link(), which does the joining once per unit. Values from the unit pass
 * through a parameter observer and the main queue to the panel, while values from the panel go
 * straight to the unit. Layout and gestures share controlFrame, the frame a drag or pinch starts
 * from, and two flags: lockAutoLayout holds off the automatic fitting, touchesLocked holds off
 * drags. The preset part asks for names, refuses bad or taken ones and reports failures in
 * dialogs.
 */
#include "extension/interface/AudioUnitViewController.h"

#include "extension/interface/KOVQZChorusView.h"
#include "extension/interface/ParameterTreeDump.h"
#include "extension/interface/PluginFrameEx.h"
#include "extension/unit/KOV_QZ_Flanger_Extension_AudioUnit.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Timer.h"
#include "platform/ui/UIAlertController.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UILabel.h"
#include "platform/ui/UISlider.h"
#include "platform/ui/UITextField.h"
#include "platform/ui/UIWindow.h"
#include "shared/Common/Animators/Animator.h"
#include "shared/Common/PrintHelpers.h"
#include "shared/Presets/FileViewControllerPresets.h"
#include "shared/Presets/PresetName.h"

#include <algorithm>
#include <initializer_list>

using platform::Console;

namespace {

// In seconds: at 0.04 the timer calls onTimer about 25 times a second while the editor waits for
// its unit.
constexpr double timerInterval = 0.04;
constexpr std::int64_t showFrames = 320;
constexpr std::int64_t hideFrames = 120;
constexpr float infoInterval = 0.009f;

// The settings controls sit along the editor's top edge.
constexpr double controlMargin = 10.0;
constexpr double buttonSize = 44.0;
constexpr double sliderHeight = 32.0;
constexpr double sliderWidth = 200.0;
// The header's strip height has to agree with these sizes: 10 + 44 = 54. Changing the margin or
// the button size alone stops the build, where resetpluginView would otherwise keep the panel
// clear of the wrong height.
static_assert(AudioUnitViewController::settingsStripHeight == controlMargin + buttonSize);

// Takes the first folder of the list. An empty list gives a default URL, since front() on an empty
// container is undefined.
platform::URL documentsFolder() {
    auto urls = platform::FileManager::defaultManager().urls(platform::SearchPathDirectory::documents);
    return urls.empty() ? platform::URL() : urls.front();
}

// testForPresetName and the save dialog both look for this path, so a proposed name and a typed
// one are judged by the same file.
platform::URL userPresetPath(const std::string& name) {
    return KOV_QZ_Flanger_Extension_AudioUnit::presetFile(documentsFolder() / "Presets" / "User", name);
}

bool existsAt(const platform::URL& path) { return platform::FileManager::defaultManager().fileExists(path); }

} // namespace

// The object has to be owned by a shared_ptr before its methods run, because weakSelf() and link()
// call shared_from_this(), which throws on an object without such an owner.
std::shared_ptr<AudioUnitViewController> AudioUnitViewController::create() {
    return std::shared_ptr<AudioUnitViewController>(new AudioUnitViewController());
}

// The timer and the observer are registered outside this object, so they are withdrawn here and
// not left to call back for a controller that has gone. Neither step may use weakSelf(): by now
// the last owner has let go and shared_from_this() would throw.
AudioUnitViewController::~AudioUnitViewController() {
    stopTimer();
    removeParameterObserver();
}

// shared_from_this() is typed as a base class, hence the cast. Callbacks take this weak form and
// lock it when they run, so a pending one neither prolongs the controller's life nor touches it
// after its end.
std::weak_ptr<AudioUnitViewController> AudioUnitViewController::weakSelf() {
    return std::static_pointer_cast<AudioUnitViewController>(shared_from_this());
}

// --- Factory ---------------------------------------------------------------------

std::shared_ptr<KOV_QZ_Flanger_Extension_AudioUnit> AudioUnitViewController::createAudioUnit(
    const AudioComponentDescription& description, NSError* outError) {
    auto unit = KOV_QZ_Flanger_Extension_AudioUnit::create(description, 0, outError);
    // A failed creation returns before setAudioUnit, so a unit held from before stays in place
    // with its link.
    if (!unit)
        return nullptr;
    setAudioUnit(std::move(unit));
    return audioUnit_;
}

std::shared_ptr<AUAudioUnit> AudioUnitViewController::createAudioUnitWithComponentDescription(
    const AudioComponentDescription& description, NSError* outError) {
    return createAudioUnit(description, outError);
}

// The unit is stored at once on the caller's thread; the join to the view waits for the main
// queue. The queued step links whichever unit is current when it runs. With two units set in quick
// succession, the first step already links the second unit and the second step finds nothing left
// to do.
void AudioUnitViewController::setAudioUnit(std::shared_ptr<KOV_QZ_Flanger_Extension_AudioUnit> unit) {
    audioUnit_ = std::move(unit);
    Console::writeLine("AU Diagnostics: AUAudioUnit::didSet()");
    platform::DispatchQueue::main().async([weak = weakSelf()] {
        auto self = weak.lock();
        if (!self)
            return;
        // link() uses mainView unchecked, and loadView is what creates it. Giving up here loses
        // nothing, since viewDidLoad calls link() itself once there is a view.
        if (!self->isViewLoaded()) {
            Console::writeLine("AU Diagnostics: WARNING: Plugin view is not loaded.");
            return;
        }
        self->link();
    });
}

// May be called repeatedly: a second call for the same unit returns at the test below. Before the
// first link linkedUnit_ locks to null, which differs from a present unit, so the joining goes
// ahead.
void AudioUnitViewController::link() {
    // Weak, not an address: a later unit may be made where a freed one lay.
    if (!audioUnit_ || linkedUnit_.lock() == audioUnit_)
        return;
    linkedUnit_ = audioUnit_;
    Console::writeLine("AU Diagnostics: We are about to connect the audio unit to its view controller.");
    mainView->setViewController(std::static_pointer_cast<AudioUnitViewController>(shared_from_this()));
    setPaths();
    // The order matters. connectParameters fills the list that updateView walks, and it registers
    // the observer before the current values are read, so a change made between the two steps
    // still reaches the panel.
    connectParameters();
    updateView();
    // The timer started in viewDidLoad serves to report a missing unit, so it ends once a unit is
    // linked.
    stopTimer();
}

// --- View ------------------------------------------------------------------------

void AudioUnitViewController::loadView() {
    // The frames given here are starting values for the panel and the settings controls;
    // placeSettingsControls and resetpluginView work out their places from the real size of the
    // view.
    auto* root = new platform::UIView({0, 0, 1024, 600});
    root->setBackgroundColor(platform::UIColor(0.1, 0.1, 0.1, 1.0));

    // Added first, so it lies behind the panel and the controls. placeCurrentView keeps it as
    // large as the whole view.
    pluginFrame = new PluginFrameEx(root->bounds());
    root->addSubview(pluginFrame);

    // Stays hidden until viewDidLoad makes it the current view and shows it.
    pluginView = new platform::UIView({0, 0, 1024, 400});
    pluginView->setHidden(true);
    root->addSubview(pluginView);
    mainView = new KOVQZChorusView(pluginView->bounds());
    pluginView->addSubview(mainView);

    // Centred across the 1024 points of the root view: (1024 - 400) / 2 = 312.
    infoView = new platform::UIView({312, 20, 400, 40});
    infoView->setHidden(true);
    root->addSubview(infoView);
    infoMessage = new platform::UILabel(infoView->bounds());
    infoView->addSubview(infoMessage);

    // The handlers below capture this weak pointer. A strong one would close a ring from
    // controller to view to control to handler and back to the controller, and none of them would
    // ever be freed.
    auto weak = weakSelf();
    contrastButton = new platform::UIButton({controlMargin, controlMargin, buttonSize, buttonSize});
    contrastButton->setTitle("◐");
    // Half opacity is the off state of both buttons; their handlers raise it to 1.0 while the
    // slider is shown or the panel is frozen.
    contrastButton->setAlpha(0.5);
    contrastButton->addTarget(
        [weak](platform::UIControl& sender) {
            if (auto self = weak.lock())
                self->onContrastButton(static_cast<platform::UIButton&>(sender));
        },
        platform::UIControlEventTouchUpInside);
    root->addSubview(contrastButton);

    brightnessSlider = new platform::UISlider({0, 0, sliderWidth, sliderHeight});
    brightnessSlider->setMinimumValue(0.0f);
    brightnessSlider->setMaximumValue(1.0f);
    // Holds until the panel reports a value through onKOVQZChorusViewOption at address 0, or until
    // the slider is dragged.
    brightnessSlider->setValue(0.93f);
    brightnessSlider->setHidden(true);
    brightnessSlider->addTarget(
        [weak](platform::UIControl& sender) {
            if (auto self = weak.lock())
                self->onBrightnessSlider(static_cast<platform::UISlider&>(sender));
        },
        platform::UIControlEventValueChanged);
    root->addSubview(brightnessSlider);

    // Placed at the origin for now, because its x depends on the width of the view, which
    // placeSettingsControls reads at the end of this method.
    freezeButton = new platform::UIButton({0, 0, buttonSize, buttonSize});
    freezeButton->setTitle("❄");
    freezeButton->setAlpha(0.5);
    freezeButton->addTarget(
        [weak](platform::UIControl& sender) {
            if (auto self = weak.lock())
                self->onFreezeButton(static_cast<platform::UIButton&>(sender));
        },
        platform::UIControlEventTouchUpInside);
    root->addSubview(freezeButton);

    panGesture = std::make_shared<platform::UIPanGestureRecognizer>();
    panGesture->addTarget([weak](platform::UIGestureRecognizer& sender) {
        if (auto self = weak.lock())
            self->onPanGesture(static_cast<platform::UIPanGestureRecognizer&>(sender));
    });
    pinchGesture = std::make_shared<platform::UIPinchGestureRecognizer>();
    pinchGesture->addTarget([weak](platform::UIGestureRecognizer& sender) {
        if (auto self = weak.lock())
            self->onPinchGesture(static_cast<platform::UIPinchGestureRecognizer&>(sender));
    });
    // Its handler fits the panel anew. The single-tap handler merely clears the lock and copies
    // the current frame, so it does not undo that fitting if it runs as well.
    doubleTapGesture = std::make_shared<platform::UITapGestureRecognizer>();
    doubleTapGesture->numberOfTapsRequired = 2;
    doubleTapGesture->addTarget([weak](platform::UIGestureRecognizer& sender) {
        if (auto self = weak.lock())
            self->onDoubleTapGesture(static_cast<platform::UITapGestureRecognizer&>(sender));
    });
    tapGesture = std::make_shared<platform::UITapGestureRecognizer>();
    tapGesture->addTarget([weak](platform::UIGestureRecognizer& sender) {
        if (auto self = weak.lock())
            self->onTapGesture(static_cast<platform::UITapGestureRecognizer&>(sender));
    });
    longPressGesture = std::make_shared<platform::UILongPressGestureRecognizer>();
    longPressGesture->addTarget([weak](platform::UIGestureRecognizer& sender) {
        if (auto self = weak.lock())
            self->onlongPressGesture(static_cast<platform::UILongPressGestureRecognizer&>(sender));
    });
    // The element type is spelled out because the five pointers have different types; a bare
    // braced list would give the loop no common type to deduce.
    for (const auto& recognizer : std::initializer_list<std::shared_ptr<platform::UIGestureRecognizer>>{
             panGesture, pinchGesture, doubleTapGesture, tapGesture, longPressGesture})
        root->addGestureRecognizer(recognizer);

    // The factory makes the browser, and prepareForSegue then gives it this controller as its
    // delegate, which is how a chosen preset finds its way back.
    registerSegue("showPresets", []() -> std::shared_ptr<platform::UIViewController> {
        return std::make_shared<FileViewControllerPresets>();
    });
    // Has to come before the placing below, which returns without effect while no view is loaded.
    setView(root);
    placeSettingsControls();
}

void AudioUnitViewController::viewDidLoad() {
    platform::AUViewController::viewDidLoad();
    auto self = std::static_pointer_cast<AudioUnitViewController>(shared_from_this());
    mainView->delegate = std::static_pointer_cast<KOVQZChorusViewDelegate>(self);
    mainView->setViewController(self);
    // Until this is set, drags, pinches and the fitting of the panel return early, as they have no
    // view to move.
    currentView = pluginView;
    currentView->setHidden(false);
    // Started before link(), which stops it again when a unit is already here. Started after
    // link(), it would go on running beside a linked unit.
    timer = platform::Timer::scheduledTimer(timerInterval, true, [weak = weakSelf()](platform::Timer& instance) {
        if (auto controller = weak.lock())
            controller->onTimer(instance);
    });
    // Leaving here is the case of the view coming first: the step that setAudioUnit queues will
    // find the view loaded and link the two.
    if (!audioUnit_) {
        Console::writeLine("AudioUnitViewController: WARNING: The audio unit plugin is nil (yet?).");
        return;
    }
    // The unit came first: its connection step found no view.
    link();
}

void AudioUnitViewController::viewDidLayoutSubviews() {
    platform::AUViewController::viewDidLayoutSubviews();
    placeSettingsControls();
    // Moving the panel may itself lead to a layout pass. Without this test such a pass would put
    // the panel back in its fitted place in the middle of a drag or pinch. Once the gesture has
    // ended, the next layout fits the panel again.
    if (!lockAutoLayout)
        centerpluginView();
}

// Contrast at the top left, freeze at the top right, the slider beside contrast,
// narrowed to the room between the two buttons.
void AudioUnitViewController::placeSettingsControls() {
    // Layout may ask for this before loadView has made the controls.
    if (!isViewLoaded() || !contrastButton || !brightnessSlider || !freezeButton)
        return;
    const double width = view()->bounds().size.width;
    contrastButton->setFrame({controlMargin, controlMargin, buttonSize, buttonSize});
    const double freezeX = width - controlMargin - buttonSize;
    freezeButton->setFrame({freezeX, controlMargin, buttonSize, buttonSize});
    const double sliderX = controlMargin + buttonSize + controlMargin;
    // For a view 1024 wide the freeze button starts at 970 and the slider at 64, leaving 896, cut
    // to 200. For a view 300 wide they are 246 and 64, leaving 172. At 128 or less nothing is
    // left, and the lower limit keeps the width from turning negative.
    const double room = std::clamp(freezeX - controlMargin - sliderX, 0.0, sliderWidth);
    // Centres the slider on the height of the buttons: 10 + (44 - 32) / 2 puts its top at 16.
    brightnessSlider->setFrame(
        {sliderX, controlMargin + (buttonSize - sliderHeight) / 2.0, room, sliderHeight});
}

void AudioUnitViewController::centerpluginView() {
    if (!isViewLoaded())
        return;
    const auto area = view()->bounds();
    resetpluginView(area.size.width, area.size.height);
}

// Gives the centred rectangle of the panel's proportions within a w by h area, less the inset on
// each side. The ratio is height over width, so a width times the ratio is the height it needs.
platform::CGRect AudioUnitViewController::fittedFrame(double w, double h, double inset, double ratio,
                                                      bool fitToHeight) {
    const double width = w - 2.0 * inset;
    const double height = h - 2.0 * inset;
    // The height rules when the full width would need more height than there is, or when
    // fitToHeight asks for it in a wide area. With 1024 by 600, no inset and a ratio of 0.5, the
    // width needs 512, which fits, and the result is 1024 by 512 at y 44. With fitToHeight it is
    // 1200 by 600 at x -88, wider than the area.
    if ((width > height && fitToHeight) || width * ratio > height) {
        const double fitted = height / ratio;
        return {w / 2.0 - fitted / 2.0, inset, fitted, height};
    }
    const double fitted = width * ratio;
    return {inset, h / 2.0 - fitted / 2.0, width, fitted};
}

// Where the panel fitted to the whole area would reach up beside the settings
// controls, it is fitted to the room below them instead: no glyph lies on the plate.
void AudioUnitViewController::resetpluginView(double w, double h, double inset) {
    auto frame = fittedFrame(w, h, inset, ratio, fitToHeight);
    if (frame.minY() < settingsStripHeight) {
        // Continuing the example of 1024 by 600 and a ratio of 0.5: the first fit starts at y 44,
        // inside the strip of 54. The second fit has 546 points of height, puts the panel at y 17
        // in that room, and the shift below brings it to 71. A view lower than the strip counts as
        // having no height, not a negative one.
        frame = fittedFrame(w, std::max(0.0, h - settingsStripHeight), inset, ratio, fitToHeight);
        frame.origin.y += settingsStripHeight;
    }
    placeCurrentView(frame);
}

// The fitting, the drag and the pinch all set the panel's frame here, so its content and the
// backdrop follow whichever of them moved it.
void AudioUnitViewController::placeCurrentView(const platform::CGRect& frame) {
    if (!currentView)
        return;
    currentView->setFrame(frame);
    // The content fills its container, so it takes the container's bounds, whose origin is its own
    // corner, and not the frame, which is measured in the root view.
    if (mainView && currentView == pluginView)
        mainView->setFrame(currentView->bounds());
    // The backdrop covers the whole view wherever the panel has been moved to.
    if (pluginFrame && isViewLoaded())
        pluginFrame->setFrame(view()->bounds());
}

// --- Gestures ----------------------------------------------------------------------

void AudioUnitViewController::onPanGesture(platform::UIPanGestureRecognizer& sender) {
    // Measured in the root view, which stays still, and not in the panel, which moves under the
    // finger and would disturb its own measure.
    pan(sender.state(), sender.translationInView(isViewLoaded() ? view() : nullptr));
}

void AudioUnitViewController::pan(platform::UIGestureRecognizerState state, platform::CGPoint translation) {
    using State = platform::UIGestureRecognizerState;
    // A drag is left alone while the panel is frozen, while the slider has locked touches, and
    // while a finger holds a hot spot, whose drag turns that element.
    if (!isSizeable || touchesLocked || panelHoldsTouch() || !currentView)
        return;
    switch (state) {
    case State::began:
        lockAutoLayout = true;
        controlFrame = currentView->frame();
        break;
    case State::changed:
        // The translation counts from the start of the drag, so it is added to the stored frame
        // and not to the current one. From x 100, translations of 5 and then 12 give 105 and 112;
        // adding to the current frame would give 117.
        placeCurrentView({controlFrame.origin.x + translation.x, controlFrame.origin.y + translation.y,
                          controlFrame.size.width, controlFrame.size.height});
        break;
    // A cancelled drag ends like a finished one: the panel stays where it was last put.
    case State::ended:
    case State::cancelled:
        lockAutoLayout = false;
        controlFrame = currentView->frame();
        touchesLocked = false;
        break;
    default:
        break;
    }
}

void AudioUnitViewController::onPinchGesture(platform::UIPinchGestureRecognizer& sender) {
    pinch(sender.state(), sender.scale());
}

void AudioUnitViewController::pinch(platform::UIGestureRecognizerState state, double scale) {
    using State = platform::UIGestureRecognizerState;
    if (!isSizeable || !currentView)
        return;
    // A pinch is not held off by touchesLocked; it clears the lock, so that dragging works again
    // afterwards.
    touchesLocked = false;
    switch (state) {
    case State::began:
        lockAutoLayout = true;
        controlFrame = currentView->frame();
        break;
    case State::changed: {
        // Scaled from the frame at the start, as the scale covers the whole pinch. From a width of
        // 512, a scale of 1.5 gives 768, while 5 gives 2560, beyond the limit, and the panel keeps
        // its last accepted size.
        const auto scaled = scaledAboutCentre(controlFrame, scale);
        // An event outside the limits is skipped, not clamped.
        if (scaled.size.width >= 128.0 && scaled.size.width <= 2048.0)
            placeCurrentView(scaled);
        break;
    }
    case State::ended:
        lockAutoLayout = false;
        controlFrame = currentView->frame();
        break;
    // The panel keeps the size it had reached. controlFrame still holds the starting frame, which
    // the next pinch or drag overwrites as it begins.
    case State::cancelled:
        lockAutoLayout = false;
        break;
    default:
        break;
    }
}

// Moves the centre to the origin, scales there and moves back, so the centre stays put. A 200 by
// 100 rectangle at (100, 50) scaled by 2 has its centre at (200, 100) and becomes 400 by 200 at
// (0, 0).
platform::CGRect AudioUnitViewController::scaledAboutCentre(const platform::CGRect& rect, double scale) {
    using platform::CGAffineTransform;
    const double cx = rect.minX() + rect.width() / 2.0;
    const double cy = rect.minY() + rect.height() / 2.0;
    const auto centred = CGAffineTransform::makeTranslation(-cx, -cy).apply(rect);
    const auto scaled = CGAffineTransform::makeScale(scale, scale).apply(centred);
    return CGAffineTransform::makeTranslation(cx, cy).apply(scaled);
}

void AudioUnitViewController::doTranslationTransform(platform::UIView& view, const platform::CGRect& origin,
                                                     platform::CGPoint position) {
    view.setFrame({origin.origin.x + position.x, origin.origin.y + position.y, origin.size.width, origin.size.height});
    view.setNeedsDisplay();
}

void AudioUnitViewController::doScalingTransform(platform::UIView& view, const platform::CGRect& origin, double scaling) {
    const auto scaled = scaledAboutCentre(origin, scaling);
    // Written as a negated range so that a width that is not a number, which fails both
    // comparisons, is turned away too.
    if (!(scaled.size.width >= 256.0 && scaled.size.width <= 2048.0))
        return;
    view.setFrame(scaled);
    view.setNeedsDisplay();
}

// Does not ask isSizeable, so a panel that was moved and then frozen can still be brought back to
// its fitted place.
void AudioUnitViewController::onDoubleTapGesture(platform::UITapGestureRecognizer&) {
    touchesLocked = false;
    centerpluginView();
}

// Lets drags through again even if the slider is still shown.
void AudioUnitViewController::onTapGesture(platform::UITapGestureRecognizer&) {
    touchesLocked = false;
    if (currentView)
        controlFrame = currentView->frame();
}

void AudioUnitViewController::onlongPressGesture(platform::UILongPressGestureRecognizer& sender) {
    longPress(sender.state());
}

void AudioUnitViewController::longPress(platform::UIGestureRecognizerState state) {
    using State = platform::UIGestureRecognizerState;
    // A press held on a hot spot belongs to that element: the drag that follows turns it.
    if (!contrastButton || !freezeButton || !brightnessSlider || panelHoldsTouch())
        return;
    // A press shows or hides the settings controls as a group when it begins, and the release puts
    // the opacity and the touch lock in order.
    if (state == State::began) {
        contrastButton->setHidden(!contrastButton->isHidden());
        // Copies the state of the contrast button instead of toggling its own, so the two cannot
        // drift apart.
        freezeButton->setHidden(contrastButton->isHidden());
        if (contrastButton->isHidden()) {
            // The slider goes with the buttons but does not return with them: the next press shows
            // the two buttons alone, and its release finds the slider hidden and dims the contrast
            // button.
            brightnessSlider->setHidden(true);
            touchesLocked = false;
        } else {
            // Keeps the finger that is still down from dragging the panel; the release lifts the
            // lock.
            touchesLocked = true;
        }
    } else if (state == State::ended) {
        // Full opacity means the slider is shown.
        contrastButton->setAlpha(brightnessSlider->isHidden() ? 0.5 : 1.0);
        touchesLocked = false;
    }
}

bool AudioUnitViewController::panelHoldsTouch() const { return mainView && mainView->holdsHotspotTouch(); }

// Climbs from the view through its parents, testing each against its direct parent. Reaching a
// view with no UIView above it means that those below were shown and overlapped their parents. A
// null view, or one outside a window, counts as not visible.
bool AudioUnitViewController::isViewVisible(const platform::UIView* view) {
    if (!view || !dynamic_cast<const platform::UIWindow*>(view->window()))
        return false;
    for (const platform::UIView* current = view;;) {
        auto* superview = dynamic_cast<const platform::UIView*>(current->parentWidget());
        if (!superview)
            return true;
        const auto frame = current->frame();
        const auto bounds = superview->bounds();
        // The frame and the parent's bounds share one coordinate system. The comparisons are
        // strict, so views that merely touch do not overlap: a frame starting at x 100 lies
        // outside bounds that end at 100.
        const bool intersects = frame.origin.x < bounds.origin.x + bounds.size.width &&
                                frame.origin.x + frame.size.width > bounds.origin.x &&
                                frame.origin.y < bounds.origin.y + bounds.size.height &&
                                frame.origin.y + frame.size.height > bounds.origin.y;
        if (!intersects || current->isHidden())
            return false;
        current = superview;
    }
}

void AudioUnitViewController::onTimer(platform::Timer&) {
    if (!audioUnit_)
        Console::writeLine("WARNING: The Audio unit is not initialized.");
}

void AudioUnitViewController::stopTimer() {
    // Dropping the pointer alone would not stop the ticks, as a scheduled timer runs on without
    // its owner's reference. Both link() and the destructor come here; a second call finds no
    // timer and does nothing.
    if (timer)
        timer->invalidate();
    timer.reset();
}

// --- Parameter link ------------------------------------------------------------------

void AudioUnitViewController::removeParameterObserver() {
    // The token means something to the tree that issued it, so this has to run while parameterTree
    // still points to that tree.
    if (parameterTree && parameterObserverToken)
        parameterTree->removeParameterObserver(parameterObserverToken);
    parameterObserverToken = nullptr;
}

void AudioUnitViewController::connectParameters() {
    if (!audioUnit_) {
        Console::writeLine("AU Diagnostics: WARNING: The audio unit is nil.");
        return;
    }
    Console::writeLine("AU Diagnostics: Retriving parameters from the audio unit: ");
    // Has to come before the tree is replaced on the next line; afterwards the old token would be
    // offered to the new tree and the old observer would stay registered.
    removeParameterObserver();
    parameterTree = audioUnit_->parameterTree();
    if (!parameterTree) {
        Console::writeLine("AU Diagnostics: Retriving the parameter tree from the audio unit failed.");
        return;
    }
    Console::writeLine("ExtensionViewController: Extracting at the parameter tree: ");
    ParameterTreeDump::extractParameters("parameterTree", parameterTree.get(), 0, parameters);
    // Replaces whatever the dump above left in the list, so updateView walks the tree's own set of
    // parameters.
    parameters = parameterTree->allParameters();
    // The controller holds the tree and the tree holds this callback, so a strong capture here
    // would keep both alive for good.
    parameterObserverToken = parameterTree->tokenByAddingParameterObserver(
        [weak = weakSelf()](AUParameterAddress address, AUValue value) {
            auto self = weak.lock();
            if (!self) {
                Console::writeLine("AU Diagnostics: The strong self shit is nil.");
                return;
            }
            // The panel is touched on the main queue, wherever the change was reported. The weak
            // pointer is passed on and locked again, because the controller may go before the
            // queued step runs.
            platform::DispatchQueue::main().async([weak, address, value] {
                auto controller = weak.lock();
                if (controller && controller->mainView)
                    controller->mainView->setParameter(static_cast<std::int64_t>(address), value);
            });
        });
    if (!parameterObserverToken)
        Console::writeLine("ERROR: Could not initialize parameter observer.");
    else
        Console::writeLine("AU Diagnostics: Connected parameters to the plugins interface.");
}

void AudioUnitViewController::updateView() {
    if (!audioUnit_ || !mainView)
        return;
    // The observer reports later changes, so the values the unit already has are pushed to the
    // panel once here.
    for (const auto& parameter : parameters)
        mainView->setParameter(static_cast<std::int64_t>(parameter->address()), parameter->value());
}

void AudioUnitViewController::onKOVQZChorusViewParameter(std::int64_t address, float value) {
    // The range is checked before the narrowing cast, which would otherwise turn an address of
    // 4294967296 into 0 and change an unrelated parameter.
    if (audioUnit_ && address >= 0 && address <= INT32_MAX)
        audioUnit_->setParameter(static_cast<SInt32>(address), value);
}

void AudioUnitViewController::onKOVQZChorusViewOption(std::int64_t address, float value) {
    // These addresses name options of the panel and are not passed to the unit: 0 moves the
    // slider, 1000 opens the preset browser, and others have no effect.
    if (address == 0) {
        if (brightnessSlider)
            brightnessSlider->setValue(value);
    } else if (address == 1000) {
        performSegueWithIdentifier("showPresets", this);
    }
}

void AudioUnitViewController::setParameter(std::int64_t address, float value) {
    if (!parameterTree)
        return;
    // A negative address is caught before the cast to the unsigned address type, where -1 would
    // become the largest possible address.
    auto parameter = address < 0 ? nullptr : parameterTree->parameterWithAddress(AUParameterAddress(address));
    if (!parameter) {
        Console::writeLine("AudioUnitViewController: ERROR: The parameter address " + std::to_string(address) +
                           " is not available.");
        return;
    }
    parameter->setValue(value);
}

// Returns 0 both without a tree and for an unknown address, and logs the second case, so a caller
// cannot tell either from a parameter that stands at 0.
float AudioUnitViewController::getParameter(std::int64_t address) {
    if (!parameterTree)
        return 0.0f;
    auto parameter = address < 0 ? nullptr : parameterTree->parameterWithAddress(AUParameterAddress(address));
    if (!parameter) {
        Console::writeLine("AudioUnitViewController: ERROR: The parameter address " + std::to_string(address) +
                           " is not available.");
        return 0.0f;
    }
    return parameter->value();
}

// --- Controls ----------------------------------------------------------------------

void AudioUnitViewController::onContrastButton(platform::UIButton& sender) {
    brightnessSlider->setHidden(!brightnessSlider->isHidden());
    const bool shown = !brightnessSlider->isHidden();
    sender.setAlpha(shown ? 1.0 : 0.5);
    // While the slider is shown, drags do not move the panel.
    touchesLocked = shown;
}

void AudioUnitViewController::onBrightnessSlider(platform::UISlider& sender) {
    const float value = sender.value();
    touchesLocked = true;
    // The contrast is a plain field of the backdrop, so the redraw has to be asked for separately;
    // the panel takes its value through a method.
    pluginFrame->contrast = value;
    pluginFrame->setNeedsDisplay();
    mainView->setContrast(double(value));
    // The unit receives the value too, as parameter 0, by the same route as changes made on the
    // panel.
    onKOVQZChorusViewParameter(0, value);
}

// A lit button means frozen: pan() and pinch() both return early while isSizeable is false.
void AudioUnitViewController::onFreezeButton(platform::UIButton& sender) {
    isSizeable = !isSizeable;
    sender.setAlpha(isSizeable ? 0.5 : 1.0);
}

// --- Information label -------------------------------------------------------------

namespace {

// The label's alpha and scale follow the animator's value together.
Animator::ValueCallback infoAnimation(std::weak_ptr<AudioUnitViewController> weak) {
    return [weak](Animator&, float value) {
        auto self = weak.lock();
        if (!self || !self->infoView)
            return;
        self->infoView->setAlpha(double(value));
        self->infoView->setTransform(platform::CGAffineTransform::makeScale(double(value), double(value)));
    };
}

} // namespace

void AudioUnitViewController::showInfo(const std::string& string) {
    if (!infoView || !infoMessage)
        return;
    infoMessage->setText(string);
    infoView->setHidden(false);
    // Set before the animator reads the alpha as its starting value, so the label comes in from 0
    // whatever an earlier fade left behind.
    infoView->setAlpha(0.0);
    auto animator = std::make_shared<Animator>(static_cast<float>(infoView->alpha()), 1.0f, showFrames, infoInterval,
                                               EnumEasing::EASING_easeOutExpo);
    animator->onAnimation = infoAnimation(weakSelf());
    // The end of the fade-in starts the fade-out, so one call of showInfo leads through both.
    animator->onFinished = [weak = weakSelf()](Animator&, float) {
        if (auto self = weak.lock())
            self->hideInfo();
    };
    animator->start();
}

void AudioUnitViewController::hideInfo() {
    if (!infoView || !infoMessage)
        return;
    // Starts from the alpha the label has now, so a label that is partly shown fades on without a
    // jump.
    auto animator = std::make_shared<Animator>(static_cast<float>(infoView->alpha()), 0.0f, hideFrames, infoInterval,
                                               EnumEasing::EASING_easeInExpo);
    animator->onAnimation = infoAnimation(weakSelf());
    animator->onFinished = [weak = weakSelf()](Animator&, float) {
        auto self = weak.lock();
        if (!self || !self->infoView || !self->infoMessage)
            return;
        // Hidden when the fade has finished and not before, since hiding at the start would cut it
        // off.
        self->infoView->setHidden(true);
        self->infoMessage->setText("");
    };
    animator->start();
}

// --- Presets -------------------------------------------------------------------------

void AudioUnitViewController::prepareForSegue(const platform::UIStoryboardSegue& segue, void*) {
    if (segue.identifier.empty())
        return;
    Console::writeLine(segue.identifier);
    if (segue.identifier != "showPresets")
        return;
    // A destination of another type fails the cast and is left without a delegate. For the
    // browser, the delegate is the way its choices come back to this controller.
    if (auto browser = std::dynamic_pointer_cast<FileViewControllerPresets>(segue.destination))
        browser->delegate = std::static_pointer_cast<FileViewControllerPresetsDelegate>(
            std::static_pointer_cast<AudioUnitViewController>(shared_from_this()));
}

void AudioUnitViewController::setPaths() {
    if (!audioUnit_) {
        Console::writeLine("Error: could not set paths, audio unit is nil.");
        return;
    }
    // The folders come from the environment: quoted as every line quotes a path.
    Console::writeLine("Audio Unit's documents path is: " + Console::quoted(documentsFolder().string(), '\''));
    const auto resources = platform::Bundle::mainBundle().resourceURL();
    Console::writeLine("Audio Unit's resources path is: " +
                       (resources ? Console::quoted(resources->string(), '\'') : std::string()));
}

void AudioUnitViewController::onPresetFileSelect(std::int64_t, const std::string& path) {
    if (!audioUnit_)
        return;
    std::string reason;
    // A failed load is explained with the unit's own reason when it gives one. The browser may
    // still be on screen at this point; alert() then waits for it to go.
    if (!audioUnit_->loadPresetFile(platform::URL(path), &reason))
        alert("LOAD FAILED", std::string("The preset could not be loaded.") + (reason.empty() ? "" : " " + reason), nullptr);
}

void AudioUnitViewController::onPresetFileSave() {
    if (!audioUnit_)
        return;
    alertFileName("preset", testForPresetName("New Preset"));
}

// Returns the name itself if it is free, otherwise the first free numbered one: "New Preset", then
// "New Preset (1)", "New Preset (2)". A gap is used again, so with (2) taken and (1) deleted the
// answer is (1). Nothing is reserved, which is why the save dialog looks once more.
std::string AudioUnitViewController::testForPresetName(const std::string& name) const {
    if (!existsAt(userPresetPath(name)))
        return name;
    debugprint("AudioUnitViewController::testForPresetName() : WARNING: The destination for preset " +
               Console::quoted(name, '\'') + " file already exists.");
    for (std::uint64_t k = 1;; ++k) {
        auto numbered = name + " (" + std::to_string(k) + ")";
        if (!existsAt(userPresetPath(numbered)))
            return numbered;
    }
}

// A dialog asking for a file name, its field holding `shown`; OK hands the typed
// name (`proposed` when nothing was typed) to onName while the controller still exists.
void AudioUnitViewController::askForFileName(const std::string& message, const std::string& shown,
                                             const std::string& proposed,
                                             std::function<void(AudioUnitViewController&, const std::string&)> onName) {
    auto dialog = platform::UIAlertController::alertControllerWithTitle("File name", message);
    dialog->addTextFieldWithConfigurationHandler([shown](platform::UITextField& field) {
        field.setPlaceholder("file name");
        field.setText(shown);
    });
    // The dialog holds its actions, so an action holding the dialog strongly would keep both alive
    // for good.
    std::weak_ptr<platform::UIAlertController> weakDialog = dialog;
    dialog->addAction(platform::UIAlertAction::actionWithTitle(
        "OK", platform::UIAlertActionStyle::defaultStyle,
        [weak = weakSelf(), weakDialog, proposed, onName = std::move(onName)](const platform::UIAlertAction&) {
            auto self = weak.lock();
            auto asked = weakDialog.lock();
            if (!self || !asked)
                return;
            auto fields = asked->textFields();
            std::string name = fields.empty() ? std::string() : fields.front()->text();
            // An emptied field means the proposed name, not a preset without a name.
            if (name.empty())
                name = proposed;
            onName(*self, name);
        }));
    dialog->addAction(platform::UIAlertAction::actionWithTitle(
        "Cancel", platform::UIAlertActionStyle::cancel,
        [](const platform::UIAlertAction&) { Console::writeLine("Save action was canceled."); }));
    present(dialog, true);
}

// Asks for a name and saves under it. A name that breaks the rules brings the dialog back with the
// reason in its message, until the name is accepted or the user cancels.
void AudioUnitViewController::alertFileName(const std::string& kind, const std::string& defaultName,
                                            const std::string& refusal) {
    const std::string message = refusal.empty() ? "Please enter the file name for the current file: "
                                                : refusal + " Please enter another file name: ";
    // After a refusal the field shows the refused name; emptied, it still means a free one.
    const std::string proposed = refusal.empty() ? defaultName : testForPresetName("New Preset");
    askForFileName(message, defaultName, proposed,
                   [kind](AudioUnitViewController& self, const std::string& name) {
                       if (kind != "preset" || !self.audioUnit_)
                           return;
                       // The rules come first, so a path is built from a name that has passed
                       // them. Then a taken name is refused, and saving comes last.
                       if (const auto refused = preset_name::refusal(name)) {
                           Console::writeLine("Alert: FILE NAME : " + *refused);
                           self.alertFileName(kind, name, *refused);
                           return;
                       }
                       // Unlike a refused name, a taken one ends the dialogue with an alert, and
                       // the user has to start saving again.
                       if (existsAt(userPresetPath(name))) {
                           self.alert("FILE EXISTS", "The file already exists, please use another file name.", nullptr);
                           return;
                       }
                       if (!self.audioUnit_->savePreset(name))
                           self.alert("SAVE FAILED", "The preset could not be saved.", nullptr);
                   });
}

void AudioUnitViewController::alert(const std::string& caption, const std::string& message,
                                    std::function<void()> completion) {
    // Raised while the preset browser is up (a choice it reported): shown once it
    // has gone, where the platform would drop it now.
    if (auto browser = std::dynamic_pointer_cast<FileViewControllerPresets>(presentedViewController())) {
        // The lambda is mutable because it moves the completion out of its own capture when it
        // runs. If the controller has gone by then, neither the alert nor the completion follows.
        browser->whenGone([weak = weakSelf(), caption, message, completion = std::move(completion)]() mutable {
            if (auto self = weak.lock())
                self->alert(caption, message, std::move(completion));
        });
        return;
    }
    Console::writeLine("Alert: " + caption + " : " + message);
    auto dialog = platform::UIAlertController::alertControllerWithTitle(caption, message);
    dialog->addAction(platform::UIAlertAction::actionWithTitle(
        "OK", platform::UIAlertActionStyle::defaultStyle,
        [](const platform::UIAlertAction&) { Console::writeLine("Alert was accepted."); }));
    // The completion goes to the presentation and not to the OK action, so it does not depend on
    // the button being pressed.
    present(dialog, true, std::move(completion));
}

// --- Spare dialogs and document picker ------------------------------------------------

void AudioUnitViewController::alertFileName2(const std::string& kind, const std::string& defaultName) {
    askForFileName("The file already exists. Please type in another file name: ", defaultName, defaultName,
                   [kind](AudioUnitViewController& self, const std::string& name) {
                       if (!KOV_QZ_Flanger_Extension_AudioUnit::isValidPresetName(name)) {
                           self.alert("FILE NAME", "The file name is not valid, please use another file name.", nullptr);
                           return;
                       }
                       // Looks directly in the documents folder, not in the folder of user
                       // presets. A taken name brings the question back with that name in the
                       // field.
                       if (existsAt(documentsFolder() / name))
                           self.alertFileName2(kind, name);
                   });
}

void AudioUnitViewController::alertQuestion(const std::string& caption, const std::string& question,
                                            std::function<void()> completion) {
    Console::writeLine("Alert: " + caption + " : " + question);
    auto dialog = platform::UIAlertController::alertControllerWithTitle(caption, question);
    dialog->addAction(platform::UIAlertAction::actionWithTitle(
        "Yes", platform::UIAlertActionStyle::defaultStyle,
        [](const platform::UIAlertAction&) { Console::writeLine("Answer was YES."); }));
    dialog->addAction(platform::UIAlertAction::actionWithTitle(
        "No", platform::UIAlertActionStyle::cancel,
        [](const platform::UIAlertAction&) { Console::writeLine("Answer was NO."); }));
    present(dialog, true, std::move(completion));
}

void AudioUnitViewController::openFilePicker() {
    auto picker = platform::UIDocumentPickerViewController::forOpeningContentTypes({platform::UTType::data}, true);
    picker->delegate = this;
    picker->allowsMultipleSelection = true;
    present(picker, true, [] {});
}

void AudioUnitViewController::documentPickerDidPickDocumentAtURL(platform::UIDocumentPickerViewController& picker,
                                                                 const std::filesystem::path& url) {
    Console::writeLine("documentPicker: " + Console::quoted(url.string(), '\''));
    // Passed on as a list of one, so a single choice is logged by itself and then again in the
    // list form.
    documentPickerDidPickDocumentsAtURLs(picker, {url});
}

void AudioUnitViewController::documentPickerDidPickDocumentsAtURLs(platform::UIDocumentPickerViewController&,
                                                                   const std::vector<std::filesystem::path>& urls) {
    std::string list = "[";
    // The comma goes before each entry but the first, so an empty choice is logged as "[]".
    for (std::size_t i = 0; i < urls.size(); ++i)
        list += (i ? ", " : "") + Console::quoted(urls[i].string(), '\'');
    Console::writeLine("documentPicker: " + list + "]");
}

void AudioUnitViewController::documentPickerWasCancelled(platform::UIDocumentPickerViewController&) {
    Console::writeLine("The document picker was canceled.");
}
