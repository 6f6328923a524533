/*
 * Turns one static table into the tree the host sees and keeps that tree and the kernel in step.
 * The constructor builds parameters from the table rows, groups them by address range, copies the
 * defaults into the kernel and only then attaches the callbacks. From then on a value set in the
 * tree passes through the observer to the kernel, and a value read comes back from the kernel.
 * publish() is the exception: a per-thread flag makes the observer skip the kernel write for that
 * one value.
 */
#include "extension/kernel/KOV_QZ_Flanger_Extension_Parameters.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>

using Parameters = KOV_QZ_Flanger_Extension_Parameters;

namespace {

constexpr auto kGeneric = kAudioUnitParameterUnit_Generic;
constexpr auto kIndexed = kAudioUnitParameterUnit_Indexed;
constexpr auto kBoolean = kAudioUnitParameterUnit_Boolean;

// A switch says whether it is on; controller numbers are whole numbers; the rest
// shows three decimals.
std::string valueText(const AUParameter& parameter, AUValue value) {
    if (parameter.unit() == kBoolean)
        return isSwitchedOn(value) ? "1" : "0";
    // Text longer than 31 characters is cut by snprintf rather than overrunning the array. For
    // example, 0.33 gives "0.330" as a generic value and 13 gives "13" as an indexed one.
    char text[32];
    if (parameter.unit() == kIndexed)
        std::snprintf(text, sizeof text, "%.0f", double(value));
    else
        std::snprintf(text, sizeof text, "%.3f", double(value));
    return text;
}

// Set by publish() for its own value only: the value observer takes it and leaves the
// kernel alone; a value an added observer sets meanwhile still reaches the kernel.
thread_local bool publishing = false;

} // namespace

// Rows must stand in address order starting at 0, because createParameters() uses an address as
// the index into this table. A misplaced row would still be built with its own address, but at
// another place in the tree, perhaps in the wrong group.
const std::array<Parameters::Definition, kKOVParameterCount> Parameters::kDefinitions = {{
    {kDisplayContrast, "kDisplayContrast", "Display Contrast", kGeneric, 0, 1, 0.15f},
    {kBypass, "kBypass", "Effect Bypass", kBoolean, 0, 1, 0},
    {kVolumeIn, "kVolumeIn", "Input Gain", kGeneric, 0, 2, 1},
    {kVolumeOut, "kVolumeOut", "Output Gain", kGeneric, 0, 2, 1},
    {kFinalLimiter, "kFinalLimiter", "Output Limiter", kBoolean, 0, 1, 1},
    {kFrequencySplitLP, "kFrequencySplitLP", "Frequency Split LP", kGeneric, 0, 1, 0.33f},
    {kFrequencySplitHP, "kFrequencySplitHP", "Frequency Split HP", kGeneric, 0, 1, 0.66f},
    {kChorusDepth, "kChorusDepth", "Chorus Depth", kGeneric, 0, 1, 0.33f},
    {kChorusDelay, "kChorusDelay", "Chorus Delay", kGeneric, 0, 1, 0.25f},
    {kChorusFeedback, "kChorusFeedback", "Chorus Feedback", kGeneric, 0, 1, 0.33f},
    {kChorusCross, "kChorusCross", "Chorus Xmod", kGeneric, 0, 1, 0.5f},
    {kChorusPanning, "kChorusPanning", "Chorus Panning", kGeneric, 0, 1, 0.5f},
    {kChorusLFOFrequency, "kChorusLFOFrequency", "LFO Frequency", kGeneric, 0, 1, 0.25f},
    {kChorusLFORandom, "kChorusLFORandom", "LFO Randomness", kGeneric, 0, 1, 0.33f},
    {kChorusLFOType, "kChorusLFOType", "LFO Shape", kGeneric, 0, 1, 0},
    {kChorusLFOStereo, "kChorusLFOStereo", "LFO Stereo", kGeneric, 0, 1, 0.5f},
    {kChorusDryWet, "kChorusDryWet", "Chorus Mix", kGeneric, 0, 1, 0.5f},
    {kFrequencySplitLPController, "kFrequencySplitLPController", "Frequency Split LP CCO", kIndexed, -1, 127, 13},
    {kFrequencySplitHPController, "kFrequencySplitHPController", "Frequency Split HP CCO", kIndexed, -1, 127, 14},
    {kChorusDepthController, "kChorusDepthController", "Chorus Depth CCO", kIndexed, -1, 127, 15},
    {kChorusDelayController, "kChorusDelayController", "Chorus Delay CCO", kIndexed, -1, 127, 16},
    {kChorusFeedbackController, "kChorusFeedbackController", "Chorus Feedback CCO", kIndexed, -1, 127, 17},
    {kChorusCrossController, "kChorusCrossController", "Chorus Cross CCO", kIndexed, -1, 127, 18},
    {kChorusPanningController, "kChorusPanningController", "Chorus Panning CCO", kIndexed, -1, 127, 19},
    {kChorusLFOFrequencyController, "kChorusLFOFrequencyController", "LFO Frequency CCO", kIndexed, -1, 127, 20},
    {kChorusLFORandomController, "kChorusLFORandomController", "LFO Randomness CCO", kIndexed, -1, 127, 21},
    {kChorusLFOTypeController, "kChorusLFOTypeController", "Chorus Shape CCO", kIndexed, -1, 127, 22},
    {kChorusLFOStereoController, "kChorusLFOStereoController", "Chorus Stereo CCO", kIndexed, -1, 127, 23},
    {kChorusDryWetController, "kChorusDryWetController", "Chorus Mix CCO", kIndexed, -1, 127, 24},
}};

