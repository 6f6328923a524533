/*
 * Lays out a meta event as an 8-byte header followed directly by the data, in a buffer allocated
 * in whole 32-bit words.
 */
#include "shared/Common/MyMetaEvent.h"

#include <cstring>

namespace {

constexpr std::size_t headerSize = offsetof(MIDIMetaEvent, data);

// Rounds up, so 3 data bytes + 12 = 15 bytes take (15 + 3) / 4 = 4 words; `size` still says 15.
std::size_t wordsFor(std::size_t bytes) {
    return (bytes + sizeof(std::uint32_t) - 1) / sizeof(std::uint32_t);
}

} // namespace

MyMetaEvent::MyMetaEvent(std::uint8_t type, const std::vector<std::uint8_t>& data)
    : size(std::int64_t(data.size() + sizeof(MIDIMetaEvent))),
      storage(std::make_unique<std::uint32_t[]>(wordsFor(data.size() + sizeof(MIDIMetaEvent)))) {
    static_assert(alignof(std::uint32_t) >= alignof(MIDIMetaEvent));
    static_assert(headerSize == 8);
    // The header is written as a whole aligned record, never field by field into raw bytes.
    MIDIMetaEvent header{};
    header.metaEventType = type;
    header.dataLength = std::uint32_t(data.size());
    auto* bytes = reinterpret_cast<std::uint8_t*>(storage.get());
    std::memcpy(bytes, &header, headerSize);
    // An empty vector may return a null data(), which memcpy must not be given even for zero
    // bytes.
    if (!data.empty()) {
        std::memcpy(bytes + headerSize, data.data(), data.size());
    }
}

void test_MyMetaEvent() {
    const MyMetaEvent event(0x7F, {0, 0, 0});
    event.withMIDIMetaEventPtr([](const MIDIMetaEvent*) {});
}
