/*
 * Looks up the audio unit that matches a description, instantiates it, puts it into the player's
 * sound path and tells the delegate on the main queue. create() returns while the search runs on a
 * global queue, so audioUnit() is null until loadForRelease(), selectFoundComponent(),
 * instantiate() and onInstantiated() have followed one another. Where that chain breaks for want
 * of a component or a unit, the console says so and the delegate is not called. The unit, the view
 * controller and the component list are read and written under one mutex.
 */
#include "app/AudioEngine/AUExtensionManager.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/DispatchQueue.h"

#include <cstdio>

namespace {

using platform::Console;

// The four bytes as text, most significant first; "FAIL" when they are not text.
std::string stringValue(UInt32 code) {
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        // 0x61756678 gives the bytes 61, 75, 66 and 78, thus "aufx". A code of 0 fails at its
        // first byte.
        const auto byte = static_cast<unsigned char>((code >> shift) & 0xFF);
        if (byte < 0x20 || byte >= 0x7F)
            return "FAIL";
        text += static_cast<char>(byte);
    }
    return text;
}

} // namespace

AudioComponentDescription AUExtensionManager::effectDescription() {
    return AudioComponentDescription{kAudioUnitType_MusicEffect, fourCC("kQZf"), fourCC("BRML"), 2, 0};
}

std::shared_ptr<AUExtensionManager> AUExtensionManager::create(const std::shared_ptr<AUExtensionManagerDelegate>& delegate) {
    return create(delegate, effectDescription());
}

std::shared_ptr<AUExtensionManager> AUExtensionManager::create(const std::shared_ptr<AUExtensionManagerDelegate>& delegate,
                                                               const AudioComponentDescription& description) {
    std::shared_ptr<AUExtensionManager> manager(new AUExtensionManager(delegate, description));
    // Called after construction, because the search takes weak_from_this(), which is empty until a
    // shared_ptr owns the manager.
    manager->loadForRelease();
    return manager;
}

AUExtensionManager::AUExtensionManager(const std::shared_ptr<AUExtensionManagerDelegate>& delegate,
                                       const AudioComponentDescription& description)
    : auEngine_(AUEnginePlayer::create()), delegate_(delegate), componentDescription_(description) {}

std::shared_ptr<AUAudioUnit> AUExtensionManager::audioUnit() const {
    std::lock_guard lock(mutex_);
    // The caller gets a shared_ptr of its own, so the unit stays alive for it after the lock is
    // released.
    return audioUnit_;
}

std::shared_ptr<platform::AUViewController> AUExtensionManager::viewController() const {
    std::lock_guard lock(mutex_);
    return viewController_;
}

void AUExtensionManager::setViewController(std::shared_ptr<platform::AUViewController> viewController) {
    std::lock_guard lock(mutex_);
    viewController_ = std::move(viewController);
}

std::vector<std::shared_ptr<AVAudioUnitComponent>> AUExtensionManager::availableAudioUnits() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, which the caller can walk without the lock while a search replaces the list.
    return availableAudioUnits_;
}

void AUExtensionManager::loadForRelease() {
    Console::writeLine("NOTE: WE ARE IN AUDIO UNIT RELEASE MODE. ENSURE THE STORYBOARD CONNECTIONS ARE VALID!");
    platform::DispatchQueue::global().async([weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self)
            return;
        // The search runs before the lock is taken, so readers do not wait for it.
        auto found = AVAudioUnitComponentManager::sharedAudioUnitComponentManager().componentsMatchingDescription(
            self->componentDescription_);
        {
            std::lock_guard lock(self->mutex_);
            self->availableAudioUnits_ = found;
        }
        if (found.empty()) {
            Console::writeLine("ERROR: There were no audio units found.");
            return;
        }
        // The first match is used; the others remain listed in availableAudioUnits().
        self->selectFoundComponent(found.front());
    });
}

void AUExtensionManager::selectFoundComponent(const std::shared_ptr<AVAudioUnitComponent>& component) {
    if (!component) {
        Console::writeLine("ERROR: Component is nil.");
        return;
    }
    Console::writeLine("AUExtensionManager: Loaded component has following properties.");
    log(component->audioComponentDescription());
    // Goes on with the component's own description, not the one searched with.
    instantiate(component->audioComponentDescription());
}

