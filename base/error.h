#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace git_client {

// An error is a message with an optional cause, forming a chain from the outermost context
// down to the library's own text. Copies share the cause.
class Error {
public:
    explicit Error(std::string message)
        : m_message(std::move(message))
    {
    }
    Error(std::string message, Error cause)
        : m_message(std::move(message))
        , m_cause(std::make_shared<Error const>(std::move(cause)))
    {
    }

    std::string const& message() const { return m_message; }
    Error const* cause() const { return m_cause.get(); }

    // The whole chain, outermost first, joined by the separator.
    std::string chain(std::string_view separator = ": ") const;

    // The innermost error of the chain (this one when it has no cause).
    Error const& root() const;

private:
    std::string m_message;
    std::shared_ptr<Error const> m_cause;
};

} // namespace git_client
