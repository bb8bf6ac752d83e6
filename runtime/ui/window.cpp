/*
 * Wraps SDL2 for one window. open checks for a display, initialises video, creates a hidden window
 * and a renderer, and sizes a Cairo ARGB32 image and a streaming SDL texture to the renderer's
 * pixel output. Frames are painted into the Cairo surface; present copies it into the texture,
 * present_again redraws from the texture alone, and resize_buffers rebuilds both when the pixel
 * size changes. translate turns each SDL event into a WindowSignal, scaling pointer coordinates
 * from window points to pixels. A process-wide registered event type lets wake unblock a loop
 * waiting in SDL.
 */
#include "runtime/ui/window.h"

#include "base/c_handle.h"
#include "runtime/ui/clipboard.h"

#include <SDL.h>
#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace zarn_ui::window {

using event::Event;
using event::Key;
using git_client::Error;
using git_client::Result;

namespace {

using SdlWindowPtr = git_client::CHandle<SDL_Window, SDL_DestroyWindow>;
using SdlRendererPtr = git_client::CHandle<SDL_Renderer, SDL_DestroyRenderer>;
using SdlTexturePtr = git_client::CHandle<SDL_Texture, SDL_DestroyTexture>;
using SurfacePtr = git_client::CHandle<cairo_surface_t, cairo_surface_destroy>;

// Zero means no wake type has been registered yet; wake and translate both test for that before
// use. It is atomic because wake may run on other threads.
std::atomic<uint32_t> g_wake_event{0};

// Keeps the video subsystem initialised for as long as a window exists.
struct VideoSubsystem {
    // Pairs with SDL_InitSubSystem in open. As Impl's first member it is destroyed last, after the
    // texture, renderer and window.
    ~VideoSubsystem() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }
};

class SdlClipboard final : public clipboard::Backend {
  public:
    void set_text(std::string const& text) override { SDL_SetClipboardText(text.c_str()); }
    std::string text() override
    {
        // SDL hands back a heap string that must be released with SDL_free; a null result becomes
        // an empty string.
        char* text = SDL_GetClipboardText();
        std::string out = text ? text : "";
        SDL_free(text);
        return out;
    }
};

// Maps named editing and navigation keys directly; keypad digits and printable keycodes become
// Character, and everything else becomes None.
Key key_for(SDL_Keycode sym)
{
    switch (sym) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
        return Key::Enter;
    case SDLK_ESCAPE:
        return Key::Escape;
    case SDLK_BACKSPACE:
        return Key::Backspace;
    case SDLK_DELETE:
        return Key::Delete;
    case SDLK_TAB:
        return Key::Tab;
    case SDLK_LEFT:
        return Key::Left;
    case SDLK_RIGHT:
        return Key::Right;
    case SDLK_UP:
        return Key::Up;
    case SDLK_DOWN:
        return Key::Down;
    case SDLK_HOME:
        return Key::Home;
    case SDLK_END:
        return Key::End;
    case SDLK_PAGEUP:
        return Key::PageUp;
    case SDLK_PAGEDOWN:
        return Key::PageDown;
    case SDLK_INSERT:
        return Key::Insert;
    default:
        break;
    }
    // Keypad keycodes carry SDLK_SCANCODE_MASK, so the printable test below would reject them;
    // they are listed explicitly here.
    if (sym >= SDLK_KP_1 && sym <= SDLK_KP_9)
        return Key::Character;
    // In SDL's order keypad 0 comes after keypad 9, so the range above misses it.
    if (sym == SDLK_KP_0)
        return Key::Character;
    // Keys that type a character have their (unshifted) character as key code.
    if (sym >= 0x20 && sym < 0x110000 && (sym & SDLK_SCANCODE_MASK) == 0)
        return Key::Character;
    return Key::None;
}

