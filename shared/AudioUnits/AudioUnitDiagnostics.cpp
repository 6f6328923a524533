/*
 * Turns the state of a hosting node, its audio unit and their busses into readable text, one
 * labelled row at a time, and hands each row to a print function the caller supplies.
 * nodeDiagnostics is the widest entry point: it prints a frame line, calls unitDiagnostics when
 * the node hosts a unit, adds the node's own rows and closes with the same frame. unitDiagnostics
 * in turn calls busDiagnostics for the input and output busses it finds. Nothing is kept between
 * calls. Rows are built as std::string, which allocates, so this is work for an ordinary thread
 * and not for a render thread.
 */
#include "shared/AudioUnits/AudioUnitDiagnostics.h"

#include "shared/Common/NumberText.h"

#include "platform/foundation/Console.h"

#include <cstdio>

namespace AudioUnitDiagnostics {

using ::text;

// The using-declaration above matters here: without it, the overloads in this namespace would hide
// the global ones, and a number passed to text() could convert silently to bool and print as
// "true". A raw pointer also converts to bool more readily than to the optional name below.
std::string text(bool flag) { return flag ? "true" : "false"; }

// A name is the plug-in's or its files': quoted, escaped and bounded.
std::string text(const std::optional<std::string>& name) {
    // The quotes separate the two cases: a missing name prints as none, while a unit really named
    // none prints as 'none'.
    return name ? platform::Console::quoted(*name, '\'') : std::string("none");
}

namespace {

// Joins the described items in their order, with the separator written before every item but the
// first: 1, 2, 3 becomes "[1, 2, 3]", and an empty vector becomes "[]".
template <class T, class Describe>
std::string list(const std::vector<T>& items, Describe describe) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += ", ";
        out += describe(items[i]);
    }
    return out + "]";
}

std::string integers(const std::vector<NSInteger>& values) {
    return list(values, [](NSInteger value) { return std::to_string(value); });
}

// An absent value prints "nil", which stays distinct from a present but empty list, printed as
// "[]". T is deduced from the function pointer as well as from the value, so a lambda does not fit
// here; named functions with exactly this signature, such as integerList and presetText, are
// passed instead.
template <class T>
std::string optional(const std::optional<T>& value, std::string (*describe)(const T&)) {
    return value ? describe(*value) : std::string("nil");
}

// Fixes the quote character so that list() can call this with a single argument.
std::string quoted(const std::string& name) { return platform::Console::quoted(name, '"'); }

// Prints the pointer value only and never reads what it points to. snprintf is given the buffer
// size, so a long rendering would be cut short, not written past the end.
std::string address(const void* pointer) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%p", pointer);
    return buffer;
}

std::string presetText(const AUAudioUnitPreset& preset) { return preset.description(); }

std::string presetList(const std::vector<AUAudioUnitPreset>& presets) { return list(presets, presetText); }

std::string integerList(const std::vector<NSInteger>& values) { return integers(values); }

std::string layoutText(const AVAudioChannelLayout& layout) { return layout.description(); }

// Tests only whether a block is set; the block is never called.
template <class Block>
std::string block(const Block& value) {
    return value ? "block" : "nil";
}

} // namespace

// The text carries its own newlines before and after, in addition to whatever print adds to a row.
std::string frameLine(std::string_view ownerClass) {
    return "\n" + std::string(ownerClass) + "::nodeDiagnostics(): " + std::string(45, '-') + "\n";
}

