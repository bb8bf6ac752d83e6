/*
 * Runs the application's automation in three ways: headless over standard input and output, as a
 * socket served from the window's event loop, and as a one-shot client that calls a running
 * window's socket. Both serving modes pair an AutomationHost with a FrameSource. HarnessFrames
 * paints through the headless harness and flushes the state document after each paint, while
 * WindowFrames leaves painting to the window and only captures its surface. The method table gets
 * the runtime methods first and then the configured application methods, before any request is
 * served. While lifecycle operations run, they are polled every 50 ms, by a timed wake in the
 * window or an idle hook headless.
 */
#include "runtime/ui/automation_mode.h"

#include "runtime/automation_client.h"
#include "runtime/automation_socket.h"
#include "runtime/automation_stream.h"
#include "runtime/persist.h"
#include "runtime/rpc_method_table.h"
#include "runtime/state.h"
#include "runtime/ui/app_handle.h"
#include "runtime/ui/application.h"
#include "runtime/ui/automation_host.h"
#include "runtime/ui/headless.h"
#include "runtime/ui/launch.h"
#include "runtime/ui/shot_theme.h"
#include "runtime/ui/window.h"
#include "runtime/ui/window_loop.h"

#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace zarn_ui::automation {

using git_client::Error;
using git_client::Result;
using zarn_automation::MethodTable;
using namespace std::chrono_literals;

namespace {

// While an operation runs in the background its reports are looked for this often.
constexpr auto lifecycle_poll_interval = 50ms;

// Headless frame source: each refresh, and each frame of a step, renders the harness once.
class HarnessFrames final : public FrameSource {
  public:
    HarnessFrames(headless::FrameHarness& harness, launch::LaunchIdentity const& identity)
        : m_harness(harness), m_identity(identity)
    {
    }

    void refresh() override { paint(); }

    // Paints `frames` times in a row, so zero paints nothing and still succeeds; nothing bounds
    // the count.
    Result<void> step(uint64_t frames) override
    {
        for (uint64_t i = 0; i < frames; ++i)
            paint();
        return {};
    }

    Result<void> write_png(std::filesystem::path const& path) override
    {
        return m_harness.write_png(path);
    }

  private:
    // A failed flush is printed but does not fail the paint or the step that called it.
    void paint()
    {
        m_harness.render();
        // Settings changed through automation persist like the window's.
        if (auto flushed = m_harness.state().document().flush(); flushed.is_error())
            launch::print_error(m_identity, "cannot keep settings: " + user_text(flushed.error()));
    }

    headless::FrameHarness& m_harness;
    launch::LaunchIdentity const& m_identity;
};

// Window frame source: refresh is empty because the window paints before it serves the next
// request, and stepping is always refused.
class WindowFrames final : public FrameSource {
  public:
    explicit WindowFrames(window::Window& window) : m_window(window) {}

    void refresh() override {}

    Result<void> step(uint64_t) override
    {
        return Error("the window paints its own frames; app.step is for --automation");
    }

    Result<void> write_png(std::filesystem::path const& path) override
    {
        // Captures whatever the window's surface holds at this moment.
        return headless::write_surface_png(m_window.surface(), path);
    }

  private:
    window::Window& m_window;
};

// Event loop service owning the window's socket server; m_host is given m_frames in the
// initialiser list, so m_frames must stay declared before m_host.
class WindowAutomation final : public EventLoopService {
  public:
    WindowAutomation(app::Application& application, state::State& state, window::Window& window)
        : m_frames(window), m_host(application, state, m_frames)
    {
    }

    // Methods are added before listening because the server is given the table; the path comes
    // from the app id and this process's id, and the watcher's callback wakes the window's event
    // loop.
    Result<void> open(launch::LaunchConfig const& config)
    {
        m_host.add_runtime_methods(m_table);
        if (config.automation_methods)
            config.automation_methods(m_table, m_host);
        auto path = TRY(zarn_automation::socket_path_for(config.app_id, ::getpid()));
        m_server = TRY(zarn_automation::AutomationSocketServer::listen(path, m_table));
        m_server->start_watcher([] { window::Window::wake(); });
        return {};
    }

    // Serves pending requests, then polls each running operation once. A change is reported when a
    // request changed state or a method marked one, but again_after_frame is set only for
    // request-driven changes; while operations still run it asks to be woken 50 ms later even
    // without input.
    ServicePass serve() override
    {
        ServicePass pass;
        auto served = m_server->service();
        bool running = m_host.poll_lifecycles();
        pass.changed_state =
            served == zarn_automation::ServiceResult::ChangedState || m_host.changed();
        pass.again_after_frame = served == zarn_automation::ServiceResult::ChangedState;
        m_host.refresh_if_changed();
        if (running)
            pass.wake_at = scene::Clock::now() + lifecycle_poll_interval;
        return pass;
    }

