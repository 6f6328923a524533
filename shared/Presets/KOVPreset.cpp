/*
 * Pairs a component's identity with a patch of parameter groups and moves values between the two
 * sides of a unit. Values come in from a parameter tree, a state dictionary or a file, and leave
 * as a dictionary, a file or calls on the delegate. The patch does the reading and writing, while
 * this class decides whether a preset fits a component.
 */
#include "shared/Presets/KOVPreset.h"

#include "shared/Common/PrintHelpers.h"
#include "shared/Presets/ConsoleValueText.h"
#include "platform/audio/AUParameterTree.h"

KOVPreset::KOVPreset() : patch(*this) {}

void KOVPreset::setDescription(const AudioComponentDescription& description, std::int64_t version,
                               std::string name) {
    componentDescription = description;
    // The three codes are kept twice, in the description that checkDescription compares and in the
    // patch, so both are set together.
    patch.type = description.componentType;
    patch.manufacturer = description.componentManufacturer;
    patch.subtype = description.componentSubType;
    patch.version = version;
    patch.name = std::move(name);
}

bool KOVPreset::checkDescription(const AudioComponentDescription& description, std::int64_t /*version*/) const {
    return componentDescription.componentManufacturer == description.componentManufacturer &&
           componentDescription.componentType == description.componentType &&
           componentDescription.componentSubType == description.componentSubType;
}

void KOVPreset::makeFrom(const AUParameterGroup* tree) {
    if (tree == nullptr) {
        safeprint("KOVPreset::makeFrom() : The parameter group has no children.");
        return;
    }
    for (const auto& child : tree->children()) {
        if (!child->isGroup()) {
            continue;
        }
        const auto& childGroup = static_cast<const AUParameterGroup&>(*child);
        auto group = std::make_unique<PresetGroup>();
        group->identifier = childGroup.identifier();
        // allParameters also covers nested groups, and the recursion below visits those again. A
        // group A with one parameter of its own and a subgroup B with another gives A two entries
        // and then B one. Groups already in the patch stay, so a second call adds them once more.
        for (const auto& parameter : childGroup.allParameters()) {
            PresetParam param;
            param.address = parameter->address();
            param.identifier = parameter->identifier();
            param.value = parameter->value();
            group->params.push_back(std::move(param));
        }
        patch.groups.push_back(std::move(group));
        makeFrom(&childGroup);
    }
}

bool KOVPreset::makeFrom(const platform::Value* state) {
    if (state == nullptr) {
        return false;
    }
    std::string error;
    if (!patch.fromDictionary(*state, error)) {
        // Its reasons quote what came from the state already (Console::quoted).
        safeprint("KOVPreset::makeFrom() : ERROR: The state is not a preset: " + error);
        return false;
    }
    return true;
}

platform::Value KOVPreset::getDictionary() {
    return patch.toDictionary();
}

bool KOVPreset::save(const platform::URL& url, std::string* reason) {
    return patch.saveToFile(url, reason);
}

bool KOVPreset::load(const platform::URL& url, std::string* reason) {
    return patch.loadFromFile(url, reason);
}

bool KOVPreset::apply(const AudioComponentDescription& description) {
    // The check comes before the first report, so a preset of another component changes nothing.
    if (!checkDescription(description)) {
        return false;
    }
    // Without a delegate the result is still true: it tells that the component matched, not that
    // values were delivered.
    if (delegate != nullptr) {
        for (const auto& group : patch.groups) {
            for (const PresetParam& param : group->params) {
                delegate->onFoundParameter(group->id, param.identifier, param.address, param.value);
            }
        }
    }
    return true;
}
