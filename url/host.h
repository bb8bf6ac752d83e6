#pragma once

#include "base/result.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace git_client::url {

// Special schemes parse hosts as domains (IDNA, IPv4 numbers); the others keep an opaque
// host, only percent-encoding control bytes.
enum class HostKind : uint8_t {
    Domain,
    Opaque,
};

// Parses a host as written between "//" (after any user info) and the port, and returns its
// serialisation: a lowercase ASCII domain, a dotted IPv4 address, "[v6]" in compressed form,
// or the percent-encoded opaque host. Fails with a short reason.
[[nodiscard]] Result<std::string> parse_host(std::string_view input, HostKind kind);

// Parses the text between the brackets of an IPv6 host into its eight pieces.
[[nodiscard]] Result<std::array<uint16_t, 8>> parse_ipv6(std::string_view input);
std::string serialize_ipv6(std::array<uint16_t, 8> const& address);

// Parses a dotted IPv4 host, accepting one to four parts in decimal, octal ("0" prefix) or hex
// ("0x" prefix).
[[nodiscard]] Result<uint32_t> parse_ipv4(std::string_view input);
std::string serialize_ipv4(uint32_t address);

// The domain's ASCII form under UTS #46 nontransitional processing, as URL hosts use it.
[[nodiscard]] Result<std::string> domain_to_ascii(std::string_view domain);

} // namespace git_client::url
