#pragma once

#include "shared/MIDISequences/tree/EventNode.h"

#include <cstdint>
#include <string>
#include <vector>

// An event carrying a block of bytes; base of the meta and system-exclusive kinds.
// `length` and `data` are separate fields: only setData() brings them into line,
// and getLength() always counts the list.
class UserEvent : public EventNode {
public:
    UserEvent() { statusMask = 0xFF; }

    std::uint32_t length = 0;
    std::vector<std::uint8_t> data;

    using EventNode::toHex;
    // Each byte as "%2X" and a blank: " 1 AB ".
    std::string toHex() const;
    // The bytes as text: valid UTF-8 as it is, any other byte as ISO 8859-1, so
    // that a name read from a file and written back keeps its bytes.
    std::string toText() const;
    std::vector<std::uint8_t> getData() const { return data; }
    // Appends `dat` and sets `length` to the new size; `len` takes no part.
    void setData(std::uint32_t len, const std::vector<std::uint8_t>& dat);
    std::int64_t getLength() const { return static_cast<std::int64_t>(data.size()); }

    void dumpout() const override;

protected:
    // The data and hexadecimal lines of a dump, each of bounded length.
    void dumpPayload() const;
};
