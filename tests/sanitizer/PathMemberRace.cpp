// A data race on purpose on a std::filesystem::path member, the way a URL keeps
// its path: one thread appends a segment (the append, and the reallocation it
// makes, run inside libstdc++.so, which is not built for the sanitizer) while
// another reads the characters. Built only under the thread sanitizer, whose
// test passes only when the race is reported: the preset's options must not
// pass over what an uninstrumented library does to our own data.
#include <cstddef>
#include <filesystem>
#include <thread>

namespace {

struct Location {
    // Longer than a short string keeps in place, so that appending reallocates.
    std::filesystem::path shared_path{"/home/someone/projects/flanger/presets/factory"};
};

std::size_t readTheCharacters(const Location& location) {
    std::size_t sum = 0;
    for (char c : location.shared_path.native())
        sum += static_cast<unsigned char>(c);
    return sum;
}

} // namespace

int main() {
    Location location;
    std::size_t sum = 0;
    std::thread reader([&] { sum = readTheCharacters(location); });
    std::thread writer([&] { location.shared_path /= "segment"; });
    reader.join();
    writer.join();
    return sum != 0 ? 0 : 1;
}
