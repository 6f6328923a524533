/*
 * Implements a tree of parameters in which callbacks and observers set on a node also serve the
 * nodes below it. Reads and writes start at a parameter and climb the parent links: nearest()
 * stops at the first callback it finds, while notifyObservers() gathers observers all the way to
 * the root. Each node's mutex guards its callbacks and observer list, and is released before any
 * of them is called, so they may call back into the tree. Parent links are raw pointers that
 * groups set when built and clear when destroyed. The root adds an address index, filled once at
 * construction.
 */
#include "platform/audio/AUParameterTree.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Starts at 1 so that the first token is not null; setValue passes a null originator to mean that
// no observer is skipped.
std::atomic<std::uintptr_t> nextObserverToken{1};

std::string formatValue(AUValue value) {
    // The longest finite float needs 44 bytes here: a sign, 39 digits, the point, two decimals and
    // the terminator.
    char text[48];
    std::snprintf(text, sizeof text, "%.2f", double(value));
    return text;
}

} // namespace

// --- AUParameterNode ----------------------------------------------------------

AUParameterNode::AUParameterNode(std::string identifier, std::string displayName)
    : identifier_(std::move(identifier)), displayName_(std::move(displayName)) {}

AUParameterNode::~AUParameterNode() = default;

std::string AUParameterNode::keyPath() const {
    std::string path = identifier_;
    // Stops at the node that has no parent, so the root's identifier is left out. For a parameter
    // "cutoff" in group "filter" under the root, the path grows from "cutoff" to "filter.cutoff"
    // and the loop ends. Called on the root itself, it returns the root's own identifier.
    for (const AUParameterNode* node = parent_; node && node->parent_; node = node->parent_)
        path = node->identifier_ + "." + path;
    return path;
}

void AUParameterNode::setImplementorValueObserver(AUImplementorValueObserver observer) {
    // Held by shared_ptr so that a call already running keeps its function alive when another
    // thread replaces or clears it. An empty function becomes a null pointer, which nearest()
    // passes over to look further up.
    auto held = observer ? std::make_shared<const AUImplementorValueObserver>(std::move(observer)) : nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    valueObserver_ = std::move(held);
}

void AUParameterNode::setImplementorValueProvider(AUImplementorValueProvider provider) {
    auto held = provider ? std::make_shared<const AUImplementorValueProvider>(std::move(provider)) : nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    valueProvider_ = std::move(held);
}

void AUParameterNode::setImplementorStringFromValueCallback(AUImplementorStringFromValueCallback callback) {
    auto held = callback ? std::make_shared<const AUImplementorStringFromValueCallback>(std::move(callback)) : nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    stringFromValue_ = std::move(held);
}

AUParameterObserverToken AUParameterNode::tokenByAddingParameterObserver(AUParameterObserver observer) {
    if (!observer)
        return nullptr;
    auto token = reinterpret_cast<AUParameterObserverToken>(nextObserverToken.fetch_add(1));
    auto held = std::make_shared<AddedObserver>();
    held->observer = std::move(observer);
    std::lock_guard<std::mutex> lock(mutex_);
    observers_.emplace_back(token, std::move(held));
    return token;
}

void AUParameterNode::removeParameterObserver(AUParameterObserverToken token) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(observers_, [token](const auto& entry) {
        if (entry.first != token)
            return false;
        // Erasing the entry is not enough, because notifyObservers() may already hold a copy of
        // it; the flag reaches that copy.
        entry.second->removed.store(true, std::memory_order_release);
        return true;
    });
}

template <class T>
std::shared_ptr<const T> AUParameterNode::nearest(std::shared_ptr<const T> AUParameterNode::*member) const {
    // Locks one node at a time and returns a shared copy, so the caller runs the callback with no
    // lock held. The mutex is not recursive: a callback that set another callback on the same node
    // would otherwise deadlock.
    for (const AUParameterNode* node = this; node; node = node->parent_) {
        std::lock_guard<std::mutex> lock(node->mutex_);
        if (node->*member)
            return node->*member;
    }
    return nullptr;
}

void AUParameterNode::notifyObservers(AUParameterAddress address, AUValue value,
                                      AUParameterObserverToken originator) const {
    // Copied first, so an observer may add or remove observers while it runs; one
    // removed meanwhile is not called any more.
    std::vector<std::shared_ptr<AddedObserver>> toCall;
    // The climb sets the calling order. With observers p1 and p2 on the parameter and r on the
    // root, the list is p1, p2, r; if p2's token is the originator, it is p1, r.
    for (const AUParameterNode* node = this; node; node = node->parent_) {
        std::lock_guard<std::mutex> lock(node->mutex_);
        for (const auto& [token, observer] : node->observers_)
            if (token != originator)
                toCall.push_back(observer);
    }
    for (const auto& added : toCall)
        if (!added->removed.load(std::memory_order_acquire))
            added->observer(address, value);
}

std::string AUParameterNode::description() const { return "<AUParameterNode: " + identifier_ + ">"; }

// --- AUParameter ----------------------------------------------------------------

AUParameter::AUParameter(std::string identifier, std::string displayName, AUParameterAddress address,
                         AUValue minValue, AUValue maxValue, AudioUnitParameterUnit unit,
                         std::optional<std::string> unitName, AudioUnitParameterOptions flags,
                         std::optional<std::vector<std::string>> valueStrings,
                         std::optional<std::vector<AUParameterAddress>> dependentParameters)
    : AUParameterNode(std::move(identifier), std::move(displayName)),
      address_(address),
      minValue_(std::min(minValue, maxValue)),
      maxValue_(std::max(minValue, maxValue)),
      unit_(unit),
      unitName_(std::move(unitName)),
      flags_(flags),
      valueStrings_(std::move(valueStrings)),
      dependentParameters_(std::move(dependentParameters)),
      value_(std::clamp(0.0f, minValue_, maxValue_)) {}

