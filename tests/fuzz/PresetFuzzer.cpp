// Any bytes as a preset file or a unit's full state: read as a property list,
// taken into a preset and applied to a unit's parameter tree. Whatever is read
// writes back, whatever is applied is a finite value, and what is taken writes
// back into a state that reads again.

#include "shared/Presets/KOVPreset.h"

#include "platform/audio/AUParameterTree.h"
#include "platform/foundation/Console.h"
#include "platform/foundation/PropertyList.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>

namespace {

// A unit as far as presets reach it: a parameter tree that takes each reported value.
class TreeUnit final : public KOVPresetDelegate {
public:
    TreeUnit() {
        std::vector<std::shared_ptr<AUParameterNode>> parameters;
        for (AUParameterAddress address = 0; address < 29; ++address)
            parameters.push_back(AUParameterTree::createParameter("p" + std::to_string(address), "P", address, 0, 1,
                                                                  kAudioUnitParameterUnit_Generic, std::nullopt, 0));
        tree = AUParameterTree::createTree({AUParameterTree::createGroup("group", "Group", std::move(parameters))});
    }
    void onFoundParameter(std::int64_t, const std::string&, std::uint64_t address, float value) override {
        if (!std::isfinite(value)) std::abort();
        if (address > 28) return;
        if (auto parameter = tree->parameterWithAddress(AUParameterAddress(address))) parameter->setValue(value);
    }
    std::shared_ptr<AUParameterTree> tree;
};

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    std::abort();
}

// The readers' error lines are expected here; they go nowhere.
class Silence final : public platform::ConsoleSink {
public:
    void write(Stream, std::string_view) override {}
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::Console::setSink(std::make_shared<Silence>());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto state = platform::PropertyList::parse(std::span<const std::uint8_t>(data, size));
    if (!state) return 0;
    // The readers and the writer keep one rule for depth, keys and integers: what
    // either reader takes, the binary writer writes.
    std::string stateError;
    if (!platform::PropertyList::serialize(*state, platform::PropertyList::Format::Binary, &stateError))
        fail("what was read cannot be written as a binary list: " + stateError);
    KOVPreset preset;
    if (!preset.makeFrom(&*state)) return 0;
    TreeUnit unit;
    preset.delegate = &unit;
    preset.apply(preset.componentDescription);
    for (const auto& parameter : unit.tree->allParameters())
        if (!std::isfinite(parameter->value())) std::abort();

    // XML cannot hold control characters, which a binary list may: such a preset is
    // written back as a binary list, the writer having said why not as XML.
    std::string error;
    auto written = platform::PropertyList::serialize(preset.getDictionary(), platform::PropertyList::Format::XML, &error);
    if (!written) written = platform::PropertyList::serialize(preset.getDictionary(), platform::PropertyList::Format::Binary, &error);
    if (!written) fail("what was read cannot be written: " + error);
    const auto reread = platform::PropertyList::parse(std::span<const std::uint8_t>(*written), &error);
    if (!reread) fail("what was written cannot be read: " + error);
    KOVPreset again;
    if (!again.makeFrom(&*reread)) fail("what was written is no preset");
    return 0;
}
