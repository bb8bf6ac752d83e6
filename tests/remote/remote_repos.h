#pragma once

// Repositories for remote-operation tests: a bare "server" repository with history on
// "main" and working clones of it, made with the git CLI.

#include "tests/support/repository_fixtures.h"
#include "tests/support/test_support.h"

#include <filesystem>
#include <string>

namespace git_client::testing {

// A working clone of `bare` (a local path) with the test identity; "origin" then points at
// `url` when one is given, so that only the program under test talks to that URL.
inline std::filesystem::path clone_repository(std::filesystem::path const& bare,
                                              std::filesystem::path const& dest,
                                              std::string const& url = {})
{
    git(dest.parent_path(), {"clone", "-q", bare.string(), dest.string()});
    git(dest, {"config", "user.name", "Test User"});
    git(dest, {"config", "user.email", "test@example.com"});
    if (!url.empty())
        git(dest, {"remote", "set-url", "origin", url});
    return dest;
}

// Makes `bare` a bare repository whose "main" holds a.txt and b.txt in one commit, using
// `scratch` as a temporary working tree.
inline void make_seeded_bare(std::filesystem::path const& bare,
                             std::filesystem::path const& scratch)
{
    std::filesystem::create_directories(bare);
    git(bare, {"init", "-q", "--bare", "-b", "main"});
    push_initial_commit(scratch, bare, {{"a.txt", "one\n"}, {"b.txt", "bee\n"}});
}

// A seeded bare repository (the "server") and a working clone of it, "work", under `root`.
// With a `url`, the clone's "origin" points there instead of at the bare repository's path.
class ServerAndClone {
  public:
    explicit ServerAndClone(std::filesystem::path root, std::filesystem::path bare = {},
                            std::string url = {})
        : m_root(std::move(root)), m_bare(bare.empty() ? m_root / "server.git" : std::move(bare))
    {
        make_seeded_bare(m_bare, m_root / "seed");
        clone_repository(m_bare, work(), url);
    }

    std::filesystem::path const& bare() const { return m_bare; }
    std::filesystem::path work() const { return m_root / "work"; }

    // Another user's commit on the server's "main": a.txt changed, c.txt added. Returns its id.
    std::string advance_server() const
    {
        auto other = m_root / "other";
        std::filesystem::remove_all(other);
        clone_repository(m_bare, other);
        write_file(other / "c.txt", "sea\n");
        git(other, {"add", "c.txt"});
        commit_file(other, "a.txt", "one\ntwo\n", "server change");
        git(other, {"push", "-q", "origin", "main"});
        std::filesystem::remove_all(other);
        return rev_parse(m_bare, "main");
    }

  private:
    std::filesystem::path m_root;
    std::filesystem::path m_bare;
};

} // namespace git_client::testing