std::string AUExtensionManager::describe(const AudioComponentDescription& description) {
    char flags[16];
    // Pads to ten characters with the prefix, so flags of 2 read 0x00000002; the buffer has room
    // for that and the final zero.
    std::snprintf(flags, sizeof flags, "%#010x", static_cast<unsigned>(description.componentFlags));
    return "AUExtension (\ntype: " + stringValue(description.componentType) +
           "\nsubtype: " + stringValue(description.componentSubType) +
           "\nmanufacturer: " + stringValue(description.componentManufacturer) + "\nflags: " + flags + "\n)";
}

void AUExtensionManager::log(const AudioComponentDescription& description) const {
    Console::writeLine("\nProcess Name: " + platform::Bundle::processName() +
                       " PID: " + std::to_string(platform::Bundle::processIdentifier()) + "\n");
    Console::writeLine(describe(description));
}

void AUExtensionManager::instantiate(const AudioComponentDescription& description) {
    // The callback holds the manager weakly, so a unit that arrives after the manager is gone is
    // dropped. The description is copied, since the reference may not last until then.
    AVAudioUnit::instantiate(description, 0,
                             [weak = weak_from_this(), description](std::shared_ptr<AVAudioUnit> unit,
                                                                     std::optional<NSError> error) {
                                 if (auto self = weak.lock())
                                     self->onInstantiated(unit, error, description);
                             });
}

void AUExtensionManager::onInstantiated(const std::shared_ptr<AVAudioUnit>& unit, const std::optional<NSError>& error,
                                        const AudioComponentDescription& description) {
    // The missing unit decides the failure; the error just adds detail when there is one.
    if (!unit) {
        Console::writeLine(description.description());
        if (error)
            Console::writeLine("Error: " + error->description());
        Console::writeLine("Error: Could not instantiate audio unit.");
        return;
    }
    Console::writeLine("AUExtensionManager: Audio unit was found, making connections now ...");
    unit->auAudioUnit()->setContextName("running in distribution host");
    {
        // Stored before connect(), so that the completion and the delegate find the unit. The lock
        // ends with this block because the completion calls audioUnit(), which takes it again.
        std::lock_guard lock(mutex_);
        audioUnit_ = unit->auAudioUnit();
    }
    // A plain `this` is enough: connect() runs the completion before it returns, and the caller
    // holds the manager until then.
    auEngine_->connect(unit, [this, unit] {
        Console::writeLine("AUExtensionManager: Performed audio unit connection.");
        connectParametersToControls();
        // This block runs later, so it keeps the unit alive itself and holds the delegate weakly.
        // The delegate hears of the component before it hears that the engine is ready.
        platform::DispatchQueue::main().async([weak = delegate_, unit] {
            if (auto delegate = weak.lock()) {
                delegate->onFoundComponent(unit);
                delegate->onEngineInitialized();
            }
        });
    });
}

void AUExtensionManager::connectParametersToControls() const {
    if (!audioUnit())
        Console::writeLine("WARNING: Audio unit is nil (yet?).");
}

std::vector<Preset> AUExtensionManager::presets() const {
    std::vector<Preset> result;
    // Without a unit, or with one that has no factory presets, the list is empty.
    if (auto unit = audioUnit())
        if (auto factory = unit->factoryPresets())
            for (const auto& preset : *factory)
                result.push_back(Preset{preset});
    return result;
}

// An empty result means either no unit yet or a unit with no current preset.
std::optional<Preset> AUExtensionManager::currentPreset() const {
    auto unit = audioUnit();
    if (!unit)
        return std::nullopt;
    auto preset = unit->currentPreset();
    return preset ? std::optional<Preset>(Preset{*preset}) : std::nullopt;
}

void AUExtensionManager::setCurrentPreset(const std::optional<Preset>& preset) {
    // An empty preset is handed on to the unit as such. Before there is a unit the call does
    // nothing, and the choice is not kept for later.
    if (auto unit = audioUnit())
        unit->setCurrentPreset(preset ? std::optional<AUAudioUnitPreset>(preset->audioUnitPreset) : std::nullopt);
}
