#pragma once

#include "platform/audio/AVAudioFormat.h"
#include "platform/audio/NSError.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class AUAudioUnit;
class AUAudioUnitBusArray;

enum AUAudioUnitBusType : NSInteger {
    AUAudioUnitBusTypeInput = 1,
    AUAudioUnitBusTypeOutput = 2,
};

// "input" or "output".
std::string description(AUAudioUnitBusType type);

// One input or output of an audio unit: its format, its limits and its state.
// The format is set on the main thread (never while the owning unit has render
// resources); `isEnabled` may be read from any thread.
class AUAudioUnitBus : public std::enable_shared_from_this<AUAudioUnitBus> {
public:
    // nullptr without a format.
    static std::shared_ptr<AUAudioUnitBus> create(std::shared_ptr<AVAudioFormat> format, NSError* outError = nullptr);
    explicit AUAudioUnitBus(std::shared_ptr<AVAudioFormat> format);

    const std::shared_ptr<AVAudioFormat>& format() const { return format_; }
    // Refused (false, the error filled in, the format kept) for a missing format,
    // more channels than the maximum, while the owning unit has render resources,
    // or when the owning unit does not accept it (AUAudioUnit::shouldChangeToFormat).
    bool setFormat(std::shared_ptr<AVAudioFormat> format, NSError* outError = nullptr);

    AUAudioChannelCount maximumChannelCount() const { return maximumChannelCount_; }
    void setMaximumChannelCount(AUAudioChannelCount count) { maximumChannelCount_ = count; }

    const std::optional<std::string>& name() const { return name_; }
    void setName(std::optional<std::string> name) { name_ = std::move(name); }

    bool isEnabled() const { return enabled_.load(std::memory_order_acquire); }
    void setEnabled(bool enabled) { enabled_.store(enabled, std::memory_order_release); }

    bool shouldAllocateBuffer() const { return shouldAllocateBuffer_; }
    void setShouldAllocateBuffer(bool allocate) { shouldAllocateBuffer_ = allocate; }

    double contextPresentationLatency() const { return contextPresentationLatency_; }
    void setContextPresentationLatency(double seconds) { contextPresentationLatency_ = seconds; }

    // Position in the owning bus array; 0 until the bus belongs to one.
    NSUInteger index() const { return index_; }
    AUAudioUnitBusType busType() const { return busType_; }
    // The unit whose bus array holds this bus, if it still exists.
    std::shared_ptr<AUAudioUnit> ownerAudioUnit() const { return owner_.lock(); }

    // "<AUAudioUnitBus: output 0, <AVAudioFormat: ...>, enabled>"
    std::string description() const;

private:
    friend class AUAudioUnitBusArray;

    std::shared_ptr<AVAudioFormat> format_;
    AUAudioChannelCount maximumChannelCount_ = UINT32_MAX;
    std::optional<std::string> name_;
    std::atomic<bool> enabled_{true};
    bool shouldAllocateBuffer_ = true;
    double contextPresentationLatency_ = 0.0;
    NSUInteger index_ = 0;
    AUAudioUnitBusType busType_ = AUAudioUnitBusTypeOutput;
    std::weak_ptr<AUAudioUnit> owner_;
};

// The input or output buses of a unit, in order. The array does not own its unit.
class AUAudioUnitBusArray {
public:
    // `owner` may be absent; a unit not yet held by a shared_ptr is not recorded.
    AUAudioUnitBusArray(AUAudioUnit* owner, AUAudioUnitBusType busType,
                        std::vector<std::shared_ptr<AUAudioUnitBus>> busses = {});

    NSUInteger count() const { return busses_.size(); }
    // nullptr past the end.
    std::shared_ptr<AUAudioUnitBus> objectAtIndexedSubscript(NSUInteger index) const;
    std::shared_ptr<AUAudioUnitBus> operator[](NSUInteger index) const { return objectAtIndexedSubscript(index); }
    const std::vector<std::shared_ptr<AUAudioUnitBus>>& busses() const { return busses_; }

    AUAudioUnitBusType busType() const { return busType_; }
    std::shared_ptr<AUAudioUnit> ownerAudioUnit() const { return owner_.lock(); }
    bool isCountChangeable() const { return false; }
    void replaceBusses(std::vector<std::shared_ptr<AUAudioUnitBus>> busses);

    // "<AUAudioUnitBusArray: output, 1 bus>"
    std::string description() const;

private:
    void adopt();

    AUAudioUnitBusType busType_;
    std::weak_ptr<AUAudioUnit> owner_;
    std::vector<std::shared_ptr<AUAudioUnitBus>> busses_;
};
