#pragma once

// The peak memory a piece of work adds, measured in a child process.

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace bench {

// A field of /proc/self/status in kB ("VmRSS", "VmHWM"); -1 when it cannot be read.
inline long statusKilobytes(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    return -1;
}

// The peak memory, in MB, that `work` adds: measured in a child process that has
// done the work once (a forked child maps the code it runs as it first runs it,
// which is no memory the work adds), whose freed memory has gone back to the
// system and whose peak has been reset to what it holds, so that nothing held
// before counts, and whose allocator places large blocks as a fresh process does
// (the large blocks the benchmark freed have raised the size from which it maps
// them, so that a growing array's old buffers would stay in the heap). -1 where
// the system cannot tell. Below about a quarter MB it cannot tell apart from
// nothing: the kernel brings its count of a process's pages up to date every
// 64 pages or so.
template <class Work>
double peakMegabytesAdded(Work&& work) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        work();
        malloc_trim(0);
        std::FILE* clear = std::fopen("/proc/self/clear_refs", "w");
        const bool reset = clear != nullptr && std::fputs("5", clear) >= 0 && std::fclose(clear) == 0;
        const long before = statusKilobytes("VmRSS");
        work();
        const long peak = statusKilobytes("VmHWM");
        const long added = reset && before >= 0 && peak >= before ? peak - before : -1;
        _exit(write(pipeEnds[1], &added, sizeof added) == sizeof added ? 0 : 1);
    }
    close(pipeEnds[1]);
    long added = -1;
    if (child < 0 || read(pipeEnds[0], &added, sizeof added) != sizeof added) added = -1;
    close(pipeEnds[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    return added < 0 ? -1.0 : double(added) / 1024.0;
}

} // namespace bench
