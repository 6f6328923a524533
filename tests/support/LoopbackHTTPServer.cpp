/*
 * Answers HTTP requests on a loopback port from a table of replies, on a thread of its own. The
 * constructor binds and listens before it starts that thread, so a client may connect as soon as
 * the object exists. serve() takes one connection at a time and hands it to answer(), which reads
 * the request head, notes its target and sends the reply. The noted targets are shared with the
 * caller's thread under mutex_, and an atomic flag ends the loop.
 */
#include "tests/support/LoopbackHTTPServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string_view>

namespace test_support {

namespace {

constexpr auto serverLifetime = std::chrono::seconds(30);
constexpr int pollMilliseconds = 50;

const char* reasonPhrase(int status) {
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

int loopbackSocket(std::uint16_t* port) {
    const int socketHandle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socketHandle < 0) std::abort();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname() below reads back which one it chose.
    address.sin_port = 0;
    if (::bind(socketHandle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
    socklen_t length = sizeof address;
    ::getsockname(socketHandle, reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(address.sin_port);
    return socketHandle;
}

void sendAll(int connection, std::string_view bytes) {
    while (!bytes.empty()) {
        // send() may take only part of the bytes, hence the loop. Without MSG_NOSIGNAL, a client
        // that has closed its end would raise SIGPIPE and by default end the whole test process.
        const ssize_t sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return;  // the client went away
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
}

} // namespace

LoopbackHTTPServer::LoopbackHTTPServer(std::map<std::string, Reply> routes, int maximumRequests)
    : routes_(std::move(routes)) {
    listener_ = loopbackSocket(&port_);
    if (::listen(listener_, 8) != 0) std::abort();
    thread_ = std::thread([this, maximumRequests] { serve(maximumRequests); });
}

LoopbackHTTPServer::~LoopbackHTTPServer() {
    stopping_ = true;
    // Joined before the listener is closed, since serve() still polls that descriptor until it
    // sees the flag.
    thread_.join();
    ::close(listener_);
}

std::string LoopbackHTTPServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> LoopbackHTTPServer::requestedPaths() const {
    std::lock_guard lock(mutex_);
    return requested_;
}

std::uint16_t LoopbackHTTPServer::unusedPort() {
    std::uint16_t port = 0;
    ::close(loopbackSocket(&port));
    return port;
}

void LoopbackHTTPServer::serve(int maximumRequests) {
    const auto end = std::chrono::steady_clock::now() + serverLifetime;
    int served = 0;
    while (!stopping_ && served < maximumRequests && std::chrono::steady_clock::now() < end) {
        pollfd waiting{listener_, POLLIN, 0};
        // The short timeout bounds how long an idle loop takes to notice stopping_ or the end of
        // its lifetime.
        if (::poll(&waiting, 1, pollMilliseconds) <= 0) continue;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) continue;
        answer(connection);
        ::close(connection);
        // Counts the connection even when answer() returned early without a reply.
        ++served;
    }
}

void LoopbackHTTPServer::answer(int connection) {
    std::string request;
    char buffer[2048];
    // The blank line may be split across two reads, so the whole text is searched each time.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        pollfd readable{connection, POLLIN, 0};
        if (::poll(&readable, 1, 2000) <= 0) return;
        const ssize_t received = ::recv(connection, buffer, sizeof buffer, 0);
        if (received <= 0) return;
        request.append(buffer, static_cast<std::size_t>(received));
    }
    // "GET /path HTTP/1.1"
    const auto firstBlank = request.find(' ');
    const auto secondBlank = request.find(' ', firstBlank + 1);
    if (firstBlank == std::string::npos || secondBlank == std::string::npos) return;
    // For "GET /a.txt HTTP/1.1" the blanks are at 3 and 10, so 6 characters from 4 on give
    // "/a.txt".
    const std::string path = request.substr(firstBlank + 1, secondBlank - firstBlank - 1);
    {
        // Noted before the reply goes out, so a client that has its reply finds its target in
        // requestedPaths().
        std::lock_guard lock(mutex_);
        requested_.push_back(path);
    }

    const auto route = routes_.find(path);
    const Reply reply = route != routes_.end() ? route->second : Reply{404, "not found", {}, std::nullopt};
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
    head += "Content-Length: " + std::to_string(reply.announcedLength.value_or(reply.body.size())) + "\r\n";
    head += "Connection: close\r\n";
    for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
    head += "\r\n";
    sendAll(connection, head);
    sendAll(connection, reply.body);
}

} // namespace test_support
