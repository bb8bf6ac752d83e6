/*
 * Starts libgit2 once per process and turns its last recorded error into an Error that carries the
 * failing code.
 */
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
    // With no recorded error, the class is GIT_ERROR_NONE and the message names only the code.
    int klass = last ? last->klass : GIT_ERROR_NONE;
    ErrorCode kind{ErrorDomain::Git, code, klass};
    if (last && last->message && *last->message)
        return Error(last->message).with_code(kind);
    return Error("libgit2 error " + std::to_string(code)).with_code(kind);
}

Error git_context_error(std::string context, int code)
{
    return Error(std::move(context), git_error_for(code));
}

} // namespace git_client
