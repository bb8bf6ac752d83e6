#pragma once

#include <git2.h>

namespace git_client {

// libgit2 transport factory for "http" and "https" remotes.
int http_transport_factory(git_transport** out, git_remote* owner, void* payload) noexcept;

} // namespace git_client
