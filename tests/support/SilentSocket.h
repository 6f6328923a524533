#pragma once

#include "tests/support/TemporaryFolder.h"

#include <string>

namespace test_support {

// A socket that accepts connections (the system does, into its backlog) and never says
// a word: a sound server that does not answer. Point PULSE_SERVER at address().
class SilentSocket {
public:
    // Listens at `name` in a folder of its own.
    explicit SilentSocket(const std::string& name = "native");
    ~SilentSocket();
    SilentSocket(const SilentSocket&) = delete;
    SilentSocket& operator=(const SilentSocket&) = delete;

    // "unix:" and the socket.
    const std::string& address() const { return address_; }

private:
    TemporaryFolder folder_;
    std::string address_;
    int socket_ = -1;
};

} // namespace test_support
