// A data race on purpose on a buffer that libc's getline reallocates (inside
// libc, which is not built for the sanitizer) while another thread reads it.
// Built only under the thread sanitizer, whose test passes only when the race
// is reported: the preset's options must not pass over what an uninstrumented
// library does to our own data.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

char firstCharacterOf(const char* line) { return line[0]; }

} // namespace

int main() {
    // A line longer than the buffer, so that getline has to reallocate it.
    std::string text(4096, 'x');
    text += '\n';
    std::FILE* input = fmemopen(text.data(), text.size(), "r");
    if (input == nullptr)
        return 1;
    std::size_t capacity = 16;
    char* line = static_cast<char*>(std::malloc(capacity));
    std::strcpy(line, "y");
    const char* before = line;  // the reader holds the buffer as it was
    char seen = 0;
    std::thread reader([&] { seen = firstCharacterOf(before); });
    std::thread writer([&] { getline(&line, &capacity, input); });
    reader.join();
    writer.join();
    std::free(line);
    std::fclose(input);
    return seen != 0 ? 0 : 1;
}