// The index argument is the position the caller found the bus at and labels every row, as in " ---
// bus 0 enabled: true". The bus's own index() gets a separate row, so a mismatch between the two
// shows up.
void busDiagnostics(const AUAudioUnitBus& bus, NSInteger index, Print print) {
    const std::string prefix = " --- bus " + std::to_string(index);
    auto row = [&](std::string_view label, const std::string& value) {
        print(prefix + std::string(label) + value);
    };
    // The format may be null. Every row below then falls back to a fixed value (nil, 0, false or
    // AVAudioOtherFormat), so a bus prints the same set of rows either way.
    const auto& format = bus.format();
    row(" type: ", description(bus.busType()));
    row(" representation latency: ", text(bus.contextPresentationLatency()));
    row(" format: ", format ? format->description() : "nil");
    row(" format channel count: ", std::to_string(format ? format->channelCount() : 0));
    row(" format common format: ", description(format ? format->commonFormat() : AVAudioOtherFormat));
    // Prints "nil" both without a format and for a format that has no channel layout; the format
    // row above tells the two apart.
    row(" format channel layout: ", format ? optional(format->channelLayout(), layoutText) : "nil");
    row(" format interleaved: ", text(format && format->isInterleaved()));
    row(" format standard: ", text(format && format->isStandard()));
    row(" format samplerate: ", text(format ? format->sampleRate() : 0.0));
    row(" format settings: ", format ? format->settings().description() : "nil");
    row(" index: ", std::to_string(bus.index()));
    row(" enabled: ", text(bus.isEnabled()));
    row(" max. channel count: ", std::to_string(bus.maximumChannelCount()));
    row(" name: ", text(bus.name()));
    row(" should allocate buffer: ", text(bus.shouldAllocateBuffer()));
}

void unitDiagnostics(AUAudioUnit& unit, Print print) {
    auto row = [&](std::string_view label, const std::string& value) { print(std::string(label) + value); };
    // A null array counts as zero busses, so the loop is skipped, and the bus type row falls back
    // to the kind word, "input" or "output".
    auto busses = [&](const std::shared_ptr<AUAudioUnitBusArray>& array, std::string_view kind) {
        const NSUInteger count = array ? array->count() : 0;
        row(std::string(" -- unit ") + std::string(kind) + " busses: ", array ? array->description() : "nil");
        row(std::string(" -- unit ") + std::string(kind) + " bus count: ", std::to_string(count));
        row(std::string(" -- unit ") + std::string(kind) + " bus type: ",
            array ? description(array->busType()) : std::string(kind));
        // A null entry is skipped but keeps its number: with three busses and the middle one null,
        // the dump shows bus 0 and bus 2 under a count of 3.
        for (NSUInteger i = 0; i < count; ++i)
            if (auto bus = array->objectAtIndexedSubscript(i))
                busDiagnostics(*bus, NSInteger(i), print);
    };

    row(" -- unit all parameter values: ", text(unit.allParameterValues()));
    row(" -- unit name: ", text(unit.audioUnitName()));
    row(" -- unit short name: ", text(unit.audioUnitShortName()));
    row(" -- unit can process inplace: ", text(unit.canProcessInPlace()));
    row(" -- unit channel capabilities: ", optional(unit.channelCapabilities(), integerList));
    row(" -- unit channel map: ", optional(unit.channelMap(), integerList));
    row(" -- unit component: ", address(unit.component()));
    row(" -- unit component description: ", unit.componentDescription().description());
    row(" -- unit component name: ", text(unit.componentName()));
    row(" -- unit component version: ", std::to_string(unit.componentVersion()));
    row(" -- unit context name: ", text(unit.contextName()));
    row(" -- unit current preset: ", optional(unit.currentPreset(), presetText));
    row(" -- unit .factory presets: ", optional(unit.factoryPresets(), presetList));
    busses(unit.inputBusses(), "input");
    row(" -- unit music device: ", text(unit.isMusicDeviceOrEffect()));
    row(" -- unit rendering offline: ", text(unit.isRenderingOffline()));
    row(" -- unit latency: ", text(unit.latency()));
    row(" -- unit manufacturer name: ", text(unit.manufacturerName()));
    row(" -- unit max. frames to render: ", std::to_string(unit.maximumFramesToRender()));
    row(" -- unit midi buffer size: ", std::to_string(unit.MIDIOutputBufferSizeHint()));
    row(" -- unit midi output event block: ", block(unit.MIDIOutputEventBlock()));
    row(" -- unit midi output names:", list(unit.MIDIOutputNames(), quoted));
    row(" -- unit musical context block: ", block(unit.musicalContextBlock()));
    busses(unit.outputBusses(), "output");
    row(" -- unit parameters for overview: ",
        list(unit.parametersForOverview(1), [](AUParameterAddress a) { return std::to_string(a); }));
    const auto tree = unit.parameterTree();
    row(" -- unit parameter tree: ", tree ? tree->description() : "nil");
    row(" -- unit provides user interface: ", text(unit.providesUserInterface()));
    row(" -- unit render quality: ", std::to_string(unit.renderQuality()));
    row(" -- unit resources allocated: ", text(unit.renderResourcesAllocated()));
    row(" -- unit should bypass effect: ", text(unit.shouldBypassEffect()));
    // The result is copied into a vector because list() accepts nothing else.
    const auto supported = unit.supportedViewConfigurations({});
    row(" -- unit supported view configurations: ",
        list(std::vector<NSUInteger>(supported.begin(), supported.end()),
             [](NSUInteger i) { return std::to_string(i); }));
    row(" -- unit suppoerts MPE: ", text(unit.supportsMPE()));
    row(" -- unit supports user presets: ", text(unit.supportsUserPresets()));
    row(" -- unit tail time: ", text(unit.tailTime()));
    row(" -- unit transport state block: ", block(unit.transportStateBlock()));
    row(" -- unit user presets: ", presetList(unit.userPresets()));
    row(" -- unit midi cable count: ", std::to_string(unit.virtualMIDICableCount()));
}

