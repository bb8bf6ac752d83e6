#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace git_client {

// The bytes as lowercase hexadecimal, two digits per byte ("main" is "6d61696e").
std::string hex_bytes(std::string_view bytes);

// The bytes written by hex_bytes; none when `hex` has an odd length or anything but the
// digits 0-9 and a-f.
std::optional<std::string> parse_hex_bytes(std::string_view hex);

} // namespace git_client
