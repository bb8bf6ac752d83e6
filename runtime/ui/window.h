#pragma once

#include "base/result.h"
#include "runtime/ui/event.h"
#include "runtime/ui/geometry.h"

#include <memory>
#include <optional>
#include <string>

typedef struct _cairo_surface cairo_surface_t;
union SDL_Event;

namespace zarn_ui::window {

struct WindowOptions {
    std::string title;
    // Logical pixels; the window opens at this size times the scale, within the screen.
    int width = 1280;
    int height = 800;
    double scale = 1;
    bool resizable = true;
    bool maximized = false;
    bool vsync = true;
};

// What a window event means for the event loop.
struct WindowSignal {
    enum class Kind : uint8_t {
        None = 0,
        // Input for the application.
        Input,
        // The window's size changed; paint a new frame.
        Resized,
        // The window was uncovered; show the last frame again.
        Exposed,
        // The user asked to close the window.
        CloseRequested,
        // Someone woke the loop (App::request_close from another thread).
        Woken,
    };
    Kind kind = Kind::None;
    event::Event input;
};

// An SDL2 window with a Cairo image the size of its pixels. Needs a display: open fails with
// a clear message when there is none, instead of silently drawing nowhere.
class Window {
  public:
    [[nodiscard]] static git_client::Result<std::unique_ptr<Window>>
    open(WindowOptions const& options);
    ~Window();
    Window(Window const&) = delete;
    Window& operator=(Window const&) = delete;

    // The image frames are painted into (ARGB32, the window's size in pixels).
    cairo_surface_t* surface() const;
    double scale() const { return m_scale; }
    int pixel_width() const;
    int pixel_height() const;

    // Shows the image on screen; the first present also shows the window.
    void present();
    // Shows the last presented image again.
    void present_again();
    // Follows a size change: a new image of the new pixel size.
    void resize_buffers();

    void set_title(std::string const& title);
    std::string title() const;
    // The window's size in logical pixels and whether it is maximized.
    int logical_width() const;
    int logical_height() const;
    bool is_maximized() const;
    // Where the window's top-left corner is on the screen, in screen pixels.
    Point screen_origin() const;

    // Turns an SDL event into what the loop must do with it.
    WindowSignal translate(SDL_Event const& event) const;

    // Wakes a loop that waits for events; safe from any thread.
    static void wake();

  private:
    struct Impl;
    Window(std::unique_ptr<Impl> impl, double scale);
    std::unique_ptr<Impl> m_impl;
    double m_scale;
};

} // namespace zarn_ui::window
