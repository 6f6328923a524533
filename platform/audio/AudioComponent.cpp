/*
 * Keeps the process's list of audio components, searches it and makes units through the factories
 * stored there. The registry's constructor enters the built-in units, and the first search loads
 * the extension libraries, which add entries of their own while they load. Instantiation starts
 * from an entry that a search or a registration returned, and does not scan by itself. One
 * non-recursive mutex guards the list and the set of loaded paths, so libraries are loaded and
 * factories run without it. The free functions at the end check their arguments, then forward to
 * the shared registry or read the entry directly.
 */
#include "platform/audio/AudioComponent.h"

#include "platform/audio/AUAudioUnit.h"
#include "platform/audio/NSError.h"
#include "platform/audio/PeakLimiterUnit.h"
#include "platform/audio/SamplerUnit.h"
#include "platform/foundation/Console.h"
#include "platform/ui/AUViewController.h"

#include <dlfcn.h>

#include <cstdlib>
#include <deque>
#include <mutex>
#include <set>

std::string AudioComponentDescription::description() const {
    return "type: " + fourCCString(componentType) + ", subtype: " + fourCCString(componentSubType) +
           ", manufacturer: " + fourCCString(componentManufacturer) + ", flags: " + std::to_string(componentFlags) +
           ", mask: " + std::to_string(componentFlagsMask);
}

std::string fourCCString(FourCharCode code) {
    std::string text(4, '?');
    for (int i = 0; i < 4; ++i) {
        const auto byte = static_cast<unsigned char>(code >> (24 - 8 * i));
        if (byte >= 0x20 && byte < 0x7F)
            text[std::size_t(i)] = char(byte);
    }
    return text;
}

bool audioComponentMatches(const AudioComponentDescription& wanted, const AudioComponentDescription& candidate) {
    if (wanted.componentType == 0 && wanted.componentSubType == 0 && wanted.componentManufacturer == 0)
        return false;
    auto field = [](OSType want, OSType have) { return want == 0 || want == have; };
    // In the flag test, XOR marks the bits that differ and the mask keeps those that matter. With
    // wanted flags 1 and candidate flags 3, mask 1 leaves 0 and matches, while mask 3 leaves 2 and
    // does not. A mask of 0 ignores the flags.
    return field(wanted.componentType, candidate.componentType) &&
           field(wanted.componentSubType, candidate.componentSubType) &&
           field(wanted.componentManufacturer, candidate.componentManufacturer) &&
           ((candidate.componentFlags ^ wanted.componentFlags) & wanted.componentFlagsMask) == 0;
}

// Entries are appended or overwritten, never erased, so an AudioComponent handed out stays valid.
// A vector would move its entries as it grows and break those pointers.
struct AudioComponentRegistry::State {
    std::mutex mutex;
    std::deque<OpaqueAudioComponent> components;  // stable addresses
    std::set<std::filesystem::path> loaded;
    std::once_flag firstScan;
};

AudioComponentRegistry& AudioComponentRegistry::shared() {
    // Never destroyed: a worker of a queue that ends after it (the global queue,
    // made first) may still be making a unit while the process exits.
    static AudioComponentRegistry& registry = *new AudioComponentRegistry;
    return registry;
}

// The built-in units get *this because shared() is still initialising its static here and must not
// be entered again.
AudioComponentRegistry::AudioComponentRegistry() : state_(std::make_unique<State>()) {
    PeakLimiterUnit::registerComponent(*this);
    SamplerUnit::registerComponent(*this);
}

AudioComponent AudioComponentRegistry::registerComponent(const AudioComponentDescription& description,
                                                         std::string name, UInt32 version,
                                                         AudioComponentFactory factory) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    for (auto& entry : state_->components) {
        // All five fields must be equal here; 0 is no wildcard. Overwriting keeps the entry's
        // address and its place in the search order, so pointers already handed out lead to the
        // new factory.
        if (entry.description == description) {
            entry.name = std::move(name);
            entry.version = version;
            entry.factory = std::move(factory);
            // Drops the provider of an earlier registration, which would not belong to the new
            // factory. The overload taking a provider sets its own afterwards.
            entry.viewControllerProvider = nullptr;
            return &entry;
        }
    }
    return &state_->components.emplace_back(
        OpaqueAudioComponent{description, std::move(name), version, std::move(factory), {}});
}

