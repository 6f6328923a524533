#pragma once

#include "app/AudioEngine/AUEnginePlayer.h"
#include "app/AudioEngine/AUExtensionManager.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/AUViewController.h"
#include "platform/ui/UIViewController.h"

#include <memory>
#include <string>

// The main screen: the plug-in view (hidden until the unit button shows it),
// play and stop (both toggle the player), help and info.
class ViewController : public platform::UIViewController,
                       public AUExtensionManagerDelegate,
                       public AUEnginePlayerDelegate {
public:
    ViewController();
    ~ViewController() override;

    void loadView() override;
    void viewDidLoad() override;
    void prepareForSegue(const platform::UIStoryboardSegue& segue, void* sender) override;

    void onFoundComponent(const std::shared_ptr<AVAudioUnit>& unit) override;
    void onEngineInitialized() override {}
    void onPlayerStateChanged(bool playing) override;
    void onFileSelect(const std::string&) override {}
    void onLoop(std::int64_t) override {}

    void onButtonUnit();
    void embed(const std::shared_ptr<platform::AUViewController>& editor, platform::UIView& editorView);
    void onPlayButton();
    void onStopButton();
    void showHelp();

    // Fits a 4:3 area inside (w, h), centred.
    static platform::CGRect fittedPluginFrame(double w, double h);

    const std::shared_ptr<AUExtensionManager>& audioUnitManager() const { return audioUnitManager_; }
    platform::UIView* pluginView() const { return pluginView_; }
    platform::UIButton* buttonUnit() const { return buttonUnit_; }
    platform::UIButton* playButton() const { return playButton_; }
    platform::UIButton* stopButton() const { return stopButton_; }
    platform::UIButton* buttonHelp() const { return buttonHelp_; }
    platform::UIButton* buttonInfo() const { return buttonInfo_; }

private:
    std::shared_ptr<AUExtensionManager> audioUnitManager_;
    platform::UIView* pluginView_ = nullptr;
    platform::UIButton* buttonUnit_ = nullptr;
    platform::UIButton* buttonInfo_ = nullptr;
    platform::UIButton* buttonHelp_ = nullptr;
    platform::UIButton* playButton_ = nullptr;
    platform::UIButton* stopButton_ = nullptr;
};
