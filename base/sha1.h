#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace git_client {

// SHA-1 of `bytes`: the checksum that seals git's index-like files (the commit-graph among
// them), not a defence against collisions.
std::array<uint8_t, 20> sha1(std::string_view bytes);

} // namespace git_client