// Runs a principal class: the returned handle owns controller and unit together.
std::shared_ptr<AUAudioUnit> AudioComponentRegistry::makeThroughViewController(const AudioComponentViewControllerProvider& provider,
                                                       const AudioComponentDescription& description,
                                                       NSError* outError) {
    auto controller = provider ? provider() : nullptr;
    // A dynamic_cast of null gives null, so an empty provider, a provider that returns nothing and
    // a controller that is no unit factory all end in the same error.
    auto* factory = dynamic_cast<platform::AUAudioUnitFactory*>(controller.get());
    if (!factory) {
        if (outError)
            *outError = NSError::status(kAudioUnitErr_FailedInitialization,
                                        "The principal class makes no audio unit.");
        return nullptr;
    }
    auto unit = factory->createAudioUnitWithComponentDescription(description, outError);
    if (!unit)
        return nullptr;
    // Must come before the controller is moved into the pair below.
    unit->viewController_ = controller;
    struct Pair {
        std::shared_ptr<platform::AUViewController> controller;
        std::shared_ptr<AUAudioUnit> unit;
    };
    auto pair = std::make_shared<Pair>(Pair{std::move(controller), unit});
    // The aliasing constructor: the handle points at the unit but counts references to the pair,
    // so controller and unit are held until the last copy of the handle goes. Members are
    // destroyed in reverse order, so the pair lets go of the unit first.
    return std::shared_ptr<AUAudioUnit>(pair, unit.get());
}

AudioComponent AudioComponentRegistry::registerComponent(const AudioComponentDescription& description,
                                                         std::string name, UInt32 version,
                                                         AudioComponentViewControllerProvider provider) {
    // The factory keeps its own copy of the provider, since the original is moved into the entry
    // below.
    auto factory = [provider](const AudioComponentDescription& wanted, AudioComponentInstantiationOptions,
                              NSError* outError) { return makeThroughViewController(provider, wanted, outError); };
    auto* entry = registerComponent(description, std::move(name), version, AudioComponentFactory(std::move(factory)));
    // The call above takes and releases this mutex itself; locking before it would deadlock.
    std::lock_guard<std::mutex> lock(state_->mutex);
    entry->viewControllerProvider = std::move(provider);
    return entry;
}

AudioComponent AudioComponentRegistry::findNext(AudioComponent previous, const AudioComponentDescription& description) {
    // Runs before the lock is taken, because libraries register components while they load and
    // need the mutex. Other threads making a first search wait here until the scan ends. A
    // library's initialiser must not search the registry, as it would enter this same call_once
    // again.
    std::call_once(state_->firstScan, [this] { loadExtensions(); });
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->components.begin();
    // With entries A, B and C where A and C match, a search after A passes B and returns C, and
    // one after C returns null. A previous entry that is not in the list also gives null.
    if (previous) {
        while (it != state_->components.end() && &*it != previous)
            ++it;
        if (it != state_->components.end())
            ++it;
    }
    for (; it != state_->components.end(); ++it)
        if (audioComponentMatches(description, it->description))
            return &*it;
    return nullptr;
}

std::vector<AudioComponent> AudioComponentRegistry::componentsMatching(const AudioComponentDescription& description) {
    std::vector<AudioComponent> found;
    // The lock is released between steps. New entries go to the end, so one added meanwhile can
    // still be found and none is returned twice.
    for (AudioComponent c = findNext(nullptr, description); c; c = findNext(c, description))
        found.push_back(c);
    return found;
}

std::shared_ptr<AUAudioUnit> AudioComponentRegistry::instantiate(AudioComponent component,
                                                                 AudioComponentInstantiationOptions options,
                                                                 NSError* outError) {
    AudioComponentFactory factory;
    AudioComponentDescription description;
    {
        // Copied under the lock and called after it is released: the factory may use the registry
        // itself, and a new registration may replace the stored one meanwhile.
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (component) {
            factory = component->factory;
            description = component->description;
        }
    }
    if (!factory) {
        if (outError)
            *outError = NSError::status(invalidComponentID, "No audio component answers the description.");
        return nullptr;
    }
    // Filled in beforehand, so a factory that returns null without giving a reason still reports a
    // failure. The caller's error is written only when no unit was made.
    NSError error = NSError::status(kAudioUnitErr_FailedInitialization);
    auto unit = factory(description, options, &error);
    if (!unit) {
        if (outError)
            *outError = error;
        return nullptr;
    }
    unit->component_ = component;
    return unit;
}

