#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace velmora {

// An error whose message is answered to clients: it keeps the whole text, which what() cuts at a NUL byte
// that a client's text may hold.
class MessageException : public std::runtime_error {
public:
    explicit MessageException(const std::string& message) : std::runtime_error(message), message_(message) {}

    const std::string& message() const noexcept { return message_; }

    // The whole message of one of these, else what() says.
    static std::string messageOf(const std::exception& e);

private:
    std::string message_;
};

}  // namespace velmora
