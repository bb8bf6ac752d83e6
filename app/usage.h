#pragma once

#include <optional>
#include <span>
#include <string>

namespace git_client {

enum class InfoRequest : uint8_t {
    Help = 0,
    Version = 1,
};

// Whether the command line asks for the usage ("--help", "-h") or the version ("--version"),
// skipping the values that follow the flags taking one. The first such request wins.
std::optional<InfoRequest> info_request(std::span<char const* const> arguments);

// The usage: flags, environment variables and keys.
std::string usage_text();

// "git_client " and the version.
std::string version_text();

} // namespace git_client
