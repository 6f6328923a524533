#pragma once

// The component registry: audio units are found by their five-field description
// and made in this process by the factory registered with them.
//
// Matching (the description searched for against a registered one): a type,
// subtype or manufacturer of 0 matches any; the flags must agree in the bits of
// the searched mask. A description whose type, subtype and manufacturer are all 0
// finds nothing.
//
// Plug-ins are shared libraries whose file names end in "Extension.so", found in
// the extension folders: the running executable's folder, then every folder in
// KOV_EXTENSION_PATH (separated by ':'). They register their components from a
// static initialiser when loaded. The folders are scanned once, at the first
// lookup, or again through AudioComponentRegistry::loadExtensions().
// The platform's own components (the peak limiter) are registered at start.

#include "platform/audio/AudioTypes.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class AUAudioUnit;
class NSError;
namespace platform {
class AUViewController;
}

// A unit's low-level handle, on which AudioUnitSetParameter works. Non-owning.
using AudioUnit = AUAudioUnit*;

struct AudioComponentDescription {
    OSType componentType = 0;
    OSType componentSubType = 0;
    OSType componentManufacturer = 0;
    UInt32 componentFlags = 0;
    UInt32 componentFlagsMask = 0;

    bool operator==(const AudioComponentDescription&) const = default;
    // "type: aufx, subtype: lmtr, manufacturer: appl, flags: 0, mask: 0"
    std::string description() const;
};

// Whether `candidate` (a registered description) answers a search for `wanted`.
bool audioComponentMatches(const AudioComponentDescription& wanted, const AudioComponentDescription& candidate);

// A four-character code as text; bytes outside printable ASCII as '?'.
std::string fourCCString(FourCharCode code);

inline constexpr OSType kAudioUnitType_Output = fourCC("auou");
inline constexpr OSType kAudioUnitType_MusicDevice = fourCC("aumu");
inline constexpr OSType kAudioUnitType_MusicEffect = fourCC("aumf");
inline constexpr OSType kAudioUnitType_Effect = fourCC("aufx");
inline constexpr OSType kAudioUnitType_Mixer = fourCC("aumx");
inline constexpr OSType kAudioUnitType_Generator = fourCC("augn");
inline constexpr OSType kAudioUnitSubType_PeakLimiter = fourCC("lmtr");
inline constexpr OSType kAudioUnitSubType_Sampler = fourCC("samp");
// The manufacturer code of the platform's own components.
inline constexpr OSType kAudioUnitManufacturer_System = fourCC("appl");

using AudioComponentInstantiationOptions = UInt32;
inline constexpr AudioComponentInstantiationOptions kAudioComponentInstantiation_LoadOutOfProcess = 1;
inline constexpr AudioComponentInstantiationOptions kAudioComponentInstantiation_LoadInProcess = 2;

// No component answers the description.
inline constexpr OSStatus invalidComponentID = -3000;

// Makes a unit of the component; nullptr with the error filled in on failure.
using AudioComponentFactory = std::function<std::shared_ptr<AUAudioUnit>(
    const AudioComponentDescription& description, AudioComponentInstantiationOptions options, NSError* outError)>;

// Makes a plug-in's principal class: its editor's view controller, which is
// also the AUAudioUnitFactory that makes the unit. Must not touch the toolkit,
// since units are made on any thread.
using AudioComponentViewControllerProvider = std::function<std::shared_ptr<platform::AUViewController>()>;

// A registered component. Entries live as long as the process.
struct OpaqueAudioComponent {
    AudioComponentDescription description;
    std::string name;  // "Manufacturer: Unit name"
    UInt32 version = 0;
    AudioComponentFactory factory;
    // Set for a component whose unit is made by its view controller; the factory
    // then runs the provider.
    AudioComponentViewControllerProvider viewControllerProvider;
};
using AudioComponent = OpaqueAudioComponent*;

class AudioComponentRegistry {
public:
    static AudioComponentRegistry& shared();

    // Adds a component; an entry with an equal description is replaced in place.
    AudioComponent registerComponent(const AudioComponentDescription& description, std::string name, UInt32 version,
                                     AudioComponentFactory factory);
    // Adds a unit class whose static create(description, options, error) makes it.
    template <class Unit>
    AudioComponent registerUnitClass(const AudioComponentDescription& description, std::string name, UInt32 version) {
        return registerComponent(description, std::move(name), version,
                                 AudioComponentFactory([](const AudioComponentDescription& d,
                                                          AudioComponentInstantiationOptions options,
                                                          NSError* outError) -> std::shared_ptr<AUAudioUnit> {
                                     return Unit::create(d, options, outError);
                                 }));
    }
    // Adds a component whose principal class is its view controller. Instantiation
    // makes the controller, asks it for the unit (its error passes through) and
    // hands out the unit with the controller in the same handle: the handle keeps
    // both alive, and the unit's requestViewController finds the controller.
    AudioComponent registerComponent(const AudioComponentDescription& description, std::string name, UInt32 version,
                                     AudioComponentViewControllerProvider provider);
    // The next match after `previous` (null: the first), in registration order.
    AudioComponent findNext(AudioComponent previous, const AudioComponentDescription& description);
    std::vector<AudioComponent> componentsMatching(const AudioComponentDescription& description);

    std::shared_ptr<AUAudioUnit> instantiate(AudioComponent component, AudioComponentInstantiationOptions options,
                                             NSError* outError);

    // Loads every plug-in in the extension folders that is not loaded yet;
    // returns how many were loaded now. A library that fails to load is
    // reported on the console and skipped.
    std::size_t loadExtensions();
    static std::vector<std::filesystem::path> extensionFolders();

private:
    AudioComponentRegistry();
    static std::shared_ptr<AUAudioUnit> makeThroughViewController(const AudioComponentViewControllerProvider& provider,
                                                                  const AudioComponentDescription& description,
                                                                  NSError* outError);
    struct State;
    std::unique_ptr<State> state_;
};

// The registry in the platform's call forms.
AudioComponent AudioComponentFindNext(AudioComponent inComponent, const AudioComponentDescription* inDescription);
UInt32 AudioComponentCount(const AudioComponentDescription* inDescription);
OSStatus AudioComponentGetDescription(AudioComponent inComponent, AudioComponentDescription* outDescription);
OSStatus AudioComponentGetVersion(AudioComponent inComponent, UInt32* outVersion);
std::string AudioComponentCopyName(AudioComponent inComponent);
AudioComponent AudioComponentRegister(const AudioComponentDescription* inDescription, const std::string& name,
                                      UInt32 version, AudioComponentFactory factory);
AudioComponent AudioComponentRegister(const AudioComponentDescription* inDescription, const std::string& name,
                                      UInt32 version, AudioComponentViewControllerProvider provider);
