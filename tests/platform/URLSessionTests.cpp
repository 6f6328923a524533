/*
 * Sends requests through the shared URLSession to a loopback server, to local files and to
 * addresses it must refuse, and checks what the completion receives. `fetch` turns each
 * asynchronous transfer into one blocking call whose Outcome the tests compare. The fixture takes
 * proxies out of the environment before a test body runs. The last two tests work as a pair
 * without the fixture: one starts this executable again with a port in its environment, and the
 * other, run in that child, leaves a transfer unanswered while the process ends.
 */
#include "platform/foundation/URLSession.h"

#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/QuotedNames.h"
#include "tests/support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <spawn.h>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace platform;
using test_support::LoopbackHTTPServer;

namespace {

// What one completion was handed, and the thread it ran on. The optionals keep "not given" apart
// from "empty".
struct Outcome {
    std::optional<std::vector<std::uint8_t>> data;
    std::optional<URLResponse> response;
    std::optional<NSError> error;
    std::thread::id thread;

    std::string body() const { return data ? std::string(data->begin(), data->end()) : std::string("<none>"); }
    // Zero stands for no error, so comparing with an expected code also fails when the transfer
    // succeeded.
    NSInteger errorCode() const { return error ? error->code() : 0; }
};

// Blocks until the completion has run. The completion holds `promise` by reference, so this frame
// must not be left before then.
Outcome fetch(URLRequest request, bool cancelFirst = false) {
    std::promise<Outcome> promise;
    auto task = URLSession::shared().dataTask(std::move(request), [&](auto data, auto response, auto error) {
        // A promise takes one value: a completion called a second time would throw here instead of
        // passing unnoticed.
        promise.set_value({std::move(data), std::move(response), std::move(error), std::this_thread::get_id()});
    });
    // Cancelling before the first resume keeps the outcome free of timing: no transfer is under
    // way that could finish first.
    if (cancelFirst) task->cancel();
    task->resume();
    task->resume();  // a second resume starts nothing
    // Taking the future after resuming loses nothing, since the promise keeps a value that has
    // already been set.
    auto future = promise.get_future();
    // The bound turns a completion that never comes into a reported failure instead of a hanging
    // run.
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "no completion for " << task->originalRequest().url;
        std::abort();  // the completion still refers to this frame
    }
    return future.get();
}

URLRequest request(const std::string& url, std::size_t maximumBodySize = URLRequest::defaultMaximumBodySize,
                   long maximumRedirects = URLRequest::defaultMaximumRedirects) {
    URLRequest result;
    result.url = url;
    result.maximumBodySize = maximumBodySize;
    result.maximumRedirects = maximumRedirects;
    return result;
}

class URLSessionTest : public ::testing::Test {
protected:
    URLSessionTest() {
        // A proxy from the environment would send loopback requests elsewhere.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
            // Both letter cases are listed, because libraries differ in which of them they read.
            environment_.set(name, std::nullopt);
        }
    }
    // A member, so that it lasts as long as the test body that depends on it.
    test_support::ScopedEnvironment environment_;
};

} // namespace

TEST_F(URLSessionTest, HTTPAnswersArriveWithBodyStatusAndHeaders) {
    // The header values are deliberately untidy, with mixed case, a parameter and outer blanks, to
    // show what the session tidies.
    LoopbackHTTPServer server({
        {"/ok", {200, "hello", {{"Content-Type", "Text/Plain; charset=utf-8"}, {"X-Extra", " kept "}}, {}}},
        {"/missing", {404, "no such page", {}, {}}},
        {"/moved", {302, "", {{"Location", "/ok"}}, {}}},
    });

    const Outcome ok = fetch(request(server.url("/ok")));
    ASSERT_FALSE(ok.error) << ok.error->description();
    EXPECT_EQ(ok.body(), "hello");
    ASSERT_TRUE(ok.response);
    EXPECT_TRUE(ok.response->isHTTP);
    EXPECT_EQ(ok.response->statusCode, 200);
    // The type is lowercased and its parameter cut off: `Text/Plain; charset=utf-8` becomes
    // `text/plain`.
    EXPECT_EQ(ok.response->mimeType, "text/plain");
    // Header names are looked up in lower case, and the blanks around ` kept ` are gone.
    EXPECT_EQ(ok.response->headerFields.at("x-extra"), "kept");
    // The completion runs off the calling thread; if it needed this one, the wait in `fetch` could
    // not end.
    EXPECT_NE(ok.thread, std::this_thread::get_id());

    // An error status is an answer, not a failed transfer.
    const Outcome missing = fetch(request(server.url("/missing")));
    EXPECT_FALSE(missing.error);
    EXPECT_EQ(missing.response->statusCode, 404);
    EXPECT_EQ(missing.body(), "no such page");

    const Outcome moved = fetch(request(server.url("/moved")));
    EXPECT_FALSE(moved.error);
    EXPECT_EQ(moved.response->statusCode, 200);
    // The response carries the address that finally answered, not the one asked for.
    EXPECT_EQ(moved.response->url, server.url("/ok"));
    EXPECT_EQ(moved.body(), "hello");

    // Three fetches make four requests, the redirect adding the second `/ok`. A second resume that
    // started a transfer would add more.
    EXPECT_EQ(server.requestedPaths(), (std::vector<std::string>{"/ok", "/missing", "/moved", "/ok"}));
}

