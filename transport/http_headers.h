#pragma once

// Response and request header lists as the HTTP client keeps them: (name in lowercase, value)
// in the order received.

#include "url/ascii.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace git_client {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Splits a "Name: value" line (without its line end) into the name in lowercase and the value
// without the spaces and tabs around it; nothing for a line without a colon.
inline std::optional<std::pair<std::string, std::string>>
parse_http_header_line(std::string_view line)
{
    size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    return std::pair{url::ascii_lowercase(line.substr(0, colon)), std::string(value)};
}

// Every value of the header `name` (any letter case), in the order received.
inline std::vector<std::string> http_header_values(HttpHeaders const& headers,
                                                   std::string_view name)
{
    std::string wanted = url::ascii_lowercase(name);
    std::vector<std::string> values;
    for (auto const& [header_name, value] : headers) {
        if (header_name == wanted)
            values.push_back(value);
    }
    return values;
}

// The first value of the header `name` (any letter case), or nothing.
inline std::optional<std::string> http_header_value(HttpHeaders const& headers,
                                                    std::string_view name)
{
    auto values = http_header_values(headers, name);
    if (values.empty())
        return std::nullopt;
    return std::move(values.front());
}

} // namespace git_client
