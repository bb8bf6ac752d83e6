#include "base/error.h"

namespace git_client {

std::string Error::chain(std::string_view separator) const
{
    std::string out = m_message;
    for (Error const* e = cause(); e; e = e->cause()) {
        out += separator;
        out += e->message();
    }
    return out;
}

Error const& Error::root() const
{
    Error const* e = this;
    while (e->cause())
        e = e->cause();
    return *e;
}

} // namespace git_client