TEST_F(URLSessionTest, FailedTransfersGiveAnErrorAndNoData) {
    test_support::TemporaryFolder folder;
    test_support::writeText(folder / "big.bin", std::string(2000, 'x'));
    // `/huge` announces 2^40 bytes but holds four, so only the announced length can exceed the cap
    // of 1000. `/toFile` points at a file that exists, so its refusal cannot come from a missing
    // one.
    LoopbackHTTPServer server({
        {"/loop", {302, "", {{"Location", "/loop"}}, {}}},
        {"/huge", {200, "tiny", {}, std::uint64_t{1} << 40}},
        {"/toFile", {302, "", {{"Location", "file://" + (folder / "big.bin").string()}}, {}}},
    });

    // Each row gives a request and the one code it must end with. The file of 2000 bytes fails a
    // cap of 1999 by a single byte, and a bare path without a scheme is refused like an
    // unsupported one.
    const struct {
        const char* what;
        URLRequest request;
        NSInteger code;
    } cases[] = {
        {"redirect loop", request(server.url("/loop"), 1000, 3), NSURLErrorHTTPTooManyRedirects},
        {"announced body over the cap", request(server.url("/huge"), 1000), NSURLErrorDataLengthExceedsMaximum},
        {"file over the cap", request("file://" + (folder / "big.bin").string(), 1999), NSURLErrorDataLengthExceedsMaximum},
        {"redirect to a local file", request(server.url("/toFile")), NSURLErrorUnsupportedURL},
        {"missing file", request("file://" + (folder / "none").string()), NSURLErrorFileDoesNotExist},
        {"refused connection",
         request("http://127.0.0.1:" + std::to_string(LoopbackHTTPServer::unusedPort()) + "/x"),
         NSURLErrorCannotConnectToHost},
        {"other scheme", request("ftp://127.0.0.1/x"), NSURLErrorUnsupportedURL},
        {"no scheme", request("/etc/hostname"), NSURLErrorUnsupportedURL},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.what);
        const Outcome outcome = fetch(entry.request);
        EXPECT_EQ(outcome.errorCode(), entry.code) << (outcome.error ? outcome.error->description() : "no error");
        // Neither part is handed over, even where a server did answer before the transfer failed,
        // as in the redirect loop.
        EXPECT_FALSE(outcome.data);
        EXPECT_FALSE(outcome.response);
        if (outcome.error) {
            EXPECT_EQ(outcome.error->domain(), NSURLErrorDomain);
        }
    }
    // The loop stopped at the redirect bound; nothing reached the local file.
    const auto paths = server.requestedPaths();
    // With three redirects allowed, the first request and three followed ones make four; the
    // fourth answer's redirect is not followed.
    EXPECT_EQ(std::count(paths.begin(), paths.end(), "/loop"), 4);
}

// A reason names the address it refuses quoted once, escaped and bounded, so
// that every line and alert can carry it as it stands.
TEST_F(URLSessionTest, ARefusedAddressIsQuotedOnceInTheReason) {
    // The `ftp` scheme gets each address refused whatever follows it, so the rest can be very long
    // or oddly named.
    std::vector<std::string> urls{"ftp://host/" + test_support::longPath("presets", 4000).string(),
                                  "ftp://host/" + test_support::megabyteKey()};
    for (const auto& hostile : test_support::hostileFileNames()) urls.push_back("ftp://host/" + hostile.name);
    for (const auto& url : urls) {
        SCOPED_TRACE(url.substr(0, 80));
        const Outcome outcome = fetch(request(url));
        // Asserted, since the next line reads the error and a fetch without one would leave
        // nothing to read.
        ASSERT_EQ(outcome.errorCode(), NSURLErrorUnsupportedURL);
        EXPECT_TRUE(test_support::quotesOnce(outcome.error->localizedDescription(), url));
    }
}

