// labels: http network
#include "transport/http_credentials.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace git_client {
namespace {

TEST(HttpBasicChallenge, Table)
{
    // Basic counts only as a challenge's scheme token, in any letter case, followed by a space, a
    // tab or the end of the value. It does not count inside quoted strings (escaped quotes
    // included) or as a parameter name. A header value with bytes outside visible ASCII is
    // ignored, but a later header can still offer Basic.
    struct Case {
        char const* name;
        std::vector<std::string> headers;
        bool basic;
    } const cases[] = {
        {"basic_with_realm", {"Basic realm=\"git\""}, true},
        {"bare_scheme_any_case", {"bAsIc"}, true},
        {"tab_separated", {"Basic\trealm=x"}, true},
        {"negotiate_then_basic_in_one_value", {"Negotiate, Basic realm=\"x\""}, true},
        {"second_header", {"Digest realm=x, nonce=y", "Basic realm=y"}, true},
        {"bearer_only", {"Bearer realm=\"example\""}, false},
        {"comma_inside_quotes", {"Bearer realm=\"a, Basic b\""}, false},
        {"escaped_quote_inside_quotes", {"Bearer realm=\"a\\\", Basic b\""}, false},
        {"basic_as_parameter_name", {"Bearer error=x, basic=y"}, false},
        {"basic_as_spaced_parameter", {"Bearer x, basic =y"}, false},
        {"not_visible_ascii", {"Basic realm=\"caf\xc3\xa9\""}, false},
        {"control_character", {"Basic realm=\"a\x01\""}, false},
        {"visible_after_invisible", {"Basic realm=\"\xff\"", "Basic realm=ok"}, true},
        {"no_header", {}, false},
        {"basic_prefix_only", {"Basically"}, false},
    };
    for (auto const& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(offers_basic_authentication(row.headers), row.basic);
    }
}

} // namespace
} // namespace git_client
