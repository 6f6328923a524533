#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

// A tiny HTTP/1.1 server on 127.0.0.1 for transfer tests: one connection at a
// time, one request per connection, answers from a fixed table of paths (404
// for the rest). It stops after `maximumRequests` requests or 30 s, whichever
// comes first, so a test that goes wrong never leaves it running.
class LoopbackHTTPServer {
public:
    struct Reply {
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        // Announced in Content-Length instead of the body's size (the body is
        // still sent as it is): lets a test claim a huge body cheaply.
        std::optional<std::uint64_t> announcedLength;
    };

    explicit LoopbackHTTPServer(std::map<std::string, Reply> routes, int maximumRequests = 16);
    ~LoopbackHTTPServer();
    LoopbackHTTPServer(const LoopbackHTTPServer&) = delete;
    LoopbackHTTPServer& operator=(const LoopbackHTTPServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:<port>" followed by the path ("/a.txt").
    std::string url(const std::string& path) const;
    // The request targets served so far, in order.
    std::vector<std::string> requestedPaths() const;

    // A loopback port that nothing listens on (bound, then closed).
    static std::uint16_t unusedPort();

private:
    void serve(int maximumRequests);
    void answer(int connection);

    std::map<std::string, Reply> routes_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requested_;
    std::thread thread_;
};

} // namespace test_support
