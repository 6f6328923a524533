#pragma once

#include <cstdint>
#include <memory>

// The set of MIDI channels whose channel messages a render-event list processor
// lets through. filters() answers whether a channel's messages are to be dropped.
// Never allocates; channels above 15 are never enabled.
//
// Creation is two-phase so that construction ends with the most-derived reset():
// use create(); a subclass constructs itself and calls finishCreation().
class ChannelFilter {
public:
    static std::shared_ptr<ChannelFilter> create();

    virtual ~ChannelFilter() = default;
    ChannelFilter(const ChannelFilter&) = delete;
    ChannelFilter& operator=(const ChannelFilter&) = delete;

    // Enables all sixteen channels.
    virtual void reset();
    // True when the channel's messages are to be dropped.
    virtual bool filters(std::uint8_t channel) const;
    virtual void solo(std::uint8_t channel);
    virtual void mute(std::uint8_t channel);
    virtual void unmute(std::uint8_t channel);
    virtual void unmuteAll();
    virtual void muteAll();

protected:
    ChannelFilter() = default;

    template <class Filter>
    static std::shared_ptr<Filter> finishCreation(std::shared_ptr<Filter> filter) {
        filter->reset();
        return filter;
    }

private:
    static constexpr std::uint16_t ALLCHANNELS = 0xFFFF;

    // Bit c set: channel c is enabled.
    std::uint16_t channels = 0;
};
