#pragma once

// Fetches and pushes through libgit2 as remote operations run them, for the transport tests:
// the repository, its configuration and the remote opened together, and libgit2's outcome.

#include "base/result.h"
#include "git2/git2.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace git_client::testing {

// A libgit2 return code with libgit2's message when it failed.
struct Outcome {
    int code = 0;
    std::string message;
};

inline Outcome outcome_of(int code)
{
    git_error const* last = git_error_last();
    return {code, code < 0 && last && last->message ? last->message : ""};
}

struct OpenedRemote {
    RepositoryPtr repository;
    ConfigPtr config; // for the operation's transport context
    RemotePtr remote;
};

enum class RemoteBy : uint8_t {
    Name = 0, // a remote configured in the repository
    Url = 1,  // an anonymous remote
};

// Opens the repository at `path`, its configuration and the remote `remote` names.
inline Result<OpenedRemote> open_remote(std::filesystem::path const& path,
                                        std::string const& remote, RemoteBy by)
{
    OpenedRemote opened;
    git_repository* repository = nullptr;
    if (git_repository_open(&repository, path.c_str()) != 0)
        return Error("cannot open " + path.string());
    opened.repository.reset(repository);
    git_config* config = nullptr;
    if (git_repository_config(&config, opened.repository.get()) != 0)
        return Error("cannot read configuration");
    opened.config.reset(config);
    git_remote* found = nullptr;
    if (by == RemoteBy::Name && git_remote_lookup(&found, repository, remote.c_str()) != 0)
        return Error("cannot find remote " + remote);
    if (by == RemoteBy::Url && git_remote_create_anonymous(&found, repository, remote.c_str()) != 0)
        return Error("cannot create remote " + remote);
    opened.remote.reset(found);
    return opened;
}

// Fetches every branch into "refs/remotes/<tracking>/", or along the remote's own refspecs
// when `tracking` is empty. Returns libgit2's code.
inline int fetch_branches(git_remote* remote, std::string const& tracking,
                          git_remote_callbacks const* callbacks = nullptr)
{
    std::string refspec = "+refs/heads/*:refs/remotes/" + tracking + "/*";
    char* refspecs[] = {refspec.data()};
    git_strarray list{refspecs, 1};
    git_fetch_options options = GIT_FETCH_OPTIONS_INIT;
    if (callbacks)
        options.callbacks = *callbacks;
    return git_remote_fetch(remote, tracking.empty() ? nullptr : &list,
                            callbacks ? &options : nullptr, nullptr);
}

// Pushes "main" to the remote's "main". Returns libgit2's code; a reference update the server
// refused leaves "<refname>: <status>" in `refused`.
inline int push_main(git_remote* remote, std::string& refused)
{
    char refspec[] = "refs/heads/main:refs/heads/main";
    char* refspecs[] = {refspec};
    git_strarray list{refspecs, 1};
    git_push_options options = GIT_PUSH_OPTIONS_INIT;
    options.callbacks.push_update_reference = [](char const* refname, char const* status,
                                                 void* payload) noexcept {
        if (status)
            *static_cast<std::string*>(payload) = std::string(refname) + ": " + status;
        return 0;
    };
    options.callbacks.payload = &refused;
    return git_remote_push(remote, &list, &options);
}

} // namespace git_client::testing
