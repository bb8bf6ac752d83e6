#pragma once

#include "runtime/actions_registry.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>

namespace zarn_ui::app {

// The running application as the program's setup hook sees it: the window's title and a way
// to close it. Without a window (headless frames) the title is only remembered.
class App {
  public:
    App() = default;
    App(App const&) = delete;
    App& operator=(App const&) = delete;

    void set_window_title(std::string title);
    // The registry where the program registers its action decoders at setup.
    zarn_actions::ActionRegistry& action_registry_mut() { return m_registry; }
    zarn_actions::ActionRegistry const& action_registry() const { return m_registry; }
    std::string const& window_title() const { return m_title; }

    // Asks the event loop to end after the current frame, as if the user closed the window
    // (the close hook is not asked). Safe from any thread.
    void request_close();
    bool close_requested() const { return m_close_requested.load(); }

    // Asks the window for a frame (tick, layout, paint) soon, e.g. because background work
    // finished. Safe from any thread; without a window it is remembered for the next one.
    void request_frame();
    // Whether a frame was asked for since the last call.
    bool take_frame_request() { return m_frame_requested.exchange(false); }

    // The window's side: told about title changes and woken by close and frame requests.
    void attach_window(std::function<void(std::string const&)> on_title,
                       std::function<void()> wake);
    void detach_window();

  private:
    std::string m_title;
    zarn_actions::ActionRegistry m_registry;
    std::atomic<bool> m_close_requested{false};
    std::atomic<bool> m_frame_requested{false};
    std::function<void(std::string const&)> m_on_title;
    // Guards m_wake, which other threads call.
    std::mutex m_wake_mutex;
    std::function<void()> m_wake;
};

} // namespace zarn_ui::app