// A null node prints nothing at all, not even the frame.
void nodeDiagnostics(std::string_view ownerClass, const AVAudioNode* node, Print print) {
    if (!node)
        return;
    // A node that is not an AVAudioUnit gives null here, as does a hosting node whose unit could
    // not be made. In both cases the name prints as none, the unit as nil and the unit dump is
    // left out, while the node's own rows still appear.
    const auto* hosting = dynamic_cast<const AVAudioUnit*>(node);
    const std::shared_ptr<AUAudioUnit> unit = hosting ? hosting->auAudioUnit() : nullptr;
    const std::string frame = frameLine(ownerClass);

    print(frame);
    print(" - node name: " + text(unit ? unit->audioUnitName() : std::nullopt));
    print(" - node unit: " + (unit ? unit->description() : std::string("nil")));
    if (unit)
        unitDiagnostics(*unit, print);
    // Without a last render time, the row shows an AVAudioTime made from zero. The UInt64 cast
    // selects the constructor explicitly.
    const auto renderTime = node->lastRenderTime();
    print(" - node last render time: " + (renderTime ? *renderTime : AVAudioTime(UInt64(0))).description());
    print(" - node latency: " + text(node->latency()));
    const NSUInteger inputs = node->numberOfInputs();
    print(" - node number of inputs: " + std::to_string(inputs));
    // Busses are numbered from 0, so two inputs give rows for bus 0 and bus 1. A bus without a
    // format prints "nil", and one without a name prints none.
    for (NSUInteger i = 0; i < inputs; ++i) {
        const auto format = node->inputFormatForBus(i);
        print(" - node input bus " + std::to_string(i) + " format: " + (format ? format->description() : "nil"));
        print(" - node input bus " + std::to_string(i) + " name: " + text(node->nameForInputBus(i)));
    }
    const NSUInteger outputs = node->numberOfOutputs();
    print(" - node number of outputs: " + std::to_string(outputs));
    for (NSUInteger i = 0; i < outputs; ++i) {
        const auto format = node->outputFormatForBus(i);
        print(" - node output bus " + std::to_string(i) + " format: " + (format ? format->description() : "nil"));
        print(" - node output bus " + std::to_string(i) + " name: " + text(node->nameForOutputBus(i)));
    }
    print(" - node output presentation latency: " + text(node->outputPresentationLatency()));
    print(frame);
}

} // namespace AudioUnitDiagnostics
