#pragma once

// Console dumps of an audio-engine node, its audio unit and the unit's buses, as
// the classes that host or wrap a unit print them at start-up. Each row is one
// text handed to the caller's print function (which queues it for the main
// thread); the dumps only read. Absent names print as "none", flags as true or
// false, numbers in decimal, absent optional values as "nil".

#include "platform/audio/AUAudioUnit.h"
#include "platform/audio/AVAudioNode.h"

#include <string>
#include <string_view>

namespace AudioUnitDiagnostics {

using Print = void (*)(std::string_view text);

// The frame line of a node dump: "\n<owner>::nodeDiagnostics(): ---...---\n".
std::string frameLine(std::string_view ownerClass);

// The node, its unit and the unit's buses; nothing at all for an absent node.
void nodeDiagnostics(std::string_view ownerClass, const AVAudioNode* node, Print print);
// The unit and its buses; a unit's own answers to its parameters for an overview
// (count 1) and to an empty list of view configurations are printed too.
void unitDiagnostics(AUAudioUnit& unit, Print print);
// One bus, at `index` of its array.
void busDiagnostics(const AUAudioUnitBus& bus, NSInteger index, Print print);

// The textual forms the dumps use (numbers: shared/Common/NumberText.h).
std::string text(bool flag);
std::string text(const std::optional<std::string>& name);  // the name quoted, or "none"

} // namespace AudioUnitDiagnostics
