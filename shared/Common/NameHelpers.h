#pragma once

#include <optional>
#include <string>
#include <vector>

// A name no other call, process or machine makes: the prefix, "-" and a
// globally unique text; without a prefix the unique text alone.
std::string uniqueName(const std::optional<std::string>& withPrefix = std::nullopt);

// 197 capital cities, spelt as the list has always spelt them.
const std::vector<std::string>& capitals();
