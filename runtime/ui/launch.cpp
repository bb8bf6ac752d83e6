/*
 * Turns the command line into LaunchArgs and decides, before any window exists, whether the
 * program ends or goes on to open one. LaunchArgs::parse walks the arguments once. It matches each
 * name first against the program's claimed flags and only then against the runtime's fixed option
 * table, and checks scene, theme and size values as it stores them. run_headless_part drops the
 * program name and parses. On a parse error it prints the error with a usage line and returns
 * status 2; otherwise it lets the launch-argument handler end the run or hand the arguments back
 * for the window.
 */
#include "runtime/ui/launch.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace zarn_ui::launch {

using git_client::Error;
using git_client::Result;

namespace {

constexpr std::string_view scene_option = "--scene";
constexpr std::string_view theme_option = "--theme";
constexpr std::string_view shot_option = "--shot";
constexpr std::string_view size_option = "--size";
constexpr std::string_view automation_option = "--automation";
constexpr std::string_view automation_socket_option = "--automation-socket";

// The second field is takes_value: the four options marked true read a value, while the two
// automation switches are bare flags that parse turns into booleans.
constexpr std::array<RuntimeOption, 6> options = {{
    {scene_option, true},
    {theme_option, true},
    {shot_option, true},
    {size_option, true},
    {automation_option, false},
    {automation_socket_option, false},
}};

RuntimeOption const* find_option(std::string_view name)
{
    auto const found =
        std::find_if(options.begin(), options.end(),
                     [&](RuntimeOption const& option) { return option.name == name; });
    // nullptr marks a name that is not a runtime option, so parse then needs it to be a claimed
    // flag.
    return found == options.end() ? nullptr : &*found;
}

// "WxH" with both between 200 and 16384.
std::optional<std::pair<int, int>> parse_size(std::string_view text)
{
    // The first 'x' splits the text, so "1280x800x2" leaves "800x2" as the height, which the digit
    // check rejects.
    size_t x = text.find('x');
    if (x == std::string_view::npos)
        return std::nullopt;
    auto number = [](std::string_view digits) -> std::optional<int> {
        // At most five digits keeps value * 10 within int before the range check, so a six-digit
        // side fails here.
        if (digits.empty() || digits.size() > 5)
            return std::nullopt;
        int value = 0;
        for (char c : digits) {
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + (c - '0');
        }
        // Example: "1280x800" gives (1280, 800), while "100x800" returns nothing because 100 is
        // below 200.
        if (value < 200 || value > 16384)
            return std::nullopt;
        return value;
    };
    auto width = number(text.substr(0, x));
    auto height = number(text.substr(x + 1));
    if (!width || !height)
        return std::nullopt;
    return std::make_pair(*width, *height);
}

// Lists the accepted scenes in error messages; the separator goes only between items.
std::string join(std::span<std::string const> items)
{
    std::string out;
    for (auto const& item : items) {
        if (!out.empty())
            out += ", ";
        out += item;
    }
    return out;
}

} // namespace

std::span<RuntimeOption const> runtime_options()
{
    return options;
}

std::optional<std::string> LaunchArgs::value(std::string_view flag) const
{
    // A linear scan; parse keeps at most one entry per name, so the first match is the only one.
    for (auto const& [name, text] : m_values) {
        if (name == flag)
            return text;
    }
    return std::nullopt;
}

