#include "platform/audio/SoundFontDescriptorLoader.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::string_view kNamePrefix = "/dev/null/sound-font-descriptor/";

// Where the log handler keeps FluidSynth's errors while a load on this thread listens,
// and whether this loader (not one tried after it) has the font open.
thread_local std::string* loadReason = nullptr;
thread_local bool reading = false;
// Whether memory ran out while FluidSynth, which cannot pass an exception on, called us.
thread_local bool memoryRanOut = false;

// A reading position of its own on the shared descriptor.
struct Handle {
    int descriptor;
    off_t position = 0;
};

bool readFully(int descriptor, void* buffer, std::size_t count, off_t position) {
    auto* bytes = static_cast<char*>(buffer);
    while (count > 0) {
        const ssize_t read = ::pread(descriptor, bytes, count, position);
        if (read < 0 && errno == EINTR)
            continue;
        if (read <= 0)
            return false;
        bytes += read;
        count -= std::size_t(read);
        position += read;
    }
    return true;
}

void* openByName(const char* name) {
    const std::string_view text(name);
    if (text.substr(0, kNamePrefix.size()) != kNamePrefix)
        return nullptr;
    int descriptor = -1;
    const auto digits = text.substr(kNamePrefix.size());
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), descriptor);
    if (error != std::errc() || end != digits.data() + digits.size() || descriptor < 0)
        return nullptr;
    auto* handle = new (std::nothrow) Handle{descriptor};
    reading = handle != nullptr;
    memoryRanOut = memoryRanOut || handle == nullptr;
    return handle;
}

int readAt(void* buffer, fluid_long_long_t count, void* opened) {
    auto* handle = static_cast<Handle*>(opened);
    if (count < 0 || !readFully(handle->descriptor, buffer, std::size_t(count), handle->position))
        return FLUID_FAILED;
    handle->position += off_t(count);
    return FLUID_OK;
}

int seekTo(void* opened, fluid_long_long_t offset, int origin) {
    auto* handle = static_cast<Handle*>(opened);
    off_t base = 0;
    if (origin == SEEK_CUR) {
        base = handle->position;
    } else if (origin == SEEK_END) {
        struct stat info {};
        if (::fstat(handle->descriptor, &info) != 0)
            return FLUID_FAILED;
        base = info.st_size;
    } else if (origin != SEEK_SET) {
        return FLUID_FAILED;
    }
    if (offset < -base)
        return FLUID_FAILED;
    handle->position = base + off_t(offset);
    return FLUID_OK;
}

fluid_long_long_t tell(void* opened) { return static_cast<Handle*>(opened)->position; }

int closeHandle(void* opened) {
    delete static_cast<Handle*>(opened);  // the descriptor belongs to the caller
    reading = false;
    return FLUID_OK;
}

} // namespace

std::string SoundFontDescriptorLoader::whyNotASoundFont(int descriptor) {
    struct stat info {};
    if (::fstat(descriptor, &info) == 0 && info.st_size == 0)
        return "The file is empty";
    char header[12];
    if (readFully(descriptor, header, sizeof header, 0) && std::memcmp(header, "RIFF", 4) == 0 &&
        std::memcmp(header + 8, "sfbk", 4) == 0)
        return {};
    return "It does not begin as a sound font does";
}

namespace {

class ReasonScope {
public:
    explicit ReasonScope(std::string* reason) { loadReason = reason; }
    ~ReasonScope() { loadReason = nullptr; }
    ReasonScope(const ReasonScope&) = delete;
    ReasonScope& operator=(const ReasonScope&) = delete;
};

} // namespace

void SoundFontDescriptorLoader::logHandler(int level, const char* message, void*) {
    // The first error of this loader's own reading says what was wrong; those after
    // it, and the other loaders', only that loading failed.
    if (loadReason && reading && loadReason->empty() && message && (level == FLUID_ERR || level == FLUID_PANIC)) {
        try {
            *loadReason = message;
        } catch (const std::bad_alloc&) {
            memoryRanOut = true;
        }
    }
}

bool SoundFontDescriptorLoader::load(fluid_synth_t* synth, fluid_settings_t* settings, int descriptor,
                                     std::string* reason) {
    fluid_sfloader_t* loader = new_fluid_defsfloader(settings);
    if (!loader)
        return false;
    if (fluid_sfloader_set_callbacks(loader, openByName, readAt, seekTo, tell, closeHandle) != FLUID_OK) {
        delete_fluid_sfloader(loader);
        return false;
    }
    // Tried before the synthesizer's own loader, which would open the name itself.
    fluid_synth_add_sfloader(synth, loader);
    const std::string name = std::string(kNamePrefix) + std::to_string(descriptor);
    std::string said;
    bool loaded = false;
    {
        ReasonScope listening(&said);
        memoryRanOut = false;
        loaded = fluid_synth_sfload(synth, name.c_str(), 1) != FLUID_FAILED;
    }
    if (!loaded && std::exchange(memoryRanOut, false))
        throw std::bad_alloc();
    if (!loaded && reason)
        *reason = said;
    return loaded;
}