AUValue AUParameter::value() const {
    // A provider takes precedence over the stored number, even right after setValue. Without one,
    // a parameter never set reads 0 pulled into its range: 20 for a range of 20 to 20000.
    if (auto provider = nearest(&AUParameterNode::valueProvider_))
        return (*provider)(const_cast<AUParameter&>(*this));
    return value_.load(std::memory_order_relaxed);
}

bool AUParameter::setValue(AUValue value, AUParameterObserverToken originator) {
    // Checked before clamping, since clamp would turn infinity into the maximum and let NaN
    // through.
    if (!std::isfinite(value))
        return false;
    value = std::clamp(value, minValue_, maxValue_);
    // Stored before the callbacks run, so that one reading value() sees the new number unless a
    // provider answers instead. Callbacks receive the clamped value: 1.5 in a range of 0 to 1
    // arrives as 1. Setting an equal value still notifies.
    value_.store(value, std::memory_order_relaxed);
    if (auto observer = nearest(&AUParameterNode::valueObserver_))
        (*observer)(*this, value);
    notifyObservers(address_, value, originator);
    return true;
}

std::string AUParameter::stringFromValue(const AUValue* value) {
    // A null pointer is handed on as it is, leaving the callback to fetch the current value; only
    // the fallback below resolves it, through value() and so through any provider.
    if (auto callback = nearest(&AUParameterNode::stringFromValue_))
        return (*callback)(*this, value);
    return formatValue(value ? *value : this->value());
}

std::string AUParameter::description() const {
    return "<AUParameter: '" + identifier() + "' \"" + displayName() + "\" address " + std::to_string(address_) +
           " value " + formatValue(value()) + ">";
}

// --- AUParameterGroup -------------------------------------------------------------

AUParameterGroup::AUParameterGroup(std::string identifier, std::string displayName,
                                   std::vector<std::shared_ptr<AUParameterNode>> children)
    : AUParameterNode(std::move(identifier), std::move(displayName)) {
    std::erase(children, nullptr);
    for (auto& child : children) {
        // The node leaves its former group before the link is overwritten, so that it is not
        // listed under two parents. The local vector keeps it alive meanwhile.
        if (AUParameterGroup* previous = child->parent_)
            std::erase(previous->children_, child);
        child->parent_ = this;
    }
    children_ = std::move(children);
}

// Children can outlive the group when others share them. Clearing the link makes such a child the
// top of its own branch, where a stale pointer would send keyPath() and nearest() into freed
// memory.
AUParameterGroup::~AUParameterGroup() {
    for (auto& child : children_)
        if (child->parent_ == this)
            child->parent_ = nullptr;
}

void AUParameterGroup::collect(std::vector<std::shared_ptr<AUParameter>>& into) const {
    for (const auto& child : children_) {
        // The casts are unchecked: they rely on isGroup() being true for groups alone and on every
        // other node being an AUParameter.
        if (child->isGroup())
            static_cast<const AUParameterGroup&>(*child).collect(into);
        else
            into.push_back(std::static_pointer_cast<AUParameter>(child));
    }
}

std::vector<std::shared_ptr<AUParameter>> AUParameterGroup::allParameters() const {
    std::vector<std::shared_ptr<AUParameter>> parameters;
    collect(parameters);
    return parameters;
}

std::string AUParameterGroup::description() const {
    return "<AUParameterGroup: '" + identifier() + "' \"" + displayName() + "\" " + std::to_string(children_.size()) +
           " children>";
}

// --- AUParameterTree ----------------------------------------------------------------

AUParameterTree::AUParameterTree(std::vector<std::shared_ptr<AUParameterNode>> children)
    : AUParameterGroup("", "", std::move(children)) {
    // try_emplace keeps the entry already present, so the first parameter in depth-first order
    // wins a shared address. The index also shares ownership of its parameters and is not updated
    // if a node later moves to another group.
    for (auto& parameter : allParameters())
        byAddress_.try_emplace(parameter->address(), parameter);
}

std::shared_ptr<AUParameter> AUParameterTree::createParameter(
    std::string identifier, std::string name, AUParameterAddress address, AUValue min, AUValue max,
    AudioUnitParameterUnit unit, std::optional<std::string> unitName, AudioUnitParameterOptions flags,
    std::optional<std::vector<std::string>> valueStrings, std::optional<std::vector<AUParameterAddress>> dependentParameters) {
    return std::make_shared<AUParameter>(std::move(identifier), std::move(name), address, min, max, unit,
                                         std::move(unitName), flags, std::move(valueStrings),
                                         std::move(dependentParameters));
}

std::shared_ptr<AUParameterGroup> AUParameterTree::createGroup(std::string identifier, std::string name,
                                                               std::vector<std::shared_ptr<AUParameterNode>> children) {
    return std::make_shared<AUParameterGroup>(std::move(identifier), std::move(name), std::move(children));
}

std::shared_ptr<AUParameterTree> AUParameterTree::createTree(std::vector<std::shared_ptr<AUParameterNode>> children) {
    return std::make_shared<AUParameterTree>(std::move(children));
}

std::shared_ptr<AUParameter> AUParameterTree::parameterWithAddress(AUParameterAddress address) const {
    auto found = byAddress_.find(address);
    return found == byAddress_.end() ? nullptr : found->second;
}

std::string AUParameterTree::description() const {
    // Counts distinct addresses: three parameters of which two share an address show as 2.
    return "<AUParameterTree: " + std::to_string(byAddress_.size()) + " parameters>";
}
