#pragma once

#include <cstdint>
#include <string_view>

namespace git_client {

// SipHash-1-3 of `bytes` under the 128-bit key (k0, k1).
uint64_t siphash13(std::string_view bytes, uint64_t k0 = 0, uint64_t k1 = 0);

} // namespace git_client
