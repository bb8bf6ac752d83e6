#include "git2/git2.h"

#include <mutex>

namespace git_client {

void ensure_libgit2_initialized()
{
    static std::once_flag once;
    std::call_once(once, [] { git_libgit2_init(); });
}

Error git_error_for(int code)
{
    ::git_error const* last = git_error_last();
    if (last && last->message && *last->message)
        return Error(last->message);
    return Error("libgit2 error " + std::to_string(code));
}

Error git_context_error(std::string context, int code)
{
    return Error(std::move(context), git_error_for(code));
}

} // namespace git_client
