/*
 * Checks the program's usage text and its recognition of --help and --version against the parsers'
 * own option tables. parsed_flags collects every flag from the program's launch config, the
 * runtime's options and the automation client's options. The first test requires each of these,
 * along with the info flags and the variables the program reads, to appear in the usage as a whole
 * word, using mentions. The second test requires that a flag's value is never taken as a request,
 * and it pins down which request wins when both appear.
 */
#include "app/usage.h"

#include "app/launch_handler.h"
#include "runtime/ui/automation_mode.h"
#include "runtime/ui/launch.h"

#include "tests/support/test_support.h"

#include <string>
#include <string_view>
#include <vector>

namespace git_client {
namespace {

// Whether `text` holds `name` as a whole word: "--automation" inside "--automation-socket"
// does not count.
bool mentions(std::string_view text, std::string_view name)
{
    // Letters, digits, '-' and '_' count as part of a name, so "--automation" directly followed by
    // "-socket" fails the end test.
    auto const is_name_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    };
    // Searching again from at + 1 means a match that fails the word-boundary test does not end the
    // search; the next occurrence is still tried.
    for (size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
        bool const starts = at == 0 || !is_name_char(text[at - 1]);
        size_t const end = at + name.size();
        bool const ends = end == text.size() || !is_name_char(text[end]);
        if (starts && ends)
            return true;
    }
    return false;
}

// Every flag the parsers take, from their own tables: the program's flags, the runtime's
// options and the automation client's.
std::vector<std::string> parsed_flags()
{
    // Duplicates are kept; a flag listed twice is simply checked twice.
    std::vector<std::string> flags;
    for (auto const& flag : make_launch_config().claimed_flags)
        flags.push_back(flag);
    for (auto const& option : zarn_ui::launch::runtime_options())
        flags.emplace_back(option.name);
    for (auto const& option : zarn_ui::automation::client_call_options())
        flags.emplace_back(option.name);
    return flags;
}

TEST(Usage, NamesEveryFlagTheParsersTakeAndEveryVariableTheProgramReads)
{
    std::string const usage = usage_text();
    std::vector<std::string> names = parsed_flags();
    // Keeps the test from passing without checking anything when the tables come back empty.
    ASSERT_GE(names.size(), 10u) << "the parsers' tables are empty";
    for (char const* info : {"-h", "--help", "--version"})
        names.emplace_back(info);
    names.push_back(make_launch_config().automation_socket_variable);
    for (char const* variable : {"GIT_CLIENT_REPO", "GIT_CLIENT_SAMPLE", "GIT_CLIENT_SCREEN",
                                 "GIT_CLIENT_SPLIT", "GIT_CLIENT_FLAP_OPEN", "GIT_CLIENT_NO_A11Y"})
        names.emplace_back(variable);
    for (auto const& name : names)
        EXPECT_TRUE(mentions(usage, name)) << name << " is missing from the usage";
}

TEST(Usage, TheValueOfAFlagIsNeverTakenForARequest)
{
    // Every claimed flag of the program is treated as taking a value, while runtime and client
    // options count only when marked takes_value.
    std::vector<std::string> with_values;
    for (auto const& flag : make_launch_config().claimed_flags)
        with_values.push_back(flag);
    for (auto const& option : zarn_ui::launch::runtime_options()) {
        if (option.takes_value)
            with_values.emplace_back(option.name);
    }
    for (auto const& option : zarn_ui::automation::client_call_options()) {
        if (option.takes_value)
            with_values.emplace_back(option.name);
    }
    for (auto const& flag : with_values) {
        // Right after such a flag, "--help" is that flag's value and so no request. With "x" as
        // the value, the "--version" that follows counts.
        std::vector<char const*> const value_only = {flag.c_str(), "--help"};
        EXPECT_EQ(info_request(value_only), std::nullopt) << flag;
        std::vector<char const*> const then_help = {flag.c_str(), "x", "--version"};
        EXPECT_EQ(info_request(then_help), InfoRequest::Version) << flag;
    }

    // These cases show that a flag without a value (--automation) or with its value after '=' does
    // not swallow the next argument, and that when both requests appear the first one wins.
    struct Case {
        std::vector<char const*> arguments;
        std::optional<InfoRequest> expected;
    } const cases[] = {
        {{}, std::nullopt},
        {{"-h"}, InfoRequest::Help},
        {{"--automation", "--help"}, InfoRequest::Help},
        {{"--theme=dark", "--help"}, InfoRequest::Help},
        {{"--version", "--help"}, InfoRequest::Version},
    };
    for (auto const& c : cases) {
        std::string name;
        // Joins the arguments into a label, so a failure shows which argument list it came from.
        for (char const* argument : c.arguments)
            name += std::string(argument) + " ";
        EXPECT_EQ(info_request(c.arguments), c.expected) << name;
    }
}

} // namespace
} // namespace git_client