char32_t character_for(SDL_Keycode sym)
{
    if (sym >= SDLK_KP_1 && sym <= SDLK_KP_9)
        return static_cast<char32_t>(U'1' + (sym - SDLK_KP_1));
    if (sym == SDLK_KP_0)
        return U'0';
    // This must stay the same test as in key_for so that every Character key gets a nonzero
    // character.
    if (sym >= 0x20 && sym < 0x110000 && (sym & SDLK_SCANCODE_MASK) == 0)
        return static_cast<char32_t>(sym);
    return 0;
}

event::Modifiers modifiers_for(uint16_t mod)
{
    event::Modifiers m;
    // KMOD_SHIFT, KMOD_CTRL, KMOD_ALT and KMOD_GUI each cover both the left and right keys.
    m.shift = (mod & KMOD_SHIFT) != 0;
    m.ctrl = (mod & KMOD_CTRL) != 0;
    m.alt = (mod & KMOD_ALT) != 0;
    m.super = (mod & KMOD_GUI) != 0;
    return m;
}

event::PointerButton button_for(uint8_t button)
{
    switch (button) {
    case SDL_BUTTON_LEFT:
        return event::PointerButton::Primary;
    case SDL_BUTTON_MIDDLE:
        return event::PointerButton::Middle;
    case SDL_BUTTON_RIGHT:
        return event::PointerButton::Secondary;
    // Side buttons and any others beyond the three standard ones map to None.
    default:
        return event::PointerButton::None;
    }
}

WindowSignal input_signal(Event event)
{
    return {WindowSignal::Kind::Input, std::move(event)};
}

// Resizing, uncovering and closing the window, the pointer leaving it and focus changes.
WindowSignal window_signal(SDL_WindowEvent const& window)
{
    WindowSignal signal;
    // Pointer-leave and focus changes become Input events for the application, while the other
    // handled cases become loop signals. Unlisted window events leave Kind None, which the loop
    // ignores.
    auto input = [&](Event::Kind kind) {
        signal.kind = WindowSignal::Kind::Input;
        signal.input.kind = kind;
    };
    switch (window.event) {
    case SDL_WINDOWEVENT_SIZE_CHANGED:
    case SDL_WINDOWEVENT_RESIZED:
        signal.kind = WindowSignal::Kind::Resized;
        break;
    case SDL_WINDOWEVENT_EXPOSED:
        signal.kind = WindowSignal::Kind::Exposed;
        break;
    case SDL_WINDOWEVENT_CLOSE:
        signal.kind = WindowSignal::Kind::CloseRequested;
        break;
    case SDL_WINDOWEVENT_LEAVE:
        input(Event::Kind::PointerLeave);
        break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
        input(Event::Kind::FocusGained);
        break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
        input(Event::Kind::FocusLost);
        break;
    default:
        break;
    }
    return signal;
}

Event key_event(SDL_KeyboardEvent const& key)
{
    Event e;
    e.kind = key.type == SDL_KEYDOWN ? Event::Kind::KeyDown : Event::Kind::KeyUp;
    e.key = key_for(key.keysym.sym);
    // The character is filled in only for Character keys, so named keys carry 0.
    e.character = e.key == Key::Character ? character_for(key.keysym.sym) : 0;
    e.modifiers = modifiers_for(key.keysym.mod);
    e.repeat = key.repeat != 0;
    return e;
}

// `ratio` turns SDL's window coordinates into pixels.
Event button_event(SDL_MouseButtonEvent const& button, double ratio)
{
    Event e;
    e.kind = button.type == SDL_MOUSEBUTTONDOWN ? Event::Kind::PointerDown : Event::Kind::PointerUp;
    e.x = button.x * ratio;
    e.y = button.y * ratio;
    e.button = button_for(button.button);
    e.clicks = button.clicks;
    // Button events carry no modifier field, so the keyboard's modifier state is read at
    // translation time.
    e.modifiers = modifiers_for(static_cast<uint16_t>(SDL_GetModState()));
    return e;
}

