/*
 * Decides whether a response's WWW-Authenticate headers offer HTTP Basic and, if they do, asks the
 * credential helpers for a username and password within the time the operation has left.
 * offers_basic_authentication parses each header value with the local splitters;
 * acquire_http_credentials checks that offer, works out the helpers' deadline, and refuses an
 * incomplete answer.
 */
#include "transport/http_credentials.h"

#include "transport/credential_helper.h"
#include "transport/http_client.h"
#include "transport/http_transport.h"

#include <algorithm>
#include <chrono>

namespace git_client {

namespace {

bool is_visible_ascii(std::string const& value)
{
    // A value with control bytes or non-ASCII bytes is skipped whole, not parsed.
    return std::all_of(value.begin(), value.end(),
                       [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); });
}

// Splits a header value at the commas that are not inside a quoted string.
std::vector<std::string_view> split_challenge_list(std::string_view value)
{
    // Example: `Basic realm="a,b", Bearer` yields `Basic realm="a,b"` and ` Bearer`. A backslash
    // inside quotes skips the next character, so `\"` does not end the quote; an empty value gives
    // one empty piece.
    std::vector<std::string_view> pieces;
    bool quoted = false;
    size_t start = 0;
    for (size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (quoted && c == '\\') {
            ++i;
            continue;
        }
        if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted) {
            pieces.push_back(value.substr(start, i - start));
            start = i + 1;
        }
    }
    pieces.push_back(value.substr(start));
    return pieces;
}

std::vector<std::string_view> split_whitespace(std::string_view text)
{
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < text.size()) {
        // Only spaces and tabs separate words.
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t')
            ++i;
        if (i > start)
            words.push_back(text.substr(start, i - start));
    }
    return words;
}

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    // Case folding covers ASCII letters only, and strings of different lengths never compare
    // equal.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        };
        return lower(x) == lower(y);
    });
}

} // namespace

bool offers_basic_authentication(std::vector<std::string> const& challenges)
{
    for (auto const& value : challenges) {
        if (!is_visible_ascii(value))
            continue;
        for (auto piece : split_challenge_list(value)) {
            auto words = split_whitespace(piece);
            // "Basic realm=x" offers the scheme; "basic=x" or "basic =x" is a parameter.
            if (!words.empty() && equals_ignoring_case(words[0], "basic") &&
                (words.size() < 2 || !words[1].starts_with('=')))
                return true;
        }
    }
    return false;
}

Result<HttpCredentials> acquire_http_credentials(HttpResponse const& response,
                                                 HttpState const& state)
{
    using Clock = std::chrono::steady_clock;
    if (!offers_basic_authentication(response.header_values("WWW-Authenticate")))
        return Error("Git server did not offer supported HTTP Basic authentication");

    auto now = Clock::now();
    if (now >= state.deadline)
        return Error("Git HTTP operation timed out");
    // The helpers get their own budget, but never more than the operation has left.
    Clock::duration remaining = state.deadline - now;
    Clock::duration budget = remaining;
    // Compared in whole milliseconds. Example: 30 s left and a 10 s helper budget give 10 s; 5 s
    // left keeps the budget at 5 s.
    if (state.limits.helper_budget < std::chrono::ceil<std::chrono::milliseconds>(remaining))
        budget = std::chrono::duration_cast<Clock::duration>(state.limits.helper_budget);
    // Keeps now + budget from overflowing the clock.
    if (now > Clock::time_point::max() - budget)
        return Error("credential deadline unavailable");

    auto answer = TRY(ask_credential_helpers(state.scope, now + budget));
    // An answer without complete credentials is refused here, so no Basic request is ever sent
    // with part of them.
    if (!answer.complete())
        return Error("authentication failed: configure a Git credential helper");
    return HttpCredentials{std::move(*answer.username), std::move(*answer.password)};
}

} // namespace git_client