std::vector<std::filesystem::path> AudioComponentRegistry::extensionFolders() {
    std::vector<std::filesystem::path> folders;
    std::error_code error;
    // On Linux this link leads to the running program's file. If it cannot be read, that folder is
    // left out and the search goes on.
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error)
        folders.push_back(executable.parent_path());
    if (const char* variable = std::getenv("KOV_EXTENSION_PATH")) {
        std::string list = variable;
        std::size_t start = 0;
        // The end of the text counts as a last separator, and empty pieces are skipped. For "a::b"
        // the pieces are "a" at 0, nothing at 2 and "b" at 3; start then becomes 5, past the size
        // of 4, and the loop ends.
        while (start <= list.size()) {
            std::size_t end = list.find(':', start);
            if (end == std::string::npos)
                end = list.size();
            if (end > start)
                folders.emplace_back(list.substr(start, end - start));
            start = end + 1;
        }
    }
    return folders;
}

std::size_t AudioComponentRegistry::loadExtensions() {
    static constexpr std::string_view kSuffix = "Extension.so";
    std::vector<std::filesystem::path> candidates;
    for (const auto& folder : extensionFolders()) {
        std::error_code error;
        // With an error code, a missing or unreadable folder gives an empty range instead of an
        // exception.
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            const std::string name = entry.path().filename().string();
            // The size is checked first because a shorter name would make the subtraction wrap and
            // compare throw. "ReverbExtension.so" has 18 characters, so its last 12 are compared
            // from position 6. The canonical path makes a library reached through two folders or a
            // symbolic link count as one.
            if (entry.is_regular_file(error) && name.size() >= kSuffix.size() &&
                name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0)
                candidates.push_back(std::filesystem::weakly_canonical(entry.path(), error));
        }
    }
    std::size_t count = 0;
    for (const auto& path : candidates) {
        {
            std::lock_guard<std::mutex> lock(state_->mutex);
            // The path is claimed before loading, so two threads cannot both load it. It stays in
            // the set when loading fails, so a later scan does not try it again.
            if (!state_->loaded.insert(path).second)
                continue;
        }
        // Loaded without the registry's lock: the library registers from its initialisers.
        if (dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            ++count;
        } else {
            // dlerror clears its message when read and may return null, so it is called once and
            // the result kept.
            const char* reason = dlerror();
            platform::Console::writeLine("AudioComponentRegistry: ERROR: Could not load the extension " +
                                         platform::Console::quoted(path.string(), '\'') + ": " +
                                         (reason ? platform::Console::quoted(reason, '\'') : "unknown error"));
        }
    }
    return count;
}

AudioComponent AudioComponentFindNext(AudioComponent inComponent, const AudioComponentDescription* inDescription) {
    if (!inDescription)
        return nullptr;
    return AudioComponentRegistry::shared().findNext(inComponent, *inDescription);
}

// Counting is a full search, so it can set off the first scan of the extension folders.
UInt32 AudioComponentCount(const AudioComponentDescription* inDescription) {
    if (!inDescription)
        return 0;
    return UInt32(AudioComponentRegistry::shared().componentsMatching(*inDescription).size());
}

// On a parameter error the output is left untouched.
OSStatus AudioComponentGetDescription(AudioComponent inComponent, AudioComponentDescription* outDescription) {
    if (!inComponent || !outDescription)
        return kAudio_ParamError;
    *outDescription = inComponent->description;
    return noErr;
}

OSStatus AudioComponentGetVersion(AudioComponent inComponent, UInt32* outVersion) {
    if (!inComponent || !outVersion)
        return kAudio_ParamError;
    *outVersion = inComponent->version;
    return noErr;
}

std::string AudioComponentCopyName(AudioComponent inComponent) { return inComponent ? inComponent->name : std::string(); }

// An empty std::function tests false, so a registration without a working factory is refused
// before it reaches the list.
AudioComponent AudioComponentRegister(const AudioComponentDescription* inDescription, const std::string& name,
                                      UInt32 version, AudioComponentFactory factory) {
    if (!inDescription || !factory)
        return nullptr;
    return AudioComponentRegistry::shared().registerComponent(*inDescription, name, version, std::move(factory));
}

AudioComponent AudioComponentRegister(const AudioComponentDescription* inDescription, const std::string& name,
                                      UInt32 version, AudioComponentViewControllerProvider provider) {
    if (!inDescription || !provider)
        return nullptr;
    return AudioComponentRegistry::shared().registerComponent(*inDescription, name, version, std::move(provider));
}