Event wheel_event(SDL_MouseWheelEvent const& wheel, double ratio)
{
    Event e;
    e.kind = Event::Kind::Wheel;
    int mx = 0, my = 0;
    // The position comes from the current mouse state at translation time, not from the wheel
    // event.
    SDL_GetMouseState(&mx, &my);
    e.x = mx * ratio;
    e.y = my * ratio;
    // Multiplying by -1 undoes the system's natural-scrolling flip. For example, preciseY 1.0
    // (upward) and unflipped gives wheel_y -1.0, which moves back towards the start of the
    // content.
    double flip = wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0 : 1.0;
    // SDL counts upward and rightward scrolling as positive wheel y and x; the event counts
    // towards the end of the content.
    e.wheel_y = -wheel.preciseY * flip;
    e.wheel_x = wheel.preciseX * flip;
    return e;
}

} // namespace

// Members are destroyed in reverse order: the surface, then the texture before the renderer, the
// renderer before the window, and finally the video subsystem.
struct Window::Impl {
    VideoSubsystem video;
    SdlWindowPtr window;
    SdlRendererPtr renderer;
    SdlTexturePtr texture;
    SurfacePtr surface;
    SdlClipboard clipboard;
    bool shown = false;

    // Uninstalls the backend so the clipboard module stops pointing at this member once it is
    // gone.
    ~Impl() { clipboard::install_backend(nullptr); }

    // Window coordinates to pixels: the same on X11, different where the system scales windows.
    double pixels_per_point() const
    {
        int points_w = 0, points_h = 0, pixels_w = 0, pixels_h = 0;
        SDL_GetWindowSize(window.get(), &points_w, &points_h);
        SDL_GetRendererOutputSize(renderer.get(), &pixels_w, &pixels_h);
        // For example, a window 1000 points wide with 2000 output pixels gives 2.0; a zero width
        // falls back to 1.
        return points_w > 0 ? static_cast<double>(pixels_w) / points_w : 1.0;
    }