  private:
    WindowFrames m_frames;
    AutomationHost m_host;
    MethodTable m_table;
    // Last: it refers to the table, and its clients' notifiers to nothing else.
    std::unique_ptr<zarn_automation::AutomationSocketServer> m_server;
};

// The command-line flag wins; otherwise the configured variable must be set to something other
// than "" or "0", so "1" or even "no" turns the socket on.
bool socket_asked_for(launch::LaunchConfig const& config, launch::LaunchArgs const& args)
{
    if (args.automation_socket())
        return true;
    if (config.automation_socket_variable.empty())
        return false;
    char const* value = std::getenv(config.automation_socket_variable.c_str());
    return value && value[0] != '\0' && std::strcmp(value, "0") != 0;
}

// The protocol owns standard output; anything else the program prints goes to standard error
// so it cannot break a line of the protocol.
Result<int> take_standard_output()
{
    // Copies standard output to a new descriptor numbered 3 or higher with close-on-exec, so the
    // protocol keeps the real output and child processes do not inherit it.
    int protocol = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (protocol < 0)
        return Error::from_errno("cannot set up automation output", errno);
    // Flushes stdio's buffer while descriptor 1 still points at the real output, so earlier prints
    // reach it rather than standard error.
    std::fflush(stdout);
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        return Error::from_errno("cannot set up automation output", errno);
    return protocol;
}

// Prints the message under the program's identity and gives exit status 1.
int fail(launch::LaunchIdentity const& identity, std::string const& message)
{
    launch::print_error(identity, message);
    return 1;
}

} // namespace

// Standard output is taken before anything else can print; then the harness is built, methods
// added and one frame painted so the first request sees the initial state. The size comes from the
// config, "--size" overrides it, and a width or height of zero or less falls back to 1280 by 800,
// e.g. 0 by 600 becomes 1280 by 800.
int run_headless_automation(launch::LaunchConfig const& config, launch::LaunchArgs const& args)
{
    // A reader that goes away ends the session through a failed write, not a signal.
    std::signal(SIGPIPE, SIG_IGN);
    auto protocol_output = take_standard_output();
    if (protocol_output.is_error())
        return fail(config.identity, user_text(protocol_output.error()));
    git_client::FileDescriptor output(protocol_output.value());

    state::State state = window::open_state(config);
    auto application = launch::build_application(config, args);
    app::App handle;
    handle.set_window_title(config.app_id);
    if (config.setup)
        config.setup(handle);

    launch::WindowSize size =
        config.window_size ? config.window_size() : launch::WindowSize{1280, 800};
    if (args.size())
        size = {args.size()->first, args.size()->second};
    if (size.width <= 0 || size.height <= 0)
        size = {1280, 800};
    auto harness = headless::FrameHarness::new_with_theme(state, std::move(application), size.width,
                                                          size.height, launch::shot_theme(args));
    HarnessFrames frames(harness, config.identity);
    AutomationHost host(harness.application(), harness.state(), frames);
    MethodTable table;
    host.add_runtime_methods(table);
    if (config.automation_methods)
        config.automation_methods(table, host);
    frames.refresh();

    zarn_automation::StreamHooks hooks;
    // Asks serve_stream for an idle tick every 50 ms only while an operation runs, and for none
    // otherwise.
    hooks.idle_interval = [&]() -> std::optional<std::chrono::milliseconds> {
        if (host.has_running_operations())
            return std::chrono::duration_cast<std::chrono::milliseconds>(lifecycle_poll_interval);
        return std::nullopt;
    };
    hooks.on_idle = [&] {
        host.poll_lifecycles();
        host.refresh_if_changed();
    };
    auto served = zarn_automation::serve_stream(STDIN_FILENO, output.get(), table, hooks);
    // After input ends, a last paint and flush keep what the final requests changed; a flush
    // failure is printed but the exit status depends only on the stream.
    host.refresh_if_changed();
    if (auto flushed = state.document().flush(); flushed.is_error())
        launch::print_error(config.identity, "cannot keep settings: " + user_text(flushed.error()));
    if (served.is_error())
        return fail(config.identity, user_text(served.error()));
    return 0;
}

namespace {

constexpr std::string_view call_option = "--call";
constexpr std::string_view socket_option = "--socket";
constexpr std::array<launch::RuntimeOption, 2> client_options = {{
    {call_option, false},
    {socket_option, true},
}};

} // namespace

std::span<launch::RuntimeOption const> client_call_options()
{
    return client_options;
}

// Only an exact "--call" after the program name counts, so "--call=x" does not; null entries are
// skipped.
bool is_client_call(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && argv[i] == call_option)
            return true;
    }
    return false;
}

