/*
 * Runs a window from opening to closing. run_window opens the state and its persisted document,
 * chooses scale, size and maximized state from the config and stored values, opens the window
 * before building the application, and hands control to run_event_loop; afterwards it stores the
 * geometry and flushes settings. run_event_loop blocks in SDL until input, a wake, a requested
 * time or the accessibility bridge's deadline. It then drains all queued events into the
 * application, lets the automation service act, and paints at most one frame per frame_interval
 * through the FrameDriver. Each painted frame is presented, reported to the bridge and followed by
 * a settings flush.
 */
#include "runtime/ui/window_loop.h"

#include "runtime/persist.h"
#include "runtime/state.h"
#include "runtime/ui/app_handle.h"
#include "runtime/ui/application.h"
#include "runtime/ui/atspi_bridge.h"
#include "runtime/ui/automation_mode.h"
#include "runtime/ui/display_scale.h"
#include "runtime/ui/frame_driver.h"
#include "runtime/ui/launch.h"
#include "runtime/ui/shot_theme.h"
#include "runtime/ui/window.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace zarn_ui::window {

using git_client::Error;
using git_client::Result;
using Clock = std::chrono::steady_clock;

namespace {

// At most one frame per refresh of a common display, however often input arrives.
constexpr auto frame_interval = std::chrono::microseconds(16'667);
// The persisted map that holds width, height, maximized and the scale setting.
constexpr std::string_view window_key = "window";

int milliseconds_until(Clock::time_point when, Clock::time_point now)
{
    if (when <= now)
        return 0;
    // Rounded up so the wait never ends early, and capped at one minute; e.g. 2.3 ms remaining
    // gives 3.
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
    return static_cast<int>(std::min<long long>(ms, 60'000));
}

void flush_document(state::State& state, launch::LaunchIdentity const& identity)
{
    // A flush failure is reported and the program carries on.
    if (auto flushed = state.document().flush(); flushed.is_error())
        launch::print_error(identity, "cannot keep settings: " + user_text(flushed.error()));
}

std::optional<std::string> stored_text(persist::Store& document, std::string_view key)
{
    auto window_map = document.get(document.root(), window_key);
    // A missing map or a value that is not a map gives nullopt, as does a missing key below;
    // otherwise as_text's result is returned.
    if (window_map.is_error() || !window_map.value().as_map())
        return std::nullopt;
    auto value = document.get(*window_map.value().as_map(), key);
    if (value.is_error())
        return std::nullopt;
    return value.value().as_text();
}

std::optional<int> stored_size(persist::Store& document, std::string_view key)
{
    auto text = stored_text(document, key);
    if (!text)
        return std::nullopt;
    // atoi gives 0 for text that is not a number, which the range check rejects; e.g. "150" is
    // dropped and "1200" is kept.
    int value = std::atoi(text->c_str());
    if (value < 200 || value > 16384)
        return std::nullopt;
    return value;
}

void remember_geometry(persist::Store& document, Window const& window)
{
    auto window_map = document.get(document.root(), window_key);
    persist::MapHandle map;
    // Reuses the existing window map or creates one; if creation fails, nothing is stored.
    if (window_map.is_ok() && window_map.value().as_map()) {
        map = *window_map.value().as_map();
    } else {
        auto made = document.put_map(document.root(), window_key);
        if (made.is_error())
            return;
        map = made.value();
    }
    bool maximized = window.is_maximized();
    (void)document.put_bool(map, "maximized", maximized);
    // A maximized window keeps the size it had before, so un-maximizing next time still works.
    if (!maximized) {
        (void)document.put_text(map, "width", std::to_string(window.logical_width()));
        (void)document.put_text(map, "height", std::to_string(window.logical_height()));
    }
}

} // namespace

void run_event_loop(Window& window, app::Application& application, app::App& handle,
                    state::State& state, theme::Theme const& theme,
                    std::function<bool()> const& may_close, automation::EventLoopService* service,
                    launch::LaunchIdentity const& identity)
{
    frame::FrameDriver driver(application, state, theme);
    // Until detach_window at the end, the handle forwards title changes to this window and wakes
    // this loop.
    handle.attach_window([&window](std::string const& title) { window.set_title(title); },
                         [] { Window::wake(); });

    // Assistive technology reaches the window through the accessibility bus when one runs;
    // without one this is null and the window works on without it.
    auto accessibility = a11y::AtspiBridge::try_start(
        application,
        [&window] {
            return a11y::ScreenPlacement{window.screen_origin(), window.scale()};
        },
        [] { Window::wake(); }, identity);

    // Starts true so the first frame is painted at once.
    bool need_frame = true;
    // When a painter wants the next frame; max when none did.
    Clock::time_point wake_at = Clock::time_point::max();
    // The epoch start, so the first frame is never held back by the interval.
    Clock::time_point last_frame{};
    // The service changed the state and waits for the frame that shows it before going on.
    bool service_waits_for_frame = false;

    while (!handle.close_requested()) {
        auto now = Clock::now();
        int timeout = -1;
        // While a frame is due, the wait lasts only until the interval ends; otherwise it lasts
        // until a painter's requested time, and -1 waits without limit. For example, with the last
        // frame 10 ms ago, 6.667 ms remain and rounding up gives a 7 ms wait.
        if (need_frame)
            timeout = milliseconds_until(last_frame + frame_interval, now);
        else if (wake_at != Clock::time_point::max())
            timeout = milliseconds_until(wake_at, now);
        if (accessibility) {
            // The bridge's own deadline can shorten the wait; a negative value means it has none.
            int const bridge = accessibility->prepare_wait();
            if (bridge >= 0)
                timeout = timeout < 0 ? bridge : std::min(timeout, bridge);
        }

        SDL_Event sdl{};
        bool got =
            timeout < 0 ? SDL_WaitEvent(&sdl) != 0 : SDL_WaitEventTimeout(&sdl, timeout) != 0;
        bool close = false;
        // After the first event, SDL_PollEvent drains the rest without blocking, so a burst of
        // input leads to one frame.
        while (got) {
            WindowSignal signal = window.translate(sdl);
            switch (signal.kind) {
            case WindowSignal::Kind::Input:
                application.event(signal.input);
                need_frame = true;
                break;
            case WindowSignal::Kind::Resized:
                window.resize_buffers();
                need_frame = true;
                break;
            case WindowSignal::Kind::Exposed:
                window.present_again();
                break;
            case WindowSignal::Kind::CloseRequested:
                // Once a close is accepted it stays accepted, and short-circuiting keeps may_close
                // from being asked again in the same batch. An empty may_close closes at once.
                close = close || !may_close || may_close();
                break;
            case WindowSignal::Kind::Woken:
            case WindowSignal::Kind::None:
                break;
            }
            got = SDL_PollEvent(&sdl) != 0;
        }
        // Breaking here means no frame is painted after a close is accepted.
        if (close || handle.close_requested())
            break;
        if (handle.take_frame_request())
            need_frame = true;
        // When the bridge's service call reports work, a frame follows.
        if (accessibility && accessibility->service())
            need_frame = true;

        // The service is skipped while it waits for a frame. After that frame is painted, the flag
        // clears and Window::wake makes the next pass serve it without waiting.
        if (service && !service_waits_for_frame) {
            auto pass = service->serve();
            need_frame = need_frame || pass.changed_state;
            service_waits_for_frame = pass.again_after_frame;
            if (pass.wake_at)
                wake_at = std::min(wake_at, *pass.wake_at);
        }

        now = Clock::now();
        // Reaching a painter's requested time forces a frame and clears the request.
        if (now >= wake_at) {
            need_frame = true;
            wake_at = Clock::time_point::max();
        }
        // Inside the interval the loop goes round again, and the timeout computed at the top waits
        // out the rest.
        if (!need_frame || now < last_frame + frame_interval)
            continue;

        auto outcome =
            driver.paint_frame(window.surface(), window.scale(), scene::FrameMode::Live, now);
        window.present();
        last_frame = now;
        // A painter that wants another frame, for example during an animation, keeps frames
        // coming.
        need_frame = outcome.wants_another;
        if (accessibility)
            accessibility->frame_painted(window.title());
        // A time asked for earlier still stands when input brought this frame sooner.
        if (wake_at <= now)
            wake_at = Clock::time_point::max();
        if (outcome.wake_at)
            wake_at = std::min(wake_at, *outcome.wake_at);
        // Settings are flushed after every painted frame.
        flush_document(state, identity);
        if (service_waits_for_frame) {
            service_waits_for_frame = false;
            Window::wake();
        }
    }
    // After this the handle no longer reaches the window.
    handle.detach_window();
}

state::State open_state(launch::LaunchConfig const& config)
{
    std::shared_ptr<persist::Store> document;
    if (config.persistence_opener) {
        // If opening fails, the program runs on with a null document; the opener is not asked
        // again.
        auto opened = config.persistence_opener(config.app_id);
        if (opened.is_ok()) {
            document = opened.release_value();
            // A non-empty result names where an unreadable saved state was moved.
            if (auto aside = document->set_aside_file())
                launch::print_error(config.identity,
                                    "the saved state was unreadable and was moved to " +
                                        aside->string());
        } else {
            launch::print_error(config.identity,
                                "settings will not be kept: " + user_text(opened.error()));
        }
    }
    return state::State::with_document(document);
}

Result<void> run_window(launch::LaunchConfig const& config, launch::LaunchArgs const& args)
{
    state::State state = open_state(config);
    persist::Store& doc = state.document();

    ScaleSources sources;
    // The stored scale setting, GDK_SCALE and the Xft DPI are gathered as sources; choose_scale
    // decides between them.
    sources.setting = stored_text(doc, "scale");
    if (char const* gdk_scale = std::getenv("GDK_SCALE"))
        sources.gdk_scale = gdk_scale;
    sources.xft_dpi = read_xft_dpi();
    ScaleChoice scale = choose_scale(sources);

    launch::WindowSize size =
        config.window_size ? config.window_size() : launch::WindowSize{1280, 800};
    // A non-positive size from the config falls back to 1280×800.
    if (size.width <= 0 || size.height <= 0)
        size = {1280, 800};
    WindowOptions options;
    options.width = size.width;
    options.height = size.height;
    if (config.remember_window_geometry) {
        // A stored size is used only within 200 to 16384, so a stored "100" keeps the config
        // width.
        options.width = stored_size(doc, "width").value_or(options.width);
        options.height = stored_size(doc, "height").value_or(options.height);
    }
    options.scale = scale.scale;
    options.resizable = config.resizable;
    bool stored_maximized = false;
    if (config.remember_window_geometry) {
        auto window_map = doc.get(doc.root(), window_key);
        if (window_map.is_ok() && window_map.value().as_map()) {
            auto value = doc.get(*window_map.value().as_map(), "maximized");
            stored_maximized = value.is_ok() && value.value().as_bool().value_or(false);
        }
    }
    // Either the config or the stored flag is enough to start maximized.
    options.maximized = config.start_maximized || stored_maximized;
    options.vsync = config.vsync;
    options.title = config.app_id;

    // The window opens (hidden) before the application is built, so a missing display is
    // reported at once instead of after loading a repository.
    auto window = TRY(Window::open(options));

    // The handle outlives the application: the application's threads may still ask it for a
    // frame until the application is gone.
    app::App handle;
    auto application = launch::build_application(config, args);

    handle.set_window_title(config.app_id);
    if (config.setup)
        config.setup(handle);

    auto automation =
        automation::open_window_automation(config, args, *application, state, *window);
    run_event_loop(*window, *application, handle, state, launch::shot_theme(args), config.may_close,
                   automation.get(), config.identity);
    automation.reset();
    // The geometry is read from the still-open window, which is destroyed when this function
    // returns.
    if (config.remember_window_geometry)
        remember_geometry(doc, *window);
    // This final flush also writes the geometry just stored.
    flush_document(state, config.identity);
    return {};
}

} // namespace zarn_ui::window
