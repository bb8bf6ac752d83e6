#pragma once

#include <git2.h>

namespace git_client {

// libgit2 transport factory for "ssh", "git+ssh" and "ssh+git" remotes.
int ssh_transport_factory(git_transport** out, git_remote* owner, void* payload) noexcept;

} // namespace git_client
