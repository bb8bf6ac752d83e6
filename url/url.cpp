#include "url/url.h"

namespace git_client::url {

// FIXME: The parser itself is being written; this stub refuses everything.
Result<Url> Url::parse(std::string_view)
{
    return Error("URL parser not available");
}

Result<Url> Url::parse(std::string_view, Url const&)
{
    return Error("URL parser not available");
}

} // namespace git_client::url