// Both ends of a range are included, and the three ranges join without gap or overlap: 7 + 10 + 12
// = 29 rows. A row added outside them would get no parameter.
const std::array<Parameters::GroupDefinition, 3> Parameters::kGroups = {{
    {"kGlobal", "KOV QZ Flanger Global", kDisplayContrast, kFrequencySplitHP},
    {"kParameters", "KOV QZ Flanger Parameters", kChorusDepth, kChorusDryWet},
    {"kControllers", "KOV QZ Flanger Controllers", kFrequencySplitLPController, kChorusDryWetController},
}};

Parameters::KOV_QZ_Flanger_Extension_Parameters(std::shared_ptr<KOV_QZ_Flanger_ExtensionDSPKernelAdapter> kernelAdapter)
    : parameterTree(AUParameterTree::createTree({})) {
    // Replaces the empty tree from the initialiser list, so it has to run before the callbacks are
    // set; they would otherwise stay on the discarded tree.
    createParameters();

    // No provider yet, so each parameter reads its own default.
    for (const auto& parameter : parameterTree->allParameters())
        kernelAdapter->setParameter(*parameter, parameter->value());

    parameterTree->setImplementorValueObserver(
        [kernelAdapter](AUParameter& parameter, AUValue value) {
            // Reading and clearing in one step limits the skip to a single call. publish() raises
            // the flag, this call takes it and returns, and a further set made by another observer
            // finds it false and goes on to the kernel.
            if (std::exchange(publishing, false))
                return;
            kernelAdapter->setParameter(parameter, value);
        });
    parameterTree->setImplementorValueProvider(
        [kernelAdapter](AUParameter& parameter) { return kernelAdapter->valueForParameter(parameter); });
    // Without a value the text is for the current one, which by now the provider reads from the
    // kernel.
    parameterTree->setImplementorStringFromValueCallback([](AUParameter& parameter, const AUValue* value) {
        return valueText(parameter, value ? *value : parameter.value());
    });
}

bool Parameters::publish(AUParameter& parameter, AUValue value) {
    // The destructor lowers the flag even if the observer never took it or setValue() throws; left
    // raised, it would swallow the next ordinary change on this thread. Being per thread, it does
    // not hide values set on other threads meanwhile.
    struct Scope {
        Scope() { publishing = true; }
        ~Scope() { publishing = false; }
    } scope;
    return parameter.setValue(value);
}

void Parameters::createParameters() {
    for (const auto& group : kGroups) {
        std::vector<std::shared_ptr<AUParameterNode>> children;
        for (AUParameterAddress address = group.first; address <= group.last; ++address) {
            const Definition& row = kDefinitions[address];
            auto parameter = AUParameterTree::createParameter(std::string(row.identifier), std::string(row.name),
                                                              row.address, row.minimum, row.maximum, row.unit,
                                                              std::nullopt, kFlags, std::nullopt, std::nullopt);
            // No tree yet, so no callback runs: the value stays in the parameter.
            parameter->setValue(row.defaultValue);
            children.push_back(std::move(parameter));
        }
        groups.push_back(AUParameterTree::createGroup(std::string(group.identifier), std::string(group.name),
                                                      std::move(children)));
    }
    // The tree receives copies of the shared pointers; groups keeps its own.
    parameterTree = AUParameterTree::createTree({groups.begin(), groups.end()});
}
