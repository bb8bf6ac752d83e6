#pragma once

#include "runtime/ui/a11y.h"
#include "runtime/ui/geometry.h"
#include "runtime/ui/text_render.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zarn_ui::scene {
class Scene;
}
namespace zarn_ui::event {
struct Event;
}

namespace zarn_ui::widget::text_input {

using Clock = std::chrono::steady_clock;

// The kind of text an input holds. Names and paths never hold line breaks or tabs; pasted ones
// are dropped rather than turned into spaces.
enum class InputKind : uint8_t {
    Text = 0,
    // A name such as a branch.
    Name = 1,
    // A file system path.
    Path = 6,
};

// What an input did with an event.
struct InputResult {
    // The event was meant for the input (a key while focused, a press inside it).
    bool consumed = false;
    bool text_changed = false;
};

// A single-line text input: caret and selection by characters and words, clipboard, a
// placeholder while empty and a blinking caret while focused. The owner decides focus and the
// rectangle; the input edits its text and draws itself.
class TextInput {
  public:
    // A new input whose text lives in the widget itself. `label` names it for assistive
    // technology; `font_size` is the text size in logical pixels.
    static TextInput local(std::string label, double font_size = 13);

    TextInput with_id(std::string id) &&;
    TextInput with_kind(InputKind kind) &&;
    TextInput with_placeholder(std::string placeholder) &&;

    std::string const& id() const { return m_id; }
    std::string const& label() const { return m_label; }
    InputKind kind() const { return m_kind; }
    std::string const& placeholder() const { return m_placeholder; }
    double font_size() const { return m_font_size; }

    std::string const& text() const { return m_text; }
    // Replaces the text and puts the caret at its end. Invalid UTF-8 becomes U+FFFD, line breaks
    // and tabs become spaces (names and paths drop them), other control characters are dropped.
    void set_text(std::string text);

    // Byte offsets into text(): the caret, and the other end of the selection (equal to the
    // caret when nothing is selected).
    size_t caret() const { return m_caret; }
    size_t anchor() const { return m_anchor; }
    bool has_selection() const { return m_caret != m_anchor; }
    std::string selected_text() const;
    // Offsets are clamped to the text and moved back to a character boundary.
    void set_selection(size_t anchor, size_t caret);

    bool is_focused() const { return m_focused; }
    void set_focused(bool focused);

    void apply_layout_external(Rect const& rect);
    Rect const& rect() const { return m_rect; }

    void draw(scene::Scene& scene);

    // Keys and typed text act only while focused; a primary press inside the rectangle places
    // the caret (whether focused or not: the owner focuses on release), a drag selects.
    InputResult handle_event(event::Event const& event);

    // Focus, value and selection requests from automation; press focuses. Returns whether the
    // request applied to an input.
    bool perform_action(a11y::ActionRequest const& request);

    a11y::AccessNode accessibility() const;

    // True when the caret's blink state at `now` differs from what the last frame showed.
    bool wants_frame(Clock::time_point now = Clock::now()) const;

  private:
    TextInput() = default;

    enum class Direction : uint8_t { Backward, Forward };
    enum class Unit : uint8_t { Character, Word };

    // The editing engine behind handle_event: keys while focused, the Ctrl shortcuts (A, C, X,
    // V; other letters are the owner's), typed text and a primary press.
    InputResult handle_key(event::Event const& event);
    InputResult shortcut(char32_t character);
    InputResult insert_typed(std::string_view text);
    InputResult press(event::Event const& event);
    // The caret position one character or word away from the caret.
    size_t neighbour(Direction direction, Unit unit) const;
    void step(Direction direction, Unit unit, bool extend);
    // Deletes the selection, or else the character or word next to the caret.
    InputResult erase(Direction direction, Unit unit);
    void copy_selection() const;
    // Replaces the selection with the clipboard's text; nothing changes when both are empty.
    InputResult paste();
    void replace_selection(std::string_view replacement);
    void move_to(size_t offset, bool extend);
    size_t previous_cursor(size_t offset) const;
    size_t next_cursor(size_t offset) const;
    size_t previous_word_start(size_t offset) const;
    size_t next_word_end(size_t offset) const;
    size_t offset_at(double x) const;
    std::string clean_insertion(std::string_view text) const;
    bool caret_visible_at(Clock::time_point now) const;
    void touch();

    std::string m_id;
    std::string m_label;
    std::string m_placeholder;
    InputKind m_kind = InputKind::Text;
    double m_font_size = 13;

    std::string m_text;
    size_t m_caret = 0;
    size_t m_anchor = 0;
    bool m_focused = false;
    bool m_dragging = false;
    Rect m_rect;

    // Recorded by draw for pointer handling.
    std::vector<text_render::CaretStop> m_stops;
    double m_scroll_x = 0;
    double m_text_left = 0;
    Clock::time_point m_activity{};
    bool m_drawn_caret_visible = false;
};

} // namespace zarn_ui::widget::text_input
