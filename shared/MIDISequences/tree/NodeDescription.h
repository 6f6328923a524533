#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>

// How the node tree names its nodes in dumps: "<TrackNode: 0x5581c2a0>", and a
// back reference as "Optional(<TrackNode: 0x5581c2a0>)" or "nil" once unset or
// expired (back references never keep their parent alive).
std::string nodeDescription(const void* address, const std::type_info& type);

template <class Node>
std::string description(const Node& node) {
    if constexpr (std::is_polymorphic_v<Node>)
        return nodeDescription(dynamic_cast<const void*>(&node), typeid(node));
    else
        return nodeDescription(&node, typeid(node));
}

template <class Node>
std::string optionalDescription(const std::weak_ptr<Node>& reference) {
    const auto node = reference.lock();
    return node ? "Optional(" + description(*node) + ")" : std::string("nil");
}
