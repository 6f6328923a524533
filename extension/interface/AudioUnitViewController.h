#pragma once

#include "extension/interface/KOVQZChorusViewBase.h"
#include "extension/interface/KOVQZChorusViewDelegate.h"

#include "platform/audio/AUParameterTree.h"
#include "platform/foundation/Geometry.h"
#include "platform/ui/AUViewController.h"
#include "platform/ui/UIDocumentPickerViewController.h"
#include "platform/ui/UIGestureRecognizer.h"
#include "shared/Presets/FileViewControllerPresetsDelegate.h"

#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class KOV_QZ_Flanger_Extension_AudioUnit;
class KOVQZChorusView;
class PluginFrameEx;

namespace platform {
class Timer;
class UIButton;
class UILabel;
class UISlider;
class UIView;
} // namespace platform

// The plug-in's principal class: it makes the audio unit and is the editor's
// view controller. It creates no toolkit object until its view is asked for, so
// a unit can be made on any thread and without an application object.
//
// Unit and panel are linked once per unit, on the main queue, as soon as both
// the unit and the view exist, whichever came first: the panel is filled from
// the unit's tree and a parameter observer writes every later change back.
class AudioUnitViewController final : public platform::AUViewController,
                                      public platform::AUAudioUnitFactory,
                                      public KOVQZChorusViewDelegate,
                                      public FileViewControllerPresetsDelegate,
                                      public platform::UIDocumentPickerDelegate,
                                      public AudioUnitProvider {
public:
    static std::shared_ptr<AudioUnitViewController> create();
    ~AudioUnitViewController() override;

    // --- Factory -----------------------------------------------------------------
    // The unit, or nullptr with the unit's initialiser error passed through.
    std::shared_ptr<KOV_QZ_Flanger_Extension_AudioUnit> createAudioUnit(const AudioComponentDescription& description,
                                                                       NSError* outError = nullptr);
    std::shared_ptr<AUAudioUnit> createAudioUnitWithComponentDescription(const AudioComponentDescription& description,
                                                                          NSError* outError) override;

    std::shared_ptr<KOV_QZ_Flanger_Extension_AudioUnit> audioUnit() const override { return audioUnit_; }
    // Runs the connection step.
    void setAudioUnit(std::shared_ptr<KOV_QZ_Flanger_Extension_AudioUnit> unit);

    // --- View --------------------------------------------------------------------
    void loadView() override;
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    void prepareForSegue(const platform::UIStoryboardSegue& segue, void* sender) override;
    static bool isViewVisible(const platform::UIView* view);

    // --- Parameter link ----------------------------------------------------------
    void connectParameters();
    void updateView();
    void onKOVQZChorusViewParameter(std::int64_t address, float value) override;
    void onKOVQZChorusViewOption(std::int64_t address, float value) override;
    void setParameter(std::int64_t address, float value);
    float getParameter(std::int64_t address);

    // --- Controls ------------------------------------------------------------------
    void onContrastButton(platform::UIButton& sender);
    void onBrightnessSlider(platform::UISlider& sender);
    void onFreezeButton(platform::UIButton& sender);

    // --- Presets -------------------------------------------------------------------
    void onPresetFileSelect(std::int64_t index, const std::string& path) override;
    void onPresetFileSave() override;
    void onPresetFileImport() override {}
    void onPresetFileExport(const std::string&) override {}
    std::string testForPresetName(const std::string& name) const;
    // Asks for a preset's name; a name that cannot be one brings the dialog back,
    // holding the name as typed and saying which rule it broke (`refusal`).
    void alertFileName(const std::string& kind, const std::string& defaultName, const std::string& refusal = {});
    void alert(const std::string& caption, const std::string& message, std::function<void()> completion);

    // --- Spare dialogs and document picker -----------------------------------------
    // Asks again while the typed name is taken in the documents folder.
    void alertFileName2(const std::string& kind, const std::string& defaultName);
    void alertQuestion(const std::string& caption, const std::string& question, std::function<void()> completion);
    void openFilePicker();
    void documentPickerDidPickDocumentAtURL(platform::UIDocumentPickerViewController& picker,
                                            const std::filesystem::path& url);
    void documentPickerDidPickDocumentsAtURLs(platform::UIDocumentPickerViewController& picker,
                                              const std::vector<std::filesystem::path>& urls) override;
    void documentPickerWasCancelled(platform::UIDocumentPickerViewController& picker) override;
    std::string reasonForQuestion;
    std::string reasonForImport;

    // --- State ---------------------------------------------------------------------
    bool touchesLocked = false;
    bool isSizeable = true;
    bool lockAutoLayout = false;
    platform::CGRect controlFrame;
    double ratio = 400.0 / 1024.0;
    bool fitToHeight = false;

    std::shared_ptr<AUParameterTree> parameterTree;
    std::vector<std::shared_ptr<AUParameter>> parameters;
    AUParameterObserverToken parameterObserverToken = nullptr;
    std::shared_ptr<platform::Timer> timer;

    // Outlets: children of the view, gone with it.
    QPointer<PluginFrameEx> pluginFrame;
    QPointer<platform::UIView> pluginView;
    QPointer<KOVQZChorusView> mainView;
    QPointer<platform::UIView> currentView;
    QPointer<platform::UIView> infoView;
    QPointer<platform::UILabel> infoMessage;
    QPointer<platform::UIButton> contrastButton;
    QPointer<platform::UISlider> brightnessSlider;
    QPointer<platform::UIButton> freezeButton;

    // --- Information label -------------------------------------------------------
    // Grows and fades the text in, then shrinks and fades it out.
    void showInfo(const std::string& string);
    void hideInfo();

    // --- Placement and gestures ----------------------------------------------------
    std::shared_ptr<platform::UIPanGestureRecognizer> panGesture;
    std::shared_ptr<platform::UIPinchGestureRecognizer> pinchGesture;
    std::shared_ptr<platform::UITapGestureRecognizer> doubleTapGesture;
    std::shared_ptr<platform::UITapGestureRecognizer> tapGesture;
    std::shared_ptr<platform::UILongPressGestureRecognizer> longPressGesture;

    void onPanGesture(platform::UIPanGestureRecognizer& sender);
    void onPinchGesture(platform::UIPinchGestureRecognizer& sender);
    void onDoubleTapGesture(platform::UITapGestureRecognizer& sender);
    void onTapGesture(platform::UITapGestureRecognizer& sender);
    void onlongPressGesture(platform::UILongPressGestureRecognizer& sender);
    // The handlers' work by state; translation in the controller's view, scale since the gesture began.
    void pan(platform::UIGestureRecognizerState state, platform::CGPoint translation);
    void pinch(platform::UIGestureRecognizerState state, double scale);
    void longPress(platform::UIGestureRecognizerState state);
    // A touch that began on one of the panel's hot spots is down; pan and long press leave it alone.
    bool panelHoldsTouch() const;

    // `rect` scaled by `scale` about its centre.
    static platform::CGRect scaledAboutCentre(const platform::CGRect& rect, double scale);
    // Move or scale a view from a given frame and redraw it; the scaling leaves the
    // view alone where the result would be narrower than 256 or wider than 2048 points.
    static void doTranslationTransform(platform::UIView& view, const platform::CGRect& origin, platform::CGPoint position);
    static void doScalingTransform(platform::UIView& view, const platform::CGRect& origin, double scaling);

    // The plug-in view at the panel's aspect, centred: fitted to the width, or to
    // the height where the width would make it taller than the area (or fitToHeight).
    static platform::CGRect fittedFrame(double w, double h, double inset, double ratio, bool fitToHeight);
    // The band along the editor's top edge that holds contrast, slider and freeze.
    static constexpr double settingsStripHeight = 54.0;
    void resetpluginView(double w, double h, double inset = 0.0);

    void onTimer(platform::Timer& instance);
    void centerpluginView();
    // Keeps contrast, slider and freeze inside the editor, anchored to its top corners.
    void placeSettingsControls();

private:
    void askForFileName(const std::string& message, const std::string& shown, const std::string& proposed,
                        std::function<void(AudioUnitViewController&, const std::string&)> onName);
    AudioUnitViewController() = default;
    std::weak_ptr<AudioUnitViewController> weakSelf();
    // Steps 3 to 6 of the connection step; once per unit.
    void link();
    void setPaths();
    void removeParameterObserver();
    void stopTimer();
    void placeCurrentView(const platform::CGRect& frame);

    std::shared_ptr<KOV_QZ_Flanger_Extension_AudioUnit> audioUnit_;
    std::weak_ptr<KOV_QZ_Flanger_Extension_AudioUnit> linkedUnit_;
};