TEST_F(URLSessionTest, FileURLsGiveTheirBytesAndNoHTTPResponse) {
    test_support::TemporaryFolder folder;
    // The length is given because a plain literal would end at the zero byte and drop `two`.
    test_support::writeText(folder / "a.txt", std::string("line\0two", 8));
    // The cap equals the file's 8 bytes, so a body of exactly the maximum must still arrive.
    const Outcome outcome = fetch(request("file://" + (folder / "a.txt").string(), 8));
    ASSERT_FALSE(outcome.error) << outcome.error->description();
    EXPECT_EQ(outcome.body(), std::string("line\0two", 8));
    ASSERT_TRUE(outcome.response);
    EXPECT_FALSE(outcome.response->isHTTP);
    EXPECT_EQ(outcome.response->statusCode, 0);
}

TEST_F(URLSessionTest, ACancelledTaskEndsWithTheCancelledError) {
    // Nothing needs to listen at this address: the expected code is the cancellation's, not that
    // of a failed connection.
    const Outcome outcome = fetch(request("http://127.0.0.1:1/x"), true);
    EXPECT_EQ(outcome.errorCode(), NSURLErrorCancelled);
    EXPECT_FALSE(outcome.data);
}

namespace {

// Carries the listener's port to the child, and by being set tells that test to run at all.
constexpr const char* kSilentPortVariable = "KOV_URLSESSION_SILENT_PORT";

} // namespace

// Run by the test below in a process of its own: main returns while a transfer
// that the other side never answers is under way.
TEST(URLSessionAtExit, LeavesATransferRunning) {
    const char* port = std::getenv(kSilentPortVariable);
    if (!port)
        GTEST_SKIP() << "the child of URLSessionAtExit.APendingTransferIsCancelledWhenTheProcessEnds";
    URLSession::shared().dataTask("http://127.0.0.1:" + std::string(port) + "/silent", [](auto, auto, auto) {})->resume();
    // Gives the transfer time to get under way before the test returns and the process starts to
    // end.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// The transfer would wait a minute for an answer; the process ends without it.
TEST(URLSessionAtExit, APendingTransferIsCancelledWhenTheProcessEnds) {
    // Connections wait in the backlog: accepted by the system, never answered.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // The port stays zero, which makes `bind` choose a free one.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    // Reads back the chosen port, which is known only after `bind`. `length` must hold the
    // buffer's size on the way in.
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry)
        environment.emplace_back(*entry);
    // `sin_port` is in network byte order, hence the conversion before it is written as text.
    environment.push_back(std::string(kSilentPortVariable) + "=" + std::to_string(ntohs(address.sin_port)));
    // These pointers lead into the strings of `environment`, which must not change from here until
    // the spawn.
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    // Resolves to this same test executable, wherever it was started from.
    std::string program = "/proc/self/exe";
    std::string filter = "--gtest_filter=URLSessionAtExit.LeavesATransferRunning";
    char* argv[] = {program.data(), filter.data(), nullptr};
    // Sends the child's standard output to `/dev/null`, so that its test report does not mix with
    // this one.
    posix_spawn_file_actions_t quiet;
    ::posix_spawn_file_actions_init(&quiet);
    ::posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, program.c_str(), &quiet, nullptr, argv, envp.data());
    ::posix_spawn_file_actions_destroy(&quiet);
    ASSERT_EQ(spawned, 0);

    int status = 0;
    pid_t ended = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // With WNOHANG, `waitpid` gives 0 while the child still runs, so polling can stop at the
    // deadline where a plain wait would block.
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Still zero means the deadline passed: the child is killed and then reaped, so that it does
    // not outlive the test.
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        ADD_FAILURE() << "the process was still waiting for its transfer 20 s after main returned";
    } else {
        // A child ended by a signal fails here too: it must have exited by itself with status 0.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    ::close(listener);
}
