/*
 * Binds a Unix stream socket in a temporary folder and listens on it without ever calling accept,
 * so clients connect and then wait.
 */
#include "tests/support/SilentSocket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace test_support {

SilentSocket::SilentSocket(const std::string& name) {
    const std::string path = (folder_ / name).string();
    address_ = "unix:" + path;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its terminating null too, hence >= here and size() + 1 below.
    if (path.size() >= sizeof address.sun_path)
        std::abort();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket_, 64) != 0)
        std::abort();
}

SilentSocket::~SilentSocket() { ::close(socket_); }

} // namespace test_support
