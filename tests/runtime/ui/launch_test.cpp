/*
 * Tests launch-argument parsing and the headless launch step. LaunchArgs::parse gets argument
 * lists along with this file's claimed flags and scene names, and its results are checked for
 * claimed-flag values, runtime options (scene, theme, automation, size) and the exact text of
 * usage errors. run_headless_part is then driven with a config whose handler returns a fixed
 * LaunchOutcome, to check whether a window is to be opened and which exit status follows.
 */
#include "runtime/ui/launch.h"

#include "tests/support/test_support.h"

namespace zarn_ui::launch {
namespace {

std::vector<std::string> const flags = {"--stage-commit", "--shots-narrow"};
std::vector<std::string> const scenes = {"changes", "history", "empty"};

// Passes the shared flag and scene lists so each case supplies only its arguments. The list starts
// directly with options: no program name comes first, which is why a lone "stray" is reported as
// an unknown argument.
git_client::Result<LaunchArgs> parse(std::vector<char const*> arguments)
{
    return LaunchArgs::parse(arguments, flags, scenes);
}

TEST(LaunchArgs, ClaimedFlagsAndRuntimeOptions)
{
    // Both "--flag value" and "--flag=value" forms are accepted, for claimed flags and for runtime
    // options alike.
    auto args = parse({"--stage-commit", "fix: a thing", "--scene", "history", "--theme=dark",
                       "--shots-narrow=o.png"});
    ASSERT_OK(args);
    EXPECT_EQ(args.value().value("--stage-commit"), "fix: a thing");
    EXPECT_EQ(args.value().value("--shots-narrow"), "o.png");
    // A flag that is neither claimed nor given reads back as nullopt rather than as an error.
    EXPECT_EQ(args.value().value("--other"), std::nullopt);
    EXPECT_EQ(args.value().scene(), "history");
    EXPECT_EQ(args.value().theme(), "dark");

    // A value that looks like a flag is still the value.
    auto dashed = parse({"--stage-commit", "--scene"});
    ASSERT_OK(dashed);
    EXPECT_EQ(dashed.value().value("--stage-commit"), "--scene");
    EXPECT_EQ(dashed.value().scene(), std::nullopt);

    // An empty list parses successfully and leaves every value unset.
    auto empty = parse({});
    ASSERT_OK(empty);
    EXPECT_EQ(empty.value().value("--stage-commit"), std::nullopt);
}

TEST(LaunchArgs, AutomationOptionsTakeNoValueExceptTheSize)
{
    // --automation is a bare switch, so the "--size" after it is read as its own option with
    // "900x700" as its value.
    auto args = parse({"--automation", "--size", "900x700", "--scene", "history"});
    ASSERT_OK(args);
    EXPECT_TRUE(args.value().automation());
    EXPECT_FALSE(args.value().automation_socket());
    EXPECT_EQ(args.value().size(), std::make_pair(900, 700));
    EXPECT_EQ(args.value().scene(), "history");

    // --automation-socket is a separate switch from --automation; each boolean is set only by its
    // own flag, and size stays unset when not given.
    auto window = parse({"--automation-socket", "--theme", "dark"});
    ASSERT_OK(window);
    EXPECT_TRUE(window.value().automation_socket());
    EXPECT_FALSE(window.value().automation());
    EXPECT_EQ(window.value().size(), std::nullopt);
}

TEST(LaunchArgs, UsageErrors)
{
    // Each case must fail with exactly this message. "100x700" fails because 100 is below the 200
    // minimum, and "9x9x9" fails because it has more than one separator.
    struct Case {
        std::vector<char const*> arguments;
        char const* message;
    } const cases[] = {
        {{"--scene", "nowhere"}, "unknown scene \"nowhere\" (scenes: changes, history, empty)"},
        {{"--theme", "blue"}, "unknown theme \"blue\" (themes: light, dark)"},
        {{"--stage-commit"}, "--stage-commit needs a value"},
        {{"stray"}, "unknown argument \"stray\""},
        {{"--verbose"}, "unknown argument \"--verbose\""},
        {{"--automation=yes"}, "--automation takes no value"},
        {{"--size", "900"}, "--size needs WIDTHxHEIGHT, each from 200 to 16384, not \"900\""},
        {{"--size", "100x700"},
         "--size needs WIDTHxHEIGHT, each from 200 to 16384, not \"100x700\""},
        {{"--size", "9x9x9"}, "--size needs WIDTHxHEIGHT, each from 200 to 16384, not \"9x9x9\""},
    };
    // ASSERT inside the loop stops the test at the first case that unexpectedly parses; the
    // streamed message names that case.
    for (auto const& c : cases) {
        auto args = parse(c.arguments);
        ASSERT_TRUE(args.is_error()) << c.message;
        EXPECT_EQ(args.error().message(), c.message);
    }
}

TEST(LaunchArgs, HandlerOutcomeDecidesTheExit)
{
    struct Case {
        LaunchOutcome outcome;
        bool opens_window;
        int exit_status;
    } const cases[] = {
        {LaunchOutcome::not_handled(), true, 0},
        {LaunchOutcome::handled(), false, 0},
        {LaunchOutcome::failed("broken"), false, 1},
    };
    for (auto const& c : cases) {
        // A fresh config is built for each case. argv holds only the program name (argc 1), so the
        // handler's fixed outcome alone decides: not_handled opens the window with status 0,
        // handled exits 0 with no window, and failed exits 1.
        LaunchConfig config;
        config.claimed_flags = flags;
        config.scenes = scenes;
        config.launch_args_handler = [&](LaunchArgs const&) { return c.outcome; };
        // argv must be an array of mutable char*, so the program name is copied into a writable
        // array.
        char program[] = "git_client";
        char* argv[] = {program, nullptr};
        auto decision = run_headless_part(config, 1, argv);
        EXPECT_EQ(decision.open_window_with.has_value(), c.opens_window);
        EXPECT_EQ(decision.exit_status, c.exit_status);
    }
}

} // namespace
} // namespace zarn_ui::launch