namespace {

struct ClientArgs {
    std::string method;
    std::optional<std::string> params;
    std::optional<std::string> socket;
};

// "--call" is dropped wherever it stands, "--socket" takes the next argument or the text after
// "--socket=", and the rest are positional. For example "--call nodes.list {} --socket=/tmp/s"
// gives method nodes.list, params "{}" and socket /tmp/s; zero or three positionals give the usage
// error, and a later socket replaces an earlier one.
Result<ClientArgs> parse_client_args(std::string const& program, int argc, char** argv)
{
    ClientArgs parsed;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i] ? argv[i] : "";
        if (argument == call_option)
            continue;
        if (argument == socket_option) {
            if (i + 1 >= argc)
                return Error("--socket needs a path");
            parsed.socket = argv[++i];
            continue;
        }
        // Requiring the "=" keeps an option such as "--sockets" positional.
        if (argument.starts_with(socket_option) &&
            argument.substr(socket_option.size()).starts_with('=')) {
            parsed.socket = std::string(argument.substr(socket_option.size() + 1));
            continue;
        }
        positional.emplace_back(argument);
    }
    if (positional.empty() || positional.size() > 2)
        return Error("usage: " + program + " --call METHOD [PARAMS-JSON] [--socket PATH]");
    parsed.method = positional[0];
    if (positional.size() == 2)
        parsed.params = positional[1];
    return parsed;
}

// One JSON value per line, flushed so a reader sees each line at once.
void print_line(FILE* stream, zarn_automation::Json const& value)
{
    std::fprintf(stream, "%s\n", zarn_automation::to_json_text(value).c_str());
    std::fflush(stream);
}

} // namespace

int run_client_call(launch::LaunchConfig const& config, int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    auto const& identity = config.identity;
    auto args = parse_client_args(identity.program_name, argc, argv);
    if (args.is_error())
        return fail(identity, user_text(args.error()));
    zarn_automation::Json params = zarn_automation::Json::object();
    if (args.value().params) {
        // Parses without a callback and without exceptions, so invalid text gives a discarded
        // value instead of throwing.
        params = zarn_automation::Json::parse(*args.value().params, nullptr, false);
        if (params.is_discarded() || !params.is_object())
            return fail(identity, "PARAMS-JSON must be a JSON object");
    }

    std::filesystem::path socket;
    if (args.value().socket) {
        socket = *args.value().socket;
    } else {
        auto folder = zarn_automation::socket_folder_for(config.app_id);
        if (folder.is_error())
            return fail(identity, user_text(folder.error()));
        auto found = zarn_automation::find_newest_socket(folder.value());
        if (found.is_error())
            return fail(identity, user_text(found.error()));
        socket = found.release_value();
    }
    auto client = zarn_automation::AutomationClient::connect(socket);
    if (client.is_error())
        return fail(identity, user_text(client.error()));
    auto id = client.value().send_request(args.value().method, params);
    // A failed send may follow a refusal the window wrote first, so its error is read for up to 1
    // s before falling back to the send error.
    if (id.is_error()) {
        // A window that refuses the connection says why before closing it.
        auto refusal = client.value().next_message(1s);
        if (refusal.is_ok() && refusal.value().contains("error")) {
            print_line(stderr, refusal.value()["error"]);
            return 1;
        }
        return fail(identity, user_text(id.error()));
    }
    // Waits up to 120 s for the response carrying this request's id.
    auto response = client.value().wait_for_response(id.value(), 120s, {});
    if (response.is_error())
        return fail(identity, user_text(response.error()));
    auto const& message = response.value();
    if (message.contains("error")) {
        print_line(stderr, message["error"]);
        return 1;
    }
    auto const& result = message["result"];
    print_line(stdout, result);
    // Anything but an object whose status is "running" ends the call here with 0.
    if (!result.is_object() || result.value("status", "") != "running")
        return 0;

    // Follow the operation it started until it ends, printing its reports.
    std::string lifecycle = result.value("lifecycle", "");
    // Each message is awaited up to 300 s; messages without a method or for another lifecycle are
    // skipped, other reports are printed, and completed exits 0 while failed exits 1.
    for (;;) {
        auto next = client.value().next_message(300s);
        if (next.is_error())
            return fail(identity, user_text(next.error()));
        auto const& note = next.value();
        if (!note.contains("method") || note["params"].value("lifecycle", "") != lifecycle)
            continue;
        print_line(stdout, note);
        if (note["method"] == "lifecycle.completed")
            return 0;
        if (note["method"] == "lifecycle.failed")
            return 1;
    }
}

// Gives null both when no socket was asked for and when opening fails, so the window runs without
// automation either way.
std::unique_ptr<EventLoopService>
open_window_automation(launch::LaunchConfig const& config, launch::LaunchArgs const& args,
                       app::Application& application, state::State& state, window::Window& window)
{
    if (!socket_asked_for(config, args))
        return nullptr;
    auto automation = std::make_unique<WindowAutomation>(application, state, window);
    if (auto opened = automation->open(config); opened.is_error()) {
        launch::print_error(config.identity,
                            "automation socket unavailable: " + user_text(opened.error()));
        return nullptr;
    }
    return automation;
}

} // namespace zarn_ui::automation
