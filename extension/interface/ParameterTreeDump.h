#pragma once

#include "platform/audio/AUParameterTree.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The editor's console description of a unit's parameter tree, indented by
// depth with tabs. Diagnostic only: nothing reads the text.
namespace ParameterTreeDump {

// Walks the groups of tree; collects and prints the parameters of each group
// (parameters directly in tree are skipped).
void extractParameters(const std::string& name, const AUParameterGroup* tree, std::int64_t level,
                       std::vector<std::shared_ptr<AUParameter>>& parameters);
void printParameter(const AUParameter& parameter, std::int64_t level);
void verboseFlags(AudioUnitParameterOptions flags, std::int64_t level);
std::string verboseParameterKind(AudioUnitParameterUnit kind);

} // namespace ParameterTreeDump
