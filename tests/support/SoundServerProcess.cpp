/*
 * Runs a private pulseaudio process and questions it through pactl. The constructor lays out the
 * folders, the capture and the client's variables; start() spawns the server and polls it through
 * control() until it names the pipe sink as its default. The process methods share pid_, positive
 * while a child is unreaped and -1 otherwise, and signal the server only while running() holds.
 * The queries parse text, from pactl's listings or the server's log, and where frames are wanted
 * they work back from cut-down microseconds or printed milliseconds.
 */
#include "tests/support/SoundServerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <thread>

extern char** environ;

namespace test_support {

namespace {

using Clock = std::chrono::steady_clock;

// Bounds that a loaded machine stays well inside; only a broken server waits them out.
constexpr auto kAnswerBound = std::chrono::seconds(20);
// Bounds one pactl run, its output and its exit together, and also how long freeze() waits for the
// threads to stop.
constexpr auto kControlBound = std::chrono::seconds(10);
constexpr auto kExitBound = std::chrono::seconds(5);

// The server's environment: everything of ours but what would lead it (or pactl)
// to another server, a bus, a display or our home, and then its own folders.
std::vector<std::string> childEnvironment(const std::vector<std::pair<std::string, std::string>>& own) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view variable(*entry);
        const std::string_view name = variable.substr(0, variable.find('='));
        // This also drops the PULSE_ variables the constructor set in this process; environment()
        // passes them again in `own`, so each name appears once in the child's list.
        const bool leads = name.starts_with("PULSE_") || name.starts_with("DBUS_") || name.starts_with("XDG_") ||
                           name == "HOME" || name == "DISPLAY" || name == "WAYLAND_DISPLAY";
        if (!leads)
            environment.emplace_back(variable);
    }
    for (const auto& [name, value] : own)
        environment.push_back(name + "=" + value);
    return environment;
}