Result<LaunchArgs> LaunchArgs::parse(std::span<char const* const> arguments,
                                     std::span<std::string const> claimed_flags,
                                     std::span<std::string const> scenes)
{
    LaunchArgs args;
    for (size_t i = 0; i < arguments.size(); ++i) {
        // A null argument is read as empty text rather than dereferenced.
        std::string_view argument = arguments[i] ? arguments[i] : "";
        std::string_view name = argument;
        std::optional<std::string> inline_value;
        // Only arguments starting with "--" split at the first '=': "--theme=dark" gives name
        // "--theme" and value "dark", while "-t=x" stays whole.
        if (argument.starts_with("--")) {
            size_t equals = argument.find('=');
            if (equals != std::string_view::npos) {
                name = argument.substr(0, equals);
                inline_value = std::string(argument.substr(equals + 1));
            }
        }

        bool claimed =
            std::find(claimed_flags.begin(), claimed_flags.end(), name) != claimed_flags.end();
        // A claimed flag shadows a runtime option of the same name, so the program can take over,
        // say, "--theme".
        RuntimeOption const* option = claimed ? nullptr : find_option(name);
        // The two bare switches set their boolean, and "--automation=1" is rejected rather than
        // ignored.
        if (option && !option->takes_value) {
            if (inline_value)
                return Error(std::string(name) + " takes no value");
            (name == automation_option ? args.m_automation : args.m_automation_socket) = true;
            continue;
        }
        // Anything neither claimed nor a runtime option, including a bare word, ends parsing with
        // an error.
        if (!claimed && !option)
            return Error("unknown argument \"" + std::string(argument) + "\"");

        std::string value;
        if (inline_value) {
            value = std::move(*inline_value);
        } else if (i + 1 < arguments.size()) {
            // Without "=", the next argument is the value whatever it looks like, so "--shot
            // --theme" stores "--theme" as the path; i advances past it.
            value = arguments[++i] ? arguments[i] : "";
        } else {
            // A value-taking name as the last argument has nothing to read and is an error.
            return Error(std::string(name) + " needs a value");
        }

        if (claimed) {
            // A flag given twice keeps its last value, as most command lines do.
            std::erase_if(args.m_values, [&](auto const& entry) { return entry.first == name; });
            args.m_values.emplace_back(std::string(name), std::move(value));
        } else if (name == scene_option) {
            // The scene must be one the program listed, and the error names all of them.
            if (std::find(scenes.begin(), scenes.end(), value) == scenes.end())
                return Error("unknown scene \"" + value + "\" (scenes: " + join(scenes) + ")");
            args.m_scene = std::move(value);
        } else if (name == theme_option) {
            if (value != "light" && value != "dark")
                return Error("unknown theme \"" + value + "\" (themes: light, dark)");
            args.m_theme = std::move(value);
        } else if (name == size_option) {
            // Unlike claimed flags, runtime options keep their last value by overwriting the
            // field.
            args.m_size = parse_size(value);
            if (!args.m_size)
                return Error("--size needs WIDTHxHEIGHT, each from 200 to 16384, not \"" + value +
                             "\"");
        } else {
            // Only "--shot" reaches here, since the other three value-taking options were handled
            // above.
            args.m_shot_path = std::move(value);
        }
    }
    return args;
}

HeadlessDecision run_headless_part(LaunchConfig const& config, int argc, char** argv)
{
    // argv[0] is the program name and is skipped; argc of 0 or less gives an empty span.
    std::span<char const* const> arguments(const_cast<char const* const*>(argv) +
                                               (argc > 0 ? 1 : 0),
                                           argc > 0 ? static_cast<size_t>(argc - 1) : 0);
    auto parsed = LaunchArgs::parse(arguments, config.claimed_flags, config.scenes);
    if (parsed.is_error()) {
        std::string const& program = config.identity.program_name;
        // The usage line lists claimed flags first, then the runtime's options, then the
        // client-call form.
        std::string usage = "usage: " + program;
        for (auto const& flag : config.claimed_flags)
            usage += " [" + flag + " VALUE]";
        usage += " [--scene NAME] [--theme light|dark] [--shot PATH]"
                 " [--automation [--size WxH] | --automation-socket]\n"
                 "       " +
                 program + " --call METHOD [PARAMS-JSON] [--socket PATH]";
        print_error(config.identity, user_text(parsed.error()) + "\n" + usage);
        // Status 2 marks a usage error, and no arguments are returned.
        return {std::nullopt, 2};
    }

    // Without a handler, every successful parse goes on to the window.
    LaunchOutcome outcome = config.launch_args_handler ? config.launch_args_handler(parsed.value())
                                                       : LaunchOutcome::not_handled();
    switch (outcome.kind) {
    case LaunchOutcome::Kind::Handled:
        // Standard output is flushed so what the handler printed is written before the caller
        // exits, and on failure before the message goes to standard error.
        std::fflush(stdout);
        return {std::nullopt, 0};
    case LaunchOutcome::Kind::Failed:
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", outcome.message.c_str());
        return {std::nullopt, 1};
    case LaunchOutcome::Kind::NotHandled:
        return {parsed.release_value(), 0};
    }
    // Reached only with a Kind value outside the three enumerators.
    return {std::nullopt, 1};
}

} // namespace zarn_ui::launch
