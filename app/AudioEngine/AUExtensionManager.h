#pragma once

#include "app/AudioEngine/AUEnginePlayer.h"
#include "platform/audio/AVAudioUnitComponentManager.h"
#include "platform/ui/AUViewController.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class AUExtensionManagerDelegate {
public:
    virtual ~AUExtensionManagerDelegate() = default;
    virtual void onFoundComponent(const std::shared_ptr<AVAudioUnit>& unit) = 0;
    virtual void onEngineInitialized() = 0;
};

// A preset of the unit, read afresh on every access.
struct Preset {
    AUAudioUnitPreset audioUnitPreset;
    NSInteger number() const { return audioUnitPreset.number; }
    std::string name() const { return audioUnitPreset.name; }
};

// Finds the effect among the registered components, instantiates it, wires it
// into the engine player and tells the delegate, on the main queue.
class AUExtensionManager : public std::enable_shared_from_this<AUExtensionManager> {
public:
    static constexpr const char* componentName = "BRML: KOV QZ Flanger Extension";
    static AudioComponentDescription effectDescription();

    // Starts the search in the background. The delegate is not owned.
    static std::shared_ptr<AUExtensionManager> create(const std::shared_ptr<AUExtensionManagerDelegate>& delegate);
    // Tests: search for another description.
    static std::shared_ptr<AUExtensionManager> create(const std::shared_ptr<AUExtensionManagerDelegate>& delegate,
                                                      const AudioComponentDescription& description);

    const std::shared_ptr<AUEnginePlayer>& auEngine() const { return auEngine_; }
    std::shared_ptr<AUAudioUnit> audioUnit() const;
    std::vector<std::shared_ptr<AVAudioUnitComponent>> availableAudioUnits() const;
    // An editor to embed, set by whoever has one; the search leaves it empty.
    std::shared_ptr<platform::AUViewController> viewController() const;
    void setViewController(std::shared_ptr<platform::AUViewController> viewController);

    std::vector<Preset> presets() const;
    std::optional<Preset> currentPreset() const;
    void setCurrentPreset(const std::optional<Preset>& preset);

    bool togglePlayback() { return auEngine_->toggle(); }
    void cleanup() { auEngine_->finalize(); }
    void connectParametersToControls() const;

    // "AUExtension (" ... ")" with the codes as text, "FAIL" when not text.
    static std::string describe(const AudioComponentDescription& description);

private:
    AUExtensionManager(const std::shared_ptr<AUExtensionManagerDelegate>& delegate,
                       const AudioComponentDescription& description);
    void loadForRelease();
    void selectFoundComponent(const std::shared_ptr<AVAudioUnitComponent>& component);
    void log(const AudioComponentDescription& description) const;
    void instantiate(const AudioComponentDescription& description);
    void onInstantiated(const std::shared_ptr<AVAudioUnit>& unit, const std::optional<NSError>& error,
                        const AudioComponentDescription& description);

    std::shared_ptr<AUEnginePlayer> auEngine_;
    std::weak_ptr<AUExtensionManagerDelegate> delegate_;
    mutable std::mutex mutex_;
    std::shared_ptr<AUAudioUnit> audioUnit_;
    std::shared_ptr<platform::AUViewController> viewController_;
    AudioComponentDescription componentDescription_;
    std::vector<std::shared_ptr<AVAudioUnitComponent>> availableAudioUnits_;
};