// The result points into `texts`, which must outlive it and stay unchanged. The closing null is
// how exec finds the end of an argument or environment list.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Starts `arguments` (found on PATH) with `environment`, its output to `output`; -1 when it cannot.
pid_t spawn(std::vector<std::string> arguments, std::vector<std::string> environment, int output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The duplicates do not inherit close-on-exec, so the child keeps `output` as its stdout and
    // stderr although callers open the original with O_CLOEXEC.
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output, STDERR_FILENO);
    // Its own process group, so that a terminal's signals reach only the test.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    // The vectors were taken by value, so these pointers are to writable copies that live until
    // the spawn has returned.
    const auto argv = pointersTo(arguments);
    const auto envp = pointersTo(environment);
    if (::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Whether `pid` ended within `bound` (reaped then, its status in `status`).
bool reapedWithin(pid_t pid, std::chrono::milliseconds bound, int* status = nullptr) {
    const auto giveUp = Clock::now() + bound;
    for (;;) {
        // Looking before checking the clock means that a child already gone is reaped even when
        // the bound is used up. While the child still runs, WNOHANG gives 0.
        if (::waitpid(pid, status, WNOHANG) == pid)
            return true;
        if (Clock::now() >= giveUp)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Runs a command to its end, within a bound: its output and whether it succeeded.
std::optional<std::string> run(const std::vector<std::string>& arguments, const std::vector<std::string>& environment) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return std::nullopt;
    // The parent's copy of the write end is closed right after this, or read() would never report
    // the end of output once the child is gone.
    const pid_t pid = spawn(arguments, environment, ends[1]);
    ::close(ends[1]);
    if (pid < 0) {
        ::close(ends[0]);
        return std::nullopt;
    }
    std::string output;
    const auto giveUp = Clock::now() + kControlBound;
    for (char buffer[4096];;) {
        pollfd readable{ends[0], POLLIN, 0};
        // The wait shrinks with each round, so a command that keeps printing slowly cannot stretch
        // the overall bound.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now()).count();
        if (left <= 0 || ::poll(&readable, 1, int(left)) <= 0)
            break;
        const ssize_t count = ::read(ends[0], buffer, sizeof buffer);
        if (count <= 0)
            break;
        output.append(buffer, std::size_t(count));
    }
    ::close(ends[0]);
    int status = 0;
    // A command that spent nearly all its time on output still gets 100 ms to exit before it is
    // killed.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now());
    if (!reapedWithin(pid, std::max(left, std::chrono::milliseconds(100)), &status)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return std::nullopt;
    }
    // A failing command's output is dropped, so callers see the same empty answer whether it could
    // not start, ran too long or returned an error.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return output;
}

// Frames at the server's rate that last `microseconds` and a part of one more: the
// server's whole microseconds of what it holds.
std::uint64_t framesLasting(std::uint64_t microseconds) {
    const auto rate = std::uint64_t(SoundServerProcess::kSampleRate);
    // Rounding up undoes the cut to whole microseconds: one frame at 48000 Hz lasts 20.83 µs and
    // is reported as 20, and (20 * 48000 + 999999) / 1000000 gives 1 again. Zero stays zero.
    return (microseconds * rate + 999'999) / 1'000'000;
}

// The frame count whose whole microseconds the server prints as `milliseconds` ("42.67"),
// if one does.
std::optional<std::uint64_t> framesPrintedAs(const std::string& milliseconds) {
    const auto dot = milliseconds.find('.');
    if (dot == std::string::npos || milliseconds.size() < dot + 3)
        return std::nullopt;
    const std::string text = milliseconds.substr(0, dot + 3);
    // Joining the digits around the dot avoids floating point: "42.67" becomes 4267, so the search
    // starts at 42665 µs, and framesLasting() makes that 2048 frames.
    const std::uint64_t hundredths = std::stoull(text.substr(0, dot) + text.substr(dot + 1, 2));
    // Printing to two places puts the microseconds within 5 of ten times the hundredths.
    const std::uint64_t frames = framesLasting(hundredths * 10 > 5 ? hundredths * 10 - 5 : 0);
    const auto rate = std::uint64_t(SoundServerProcess::kSampleRate);
    char printed[32];
    // Printing the candidate again proves it. 2048 frames cut down to 42666 µs print as "42.67"
    // and are accepted; "0.01" leads to one frame, which prints as "0.02", so it is refused.
    std::snprintf(printed, sizeof printed, "%0.2f", double(frames * 1'000'000 / rate) / 1000.0);
    if (text != printed)
        return std::nullopt;
    return frames;
}

} // namespace

std::uint64_t SoundServerProcess::BufferRequest::grantedFrames(std::uint64_t sinkLatencyMicroseconds) const {
    const auto microseconds = [](std::uint64_t frames) { return frames * 1'000'000 / std::uint64_t(kSampleRate); };
    std::uint64_t buffer = microseconds(targetFrames);
    // The test keeps the unsigned subtraction from wrapping. A target shorter than the latency is
    // left whole, and the minimum below then overrides it.
    if (buffer >= sinkLatencyMicroseconds)
        buffer -= sinkLatencyMicroseconds;
    // With a target of 2048 frames, a minimum request of 480 and a latency of 10000 µs, the rest
    // is 42666 - 10000 = 32666 µs, above the floor of 30000, which makes 1568 frames.
    return framesLasting(std::max(buffer, sinkLatencyMicroseconds + 2 * microseconds(minimumRequestFrames)));
}

// The s24-32 formats must be matched before plain s24, which is a prefix of them: two channels
// take 8 bytes a frame in s24-32le but 6 in s24le. A format not listed counts as two bytes a
// sample.
std::size_t SoundServerProcess::Sink::frameBytes() const {
    std::size_t sampleBytes = 2;
    if (format.starts_with("float32") || format.starts_with("s32") || format.starts_with("s24-32"))
        sampleBytes = 4;
    else if (format.starts_with("s24"))
        sampleBytes = 3;
    else if (format == "u8" || format == "aLaw" || format == "uLaw" || format == "alaw" || format == "ulaw")
        sampleBytes = 1;
    return sampleBytes * channels;
}

SoundServerProcess::SoundServerProcess(Sink sink)
    : sink_(std::move(sink)), address_("unix:" + (folder_ / "run" / "pulse" / "native").string()) {
    std::filesystem::create_directories(folder_ / "run");
    std::filesystem::create_directories(folder_ / "home" / ".config" / "pulse");
    writeText(folder_ / "client.conf", "");
    capture_ = std::make_unique<PipeSinkCapture>(folder_ / "sink", sink_.frameBytes(), kSampleRate);
    clientEnvironment_.set("PULSE_SERVER", address_);
    clientEnvironment_.set("PULSE_COOKIE", (folder_ / "home" / ".config" / "pulse" / "cookie").string());
    clientEnvironment_.set("PULSE_CLIENTCONFIG", (folder_ / "client.conf").string());
}

// Stopping here, before the members are destroyed, means the server is gone before its capture and
// folder are.
SoundServerProcess::~SoundServerProcess() { stop(); }

std::vector<std::string> SoundServerProcess::environment() const {
    const std::string nowhere = "unix:path=" + (folder_ / "no-bus").string();
    return childEnvironment({{"HOME", (folder_ / "home").string()},
                             {"XDG_RUNTIME_DIR", (folder_ / "run").string()},
                             {"XDG_CONFIG_HOME", (folder_ / "home" / ".config").string()},
                             {"DBUS_SESSION_BUS_ADDRESS", nowhere},
                             {"DBUS_SYSTEM_BUS_ADDRESS", nowhere},
                             {"PULSE_SERVER", address_},
                             {"PULSE_COOKIE", (folder_ / "home" / ".config" / "pulse" / "cookie").string()},
                             {"PULSE_CLIENTCONFIG", (folder_ / "client.conf").string()}});
}

std::string SoundServerProcess::start() {
    if (running())
        return {};
    // Appending keeps the lines of earlier runs, so after a restart log() and bufferRequests()
    // still cover the runs before it.
    const int log = ::open((folder_ / "server.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (log < 0)
        return "cannot write the sound server's log";
    const std::string socket = address_.substr(std::strlen("unix:"));
    // Shared memory stays on, as a desktop's server has it. The server runs at normal
    // priority, as the tests keep the output's thread: on a busy machine the two are late
    // together. A punctual server would turn each delay of a thread kept from real-time
    // into a dropout, which a Stop test would take for a cut.
    pid_ = spawn({"pulseaudio", "-n", "--daemonize=no", "--system=no", "--exit-idle-time=-1", "--use-pid-file=no",
                  "--realtime=no", "--high-priority=no", "--log-target=stderr",
                  // What it was asked to hold of each stream is said at this level.
                  "--log-level=info",
                  "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket,
                  "--load=module-pipe-sink sink_name=" + std::string(kSinkName) + " file=" + capture_->fifo().string() +
                      " format=" + sink_.format + " rate=" + std::to_string(int(kSampleRate)) +
                      " channels=" + std::to_string(sink_.channels) + " use_system_clock_for_timing=yes"},
                 environment(), log);
    ::close(log);
    if (pid_ < 0)
        return "cannot start pulseaudio (is it installed?)";
    const auto giveUp = Clock::now() + kAnswerBound;
    while (Clock::now() < giveUp) {
        // An early end is noticed here rather than waited out. Reaping frees the process number,
        // so pid_ must be cleared before anything could signal it again.
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return "the sound server ended at its start:\n" + this->log();
        }
        // An answer alone is not enough: the pipe sink must be the default too, or a test could
        // connect before there is a sink to play to.
        const auto info = control({"info"});
        if (info && info->find(std::string("Default Sink: ") + kSinkName) != std::string::npos)
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Leaves running() false after a failed start, so that start() can be tried again.
    kill();
    return "the sound server did not answer within 20 s:\n" + this->log();
}

void SoundServerProcess::stop() {
    if (!running())
        return;
    ::kill(pid_, SIGTERM);
    ::kill(pid_, SIGCONT);  // a frozen server hears the SIGTERM only then
    // kill() needs pid_ still set to find the server, so it is cleared only afterwards.
    if (!reapedWithin(pid_, kExitBound))
        kill();
    pid_ = -1;
}

void SoundServerProcess::kill() {
    // SIGKILL also ends a stopped process, so a frozen server needs no SIGCONT here, unlike in
    // stop().
    if (!running())
        return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

void SoundServerProcess::freeze() {
    if (!running())
        return;
    ::kill(pid_, SIGSTOP);
    // A thread stops once the system gets to it, which a busy machine puts off.
    const auto stopped = [&] {
        std::error_code error;
        for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task", error)) {
            // The state letter follows the command name, which stands in parentheses and may
            // itself contain one, so the last ')' is sought: in "12 (a) T 1" the letter is two
            // places after it.
            const std::string stat = readText(task.path() / "stat");
            const auto state = stat.rfind(')');
            if (state == std::string::npos || stat.size() < state + 3 || stat[state + 2] != 'T')
                return false;
        }
        // If the task folder cannot be read the loop has nothing to object to, so the error must
        // count as not stopped.
        return !error;
    };
    const auto giveUp = Clock::now() + kControlBound;
    while (!stopped() && Clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void SoundServerProcess::thaw() {
    if (running())
        ::kill(pid_, SIGCONT);
}

bool SoundServerProcess::suspendSink(bool suspended) {
    return control({"suspend-sink", kSinkName, suspended ? "1" : "0"}).has_value();
}

std::optional<std::string> SoundServerProcess::control(const std::vector<std::string>& arguments) const {
    std::vector<std::string> command{"pactl"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run(command, environment());
}

std::vector<SoundServerProcess::PlaybackStream> SoundServerProcess::playbackStreams() const {
    std::vector<PlaybackStream> streams;
    // A failed pactl gives an empty listing, so the result is then empty just as when nothing
    // plays.
    std::istringstream listing(control({"list", "sink-inputs"}).value_or(""));
    for (std::string line; std::getline(listing, line);) {
        const std::string held = "Buffer Latency: ";
        if (line.starts_with("Sink Input #"))
            streams.push_back({unsigned(std::stoul(line.substr(std::strlen("Sink Input #")))), false, 0.0, 0});
        else if (streams.empty())
            continue;
        else if (line.find("Corked: yes") != std::string::npos)
            streams.back().corked = true;
        else if (const auto at = line.find(held); at != std::string::npos) {
            // stoull stops at the first character that is no digit, so what follows the number
            // does no harm. 42666 µs gives 2048 frames.
            const std::uint64_t microseconds = std::stoull(line.substr(at + held.size()));
            streams.back().heldSeconds = double(microseconds) / 1e6;
            streams.back().heldFrames = framesLasting(microseconds);
        }
    }
    return streams;
}

std::vector<SoundServerProcess::BufferRequest> SoundServerProcess::bufferRequests() const {
    std::vector<BufferRequest> requests;
    std::istringstream lines(log());
    const std::string target = "Requested tlength=", minimum = "minreq=";
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find(target);
        // Searching onward from the target pairs it with the minimum on the same line. If the
        // target is missing, this search starts at npos and finds nothing either.
        const auto minimumAt = line.find(minimum, at);
        if (at == std::string::npos || minimumAt == std::string::npos)
            continue;
        const auto targetFrames = framesPrintedAs(line.substr(at + target.size()));
        const auto minimumFrames = framesPrintedAs(line.substr(minimumAt + minimum.size()));
        if (targetFrames && minimumFrames)
            requests.push_back({*targetFrames, *minimumFrames});
    }
    return requests;
}

std::optional<double> SoundServerProcess::sinkLatencySeconds() const {
    const auto microseconds = sinkLatencyMicroseconds();
    if (!microseconds)
        return std::nullopt;
    return double(*microseconds) / 1e6;
}

std::optional<std::uint64_t> SoundServerProcess::sinkLatencyMicroseconds() const {
    const auto listing = control({"list", "sinks"});
    const std::string configured = ", configured ";
    // Takes the first match in the listing, which suffices because start() loads a single sink. A
    // failed pactl and a listing without the phrase both end as nothing.
    const auto at = listing ? listing->find(configured) : std::string::npos;
    if (at == std::string::npos)
        return std::nullopt;
    return std::stoull(listing->substr(at + configured.size()));
}

std::string SoundServerProcess::log() const { return readText(folder_ / "server.log"); }

} // namespace test_support