    // Texture and surface are both sized to the renderer's output, with each side clamped to at
    // least 1, so present can upload the whole surface into the whole texture.
    Result<void> make_buffers()
    {
        int w = 0, h = 0;
        if (SDL_GetRendererOutputSize(renderer.get(), &w, &h) != 0)
            return Error("cannot size the window image", Error(SDL_GetError()));
        w = std::max(w, 1);
        h = std::max(h, 1);
        texture.reset(SDL_CreateTexture(renderer.get(), SDL_PIXELFORMAT_ARGB8888,
                                        SDL_TEXTUREACCESS_STREAMING, w, h));
        if (!texture)
            return Error("cannot create the window image", Error(SDL_GetError()));
        // With no blending, the copy replaces the screen's pixels instead of mixing them according
        // to the image's alpha channel.
        SDL_SetTextureBlendMode(texture.get(), SDL_BLENDMODE_NONE);
        // Cairo's ARGB32 and SDL's ARGB8888 are both packed 32-bit ARGB words in native byte
        // order, so present copies the bytes without conversion.
        surface.reset(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
        if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
            return Error("cannot create the window image",
                         Error(cairo_status_to_string(cairo_surface_status(surface.get()))));
        return {};
    }
};

Window::Window(std::unique_ptr<Impl> impl, double scale) : m_impl(std::move(impl)), m_scale(scale)
{
}

Window::~Window() = default;

Result<std::unique_ptr<Window>> Window::open(WindowOptions const& options)
{
    char const* display = std::getenv("DISPLAY");
    char const* wayland = std::getenv("WAYLAND_DISPLAY");
    // Either variable counts as a display if it is set and non-empty. The check runs before SDL so
    // that a headless run gets this message rather than an SDL error.
    if ((!display || !*display) && (!wayland || !*wayland))
        return Error("cannot open a window: no display (DISPLAY and WAYLAND_DISPLAY are not set)");

    // A desktop tool must not switch off the compositor the way a full-screen game would.
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // A click that brings the window into focus is also delivered to the application.
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return Error("cannot open a window", Error(SDL_GetError()));
    // Impl is built right after initialisation so its VideoSubsystem quits video on every later
    // error return.
    auto impl = std::make_unique<Impl>();

    // SDL falls back to drawing into memory when no real display answers; that is no window.
    char const* driver = SDL_GetCurrentVideoDriver();
    std::string driver_name = driver ? driver : "";
    // An empty, offscreen or dummy driver is rejected as no display.
    if (driver_name.empty() || driver_name == "offscreen" || driver_name == "dummy")
        return Error("cannot open a window: the display " +
                     std::string(display ? display : wayland) + " does not answer");

    // The type is registered once per process and reused by later windows. If SDL has no event
    // types left, it stays 0 and wake does nothing.
    if (g_wake_event.load() == 0) {
        uint32_t type = SDL_RegisterEvents(1);
        if (type != static_cast<uint32_t>(-1))
            g_wake_event = type;
    }

    // Logical size times scale, e.g. 1200 × 1.5 = 1800, then clamped to the usable area of display
    // 0 when SDL reports one.
    int width = std::max(1, static_cast<int>(std::lround(options.width * options.scale)));
    int height = std::max(1, static_cast<int>(std::lround(options.height * options.scale)));
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0) {
        width = std::min(width, usable.w);
        height = std::min(height, usable.h);
    }
    // The window stays hidden until the first present so it never appears unpainted. ALLOW_HIGHDPI
    // lets the output be larger than the window size, which pixels_per_point accounts for.
    uint32_t flags = SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI;
    if (options.resizable)
        flags |= SDL_WINDOW_RESIZABLE;
    if (options.maximized)
        flags |= SDL_WINDOW_MAXIMIZED;
    impl->window.reset(SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED,
                                        SDL_WINDOWPOS_CENTERED, width, height, flags));
    if (!impl->window)
        return Error("cannot open a window", Error(SDL_GetError()));
    // The minimum is 320×240 times the scale, e.g. 480×360 at 1.5.
    SDL_SetWindowMinimumSize(impl->window.get(), std::max(1, static_cast<int>(320 * options.scale)),
                             std::max(1, static_cast<int>(240 * options.scale)));

    // No ACCELERATED flag: SDL still prefers the GPU, and SDL_RENDER_DRIVER may choose another.
    uint32_t renderer_flags = options.vsync ? SDL_RENDERER_PRESENTVSYNC : 0;
    impl->renderer.reset(SDL_CreateRenderer(impl->window.get(), -1, renderer_flags));
    // When the preferred renderer cannot be created, a software renderer is tried before giving
    // up.
    if (!impl->renderer)
        impl->renderer.reset(SDL_CreateRenderer(impl->window.get(), -1, SDL_RENDERER_SOFTWARE));
    if (!impl->renderer)
        return Error("cannot draw into the window", Error(SDL_GetError()));
    // On error TRY returns early, and destroying impl tears down everything created so far.
    TRY(impl->make_buffers());
    clipboard::install_backend(&impl->clipboard);
    // The constructor is private, so plain new is used here instead of make_unique.
    return std::unique_ptr<Window>(new Window(std::move(impl), options.scale));
}

cairo_surface_t* Window::surface() const
{
    return m_impl->surface.get();
}

int Window::pixel_width() const
{
    // Sizes are read from the Cairo surface, so they follow the last make_buffers call.
    return cairo_image_surface_get_width(m_impl->surface.get());
}

int Window::pixel_height() const
{
    return cairo_image_surface_get_height(m_impl->surface.get());
}

void Window::present()
{
    cairo_surface_t* surface = m_impl->surface.get();
    // Flushing makes Cairo finish its drawing into memory before SDL reads the pixels; the upload
    // uses Cairo's stride, which can exceed width × 4.
    cairo_surface_flush(surface);
    SDL_UpdateTexture(m_impl->texture.get(), nullptr, cairo_image_surface_get_data(surface),
                      cairo_image_surface_get_stride(surface));
    present_again();
    // The window is shown only once the first image is on screen.
    if (!m_impl->shown) {
        SDL_ShowWindow(m_impl->window.get());
        m_impl->shown = true;
    }
}

