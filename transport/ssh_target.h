#pragma once

#include "base/result.h"

#include <cstdint>
#include <git2/sys/transport.h>
#include <optional>
#include <string>
#include <string_view>

namespace git_client {

// Where an SSH remote lives and what to run there.
struct SshTarget {
    std::string host; // Never empty; IPv6 brackets removed.
    uint16_t port = 22;
    std::string user;    // Never empty.
    std::string path;    // Never empty, never starts with "-".
    std::string command; // "git-upload-pack '/srv/repo.git'" and the like.

    bool operator==(SshTarget const&) const = default;
};

// Turns the remote text libgit2 hands over ("ssh://user@host:port/path" and its "git+ssh" /
// "ssh+git" spellings, or scp-like "user@host:path") into a target. An empty user falls back
// to `configured_username`, then $USER, then $USERNAME. Fails with a user-facing message.
[[nodiscard]] Result<SshTarget>
parse_ssh_target(std::string_view url, git_smart_service_t service,
                 std::optional<std::string> const& configured_username);

// Decodes "%XX" escapes in the user or path of an ssh:// URL. Fails on a malformed escape or
// when the decoded bytes are not UTF-8.
[[nodiscard]] Result<std::string> percent_decode_ssh(std::string_view text);

// The remote command for `service`: the program, one space and the path quoted for a POSIX
// shell, so the path can never become a second argument or a second command.
std::string ssh_remote_command(git_smart_service_t service, std::string_view path);

} // namespace git_client
