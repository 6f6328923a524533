/*
 * Keeps the format of each bus and the numbering of buses within an array. An array stamps
 * position, direction and a weak link to the unit on the buses it takes in; a bus later follows
 * that link in setFormat to ask the unit for consent. Failures come back as a null or false result
 * with an optional NSError, which is left untouched on success.
 */
#include "platform/audio/AUAudioUnitBus.h"

#include "platform/audio/AUAudioUnit.h"

std::string description(AUAudioUnitBusType type) { return type == AUAudioUnitBusTypeInput ? "input" : "output"; }

std::shared_ptr<AUAudioUnitBus> AUAudioUnitBus::create(std::shared_ptr<AVAudioFormat> format, NSError* outError) {
    if (!format) {
        if (outError)
            *outError = NSError::status(kAudioUnitErr_FormatNotSupported, "A bus needs a format.");
        return nullptr;
    }
    return std::make_shared<AUAudioUnitBus>(std::move(format));
}

AUAudioUnitBus::AUAudioUnitBus(std::shared_ptr<AVAudioFormat> format) : format_(std::move(format)) {}

bool AUAudioUnitBus::setFormat(std::shared_ptr<AVAudioFormat> format, NSError* outError) {
    auto refuse = [outError](OSStatus code, const char* text) {
        if (outError)
            *outError = NSError::status(code, text);
        return false;
    };
    if (!format)
        return refuse(kAudioUnitErr_FormatNotSupported, "The format is missing.");
    // The limit itself is allowed: with a maximum of 2, two channels pass and six are refused.
    if (format->channelCount() > maximumChannelCount_)
        return refuse(kAudioUnitErr_FormatNotSupported, "The format has more channels than the bus supports.");
    // The locked pointer keeps the unit alive through both questions. A bus without a living unit
    // skips them and takes any format within its channel limit.
    if (auto owner = owner_.lock()) {
        if (owner->renderResourcesAllocated())
            return refuse(kAudioUnitErr_CannotDoInCurrentContext,
                          "The format cannot change while render resources are allocated.");
        if (!owner->shouldChangeToFormat(*format, *this))
            return refuse(kAudioUnitErr_FormatNotSupported, "The audio unit does not support the format.");
    }
    format_ = std::move(format);
    return true;
}

std::string AUAudioUnitBus::description() const {
    return "<AUAudioUnitBus: " + ::description(busType_) + " " + std::to_string(index_) + ", " +
           (format_ ? format_->description() : std::string("no format")) + (isEnabled() ? ", enabled>" : ", disabled>");
}

AUAudioUnitBusArray::AUAudioUnitBusArray(AUAudioUnit* owner, AUAudioUnitBusType busType,
                                         std::vector<std::shared_ptr<AUAudioUnitBus>> busses)
    : busType_(busType), busses_(std::move(busses)) {
    // Must come before adopt(), which copies owner_ into the buses. If it stays empty, their
    // setFormat has no unit to ask.
    if (owner)
        owner_ = owner->weak_from_this();
    adopt();
}

std::shared_ptr<AUAudioUnitBus> AUAudioUnitBusArray::objectAtIndexedSubscript(NSUInteger index) const {
    return index < busses_.size() ? busses_[index] : nullptr;
}

void AUAudioUnitBusArray::replaceBusses(std::vector<std::shared_ptr<AUAudioUnitBus>> busses) {
    busses_ = std::move(busses);
    adopt();
}

void AUAudioUnitBusArray::adopt() {
    // Nulls go first so the numbering has no gaps: {a, null, b} gives a index 0 and b index 1.
    std::erase(busses_, nullptr);
    for (NSUInteger i = 0; i < busses_.size(); ++i) {
        busses_[i]->index_ = i;
        busses_[i]->busType_ = busType_;
        busses_[i]->owner_ = owner_;
    }
}

std::string AUAudioUnitBusArray::description() const {
    return "<AUAudioUnitBusArray: " + ::description(busType_) + ", " + std::to_string(busses_.size()) +
           (busses_.size() == 1 ? " bus>" : " busses>");
}
