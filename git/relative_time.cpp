/*
 * Turns the seconds between now and a commit into age text, choosing the largest unit that fits
 * and rounding down.
 */
#include "git/relative_time.h"

#include <limits>

namespace git_client {

namespace {

int64_t saturating_difference(int64_t a, int64_t b)
{
    int64_t result;
    if (!__builtin_sub_overflow(a, b, &result))
        return result;
    // Only opposite signs overflow: a negative b pushes the age past the maximum, clamping to
    // years; otherwise it clamps to the minimum, "just now".
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

std::string ago(int64_t n, char const* unit)
{
    return std::to_string(n) + " " + unit + (n >= 2 ? "s" : "") + " ago";
}

} // namespace

std::string relative_time(int64_t now, int64_t commit_time)
{
    int64_t const d = saturating_difference(now, commit_time);
    if (d < 60)
        return "just now";
    if (d < 3600)
        return ago(d / 60, "minute");
    if (d < 86400)
        return ago(d / 3600, "hour");
    if (d < 604800)
        return ago(d / 86400, "day");
    if (d < 2592000)
        return ago(d / 604800, "week");
    if (d < 31536000)
        return ago(d / 2592000, "month");
    return ago(d / 31536000, "year");
}

} // namespace git_client
