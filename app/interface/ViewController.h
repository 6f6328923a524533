#pragma once

#include "app/AudioEngine/AUEnginePlayer.h"
#include "app/AudioEngine/AUExtensionManager.h"
#include "platform/ui/AUViewController.h"
#include "platform/ui/UIButton.h"
#include "platform/ui/UIDocumentPickerViewController.h"
#include "platform/ui/UIViewController.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

// The main screen: the plug-in view (hidden until the unit button shows it),
// play and stop (both toggle the player), help and info.
class ViewController : public platform::UIViewController,
                       public AUExtensionManagerDelegate,
                       public AUEnginePlayerDelegate,
                       public platform::UIDocumentPickerDelegate {
public:
    ViewController();
    ~ViewController() override;

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidLayoutSubviews() override;
    void prepareForSegue(const platform::UIStoryboardSegue& segue, void* sender) override;

    void onFoundComponent(const std::shared_ptr<AVAudioUnit>& unit) override;
    void onEngineInitialized() override {}
    void onPlayerStateChanged(bool playing) override;
    void onFileSelect(const std::string&) override {}
    void onLoop(std::int64_t) override {}
    // Says in the window why the loop cannot play.
    void onPlaybackFailed(const std::string& reason) override;

    void onButtonUnit();
    void onPlayButton();
    void onStopButton();
    void showHelp();

    // Embeds the editor the manager holds; prints and returns without one.
    void embedPlugInView();
    // Fits the plug-in view to the area below the buttons.
    void centerPluginView();
    // Gives the plug-in view the 4:3 frame that fits (w, h) below the buttons.
    void resetPluginView(double w, double h);
    // Fits a 4:3 area inside (w, h), centred.
    static platform::CGRect fittedPluginFrame(double w, double h);

    void getDirectories();

    // Lets the user pick a folder; the callbacks print what was picked.
    void openFilePicker();
    void documentPickerDidPickDocumentAtURL(platform::UIDocumentPickerViewController& picker,
                                            const std::filesystem::path& url);
    void documentPickerDidPickDocumentsAtURLs(platform::UIDocumentPickerViewController& picker,
                                              const std::vector<std::filesystem::path>& urls) override;
    void documentPickerWasCancelled(platform::UIDocumentPickerViewController& picker) override;
    // Prints "title: message" and asks with OK and Cancel, over whatever the
    // screen presents.
    void alertMessage(const std::string& title, const std::string& message);

    const std::shared_ptr<AUExtensionManager>& audioUnitManager() const { return audioUnitManager_; }
    platform::UIView* pluginView() const { return pluginView_; }
    platform::UIButton* buttonUnit() const { return buttonUnit_; }
    platform::UIButton* playButton() const { return playButton_; }
    platform::UIButton* stopButton() const { return stopButton_; }
    platform::UIButton* buttonHelp() const { return buttonHelp_; }
    platform::UIButton* buttonInfo() const { return buttonInfo_; }
    const std::string& documentsPath() const { return documentsPath_; }
    const std::string& resourcesPath() const { return resourcesPath_; }
    // The embedded editor, once there is one.
    const std::shared_ptr<platform::UIViewController>& audioUnitViewController() const { return audioUnitViewController_; }
    platform::UIView* audioUnitView() const;

private:
    void layoutBar();
    void embed(const std::shared_ptr<platform::UIViewController>& editor, platform::UIView& editorView);

    std::shared_ptr<AUExtensionManager> audioUnitManager_;
    platform::UIView* pluginView_ = nullptr;
    platform::UIButton* buttonUnit_ = nullptr;
    platform::UIButton* buttonInfo_ = nullptr;
    platform::UIButton* buttonHelp_ = nullptr;
    platform::UIButton* playButton_ = nullptr;
    platform::UIButton* stopButton_ = nullptr;
    std::string documentsPath_;
    std::string resourcesPath_;
    std::shared_ptr<platform::UIViewController> audioUnitViewController_;
};
