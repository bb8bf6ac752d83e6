/*
 * Implements Error's errno constructors and its walks along the chain. Each walk follows cause()
 * inward from this error until the cause is null.
 */
#include "base/error.h"

#include "base/errno_text.h"

namespace git_client {

Error Error::from_errno(int errno_value)
{
    // The errno text becomes the message and the value becomes the Errno code, so
    // find_code(ErrorDomain::Errno) can recover it later.
    return Error(errno_text(errno_value)).with_code({ErrorDomain::Errno, errno_value});
}

Error Error::from_errno(std::string context, int errno_value)
{
    return Error(std::move(context), from_errno(errno_value));
}

std::optional<ErrorCode> Error::find_code(ErrorDomain domain) const
{
    // The outermost code wins: a wrapper's code is found before its cause's.
    for (Error const* e = this; e; e = e->cause()) {
        if (e->m_code && e->m_code->domain == domain)
            return e->m_code;
    }
    return std::nullopt;
}

std::string Error::chain(std::string_view separator) const
{
    std::string out = m_message;
    for (Error const* e = cause(); e; e = e->cause()) {
        out += separator;
        out += e->message();
    }
    return out;
}

std::string user_text(Error const& error)
{
    return error.chain(": ");
}

Error const& Error::root() const
{
    Error const* e = this;
    while (e->cause())
        e = e->cause();
    return *e;
}

} // namespace git_client