void Window::present_again()
{
    // Uses only the texture, so an Exposed signal can redraw the last frame without painting
    // again.
    SDL_RenderClear(m_impl->renderer.get());
    SDL_RenderCopy(m_impl->renderer.get(), m_impl->texture.get(), nullptr, nullptr);
    SDL_RenderPresent(m_impl->renderer.get());
}

void Window::resize_buffers()
{
    int w = 0, h = 0;
    SDL_GetRendererOutputSize(m_impl->renderer.get(), &w, &h);
    // SIZE_CHANGED and RESIZED both lead here, so a second call for the same size returns without
    // rebuilding.
    if (w == pixel_width() && h == pixel_height())
        return;
    // A failure is only logged through SDL_Log; the caller gets no result.
    if (auto made = m_impl->make_buffers(); made.is_error())
        SDL_Log("%s", user_text(made.error()).c_str());
}

void Window::set_title(std::string const& title)
{
    SDL_SetWindowTitle(m_impl->window.get(), title.c_str());
}

std::string Window::title() const
{
    char const* title = SDL_GetWindowTitle(m_impl->window.get());
    return title ? title : "";
}

int Window::logical_width() const
{
    // For example, 1800 pixels at scale 1.5 give 1200 logical pixels.
    return static_cast<int>(std::lround(pixel_width() / m_scale));
}

int Window::logical_height() const
{
    return static_cast<int>(std::lround(pixel_height() / m_scale));
}

bool Window::is_maximized() const
{
    return (SDL_GetWindowFlags(m_impl->window.get()) & SDL_WINDOW_MAXIMIZED) != 0;
}

Point Window::screen_origin() const
{
    int x = 0;
    int y = 0;
    SDL_GetWindowPosition(m_impl->window.get(), &x, &y);
    return {static_cast<double>(x), static_cast<double>(y)};
}

void Window::wake()
{
    uint32_t type = g_wake_event.load();
    // Before any window has registered the type there is nothing to push, and the call does
    // nothing.
    if (type == 0)
        return;
    SDL_Event event{};
    event.type = type;
    // An empty event of the registered type makes a blocked SDL_WaitEvent return; translate turns
    // it into Woken.
    SDL_PushEvent(&event);
}

WindowSignal Window::translate(SDL_Event const& sdl) const
{
    // The ratio is queried for every event, so pointer coordinates follow the current relation
    // between window size and output size.
    double ratio = m_impl->pixels_per_point();
    WindowSignal signal;
    switch (sdl.type) {
    case SDL_QUIT:
        signal.kind = WindowSignal::Kind::CloseRequested;
        break;
    case SDL_WINDOWEVENT:
        signal = window_signal(sdl.window);
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        signal = input_signal(key_event(sdl.key));
        break;
    case SDL_TEXTINPUT:
        signal = input_signal(Event{});
        signal.input.kind = Event::Kind::Text;
        signal.input.text = sdl.text.text;
        // SDL delivers the typed text as UTF-8, which is copied into the event as is.
        break;
    case SDL_MOUSEMOTION:
        signal = input_signal(Event{});
        signal.input.kind = Event::Kind::PointerMove;
        signal.input.x = sdl.motion.x * ratio;
        signal.input.y = sdl.motion.y * ratio;
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        signal = input_signal(button_event(sdl.button, ratio));
        break;
    case SDL_MOUSEWHEEL:
        signal = input_signal(wheel_event(sdl.wheel, ratio));
        break;
    default:
        // Any other event type keeps Kind None unless it is the registered wake type.
        if (g_wake_event.load() != 0 && sdl.type == g_wake_event.load())
            signal.kind = WindowSignal::Kind::Woken;
        break;
    }
    // The scale is set on every signal, including those that are not Input.
    signal.input.scale = m_scale;
    return signal;
}

} // namespace zarn_ui::window
