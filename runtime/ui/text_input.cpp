/*
 * A single-line text editor widget. Events enter through handle_event, which dispatches to key,
 * shortcut, typed-text and pointer handlers. These change m_text, m_caret and m_anchor only
 * through replace_selection and move_to, which also restart the blink phase via touch. Character
 * and word boundaries come from Pango log attributes, recomputed on demand from the current text.
 * draw records caret stops, the text's left edge and the horizontal scroll, and offset_at uses
 * them to map a pointer x back to a byte offset, so pointer hits rely on the last frame. draw also
 * schedules blink repaints and stores the caret state that wants_frame compares against.
 */
#include "runtime/ui/text_input.h"

#include "base/utf8.h"
#include "runtime/ui/clipboard.h"
#include "runtime/ui/event.h"
#include "runtime/ui/scene.h"
#include "runtime/ui/surface.h"
#include "runtime/ui/theme.h"

#include <pango/pango.h>

#include <algorithm>

namespace zarn_ui::widget::text_input {

using event::Event;
using event::Key;

namespace {

// The caret toggles every 530 ms. For example, 1200 ms after activity gives 1200/530 = 2, an even
// phase, so the caret is shown.
constexpr auto blink_interval = std::chrono::milliseconds(530);
// After this long without typing the caret stops blinking, so an idle window paints nothing.
constexpr auto blink_duration = std::chrono::seconds(10);
// padding is the horizontal gap between the border and the text. It is also used for clipping and
// scroll room.
constexpr double padding = 10;
constexpr double corner_radius = 8;

// attributes runs parallel to offsets. Entry i describes the position before character i, and the
// last entry describes the end of the text.
struct Boundaries {
    // Byte offset of every character, plus the end of the text.
    std::vector<size_t> offsets;
    std::vector<PangoLogAttr> attributes;
};

// Walks the text one UTF-8 character at a time. For "héllo", where é takes two bytes, the offsets
// are 0, 1, 3, 4, 5, 6. Pango then fills one attribute per offset, which is the character count
// plus one that it expects.
Boundaries boundaries_of(std::string const& text)
{
    Boundaries b;
    for (char const* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p))
        b.offsets.push_back(static_cast<size_t>(p - text.data()));
    b.offsets.push_back(text.size());
    b.attributes.resize(b.offsets.size());
    // Level -1 leaves the embedding level unspecified. The break rules use English.
    pango_get_log_attrs(text.data(), static_cast<int>(text.size()), -1,
                        pango_language_from_string("en"), b.attributes.data(),
                        static_cast<int>(b.attributes.size()));
    return b;
}

// Which boundaries a caret movement stops at: cursor positions, word starts or word ends.
using BoundaryKind = bool (*)(PangoLogAttr const&);

bool is_cursor_position(PangoLogAttr const& attributes)
{
    return attributes.is_cursor_position;
}

bool is_word_start(PangoLogAttr const& attributes)
{
    return attributes.is_word_start;
}

bool is_word_end(PangoLogAttr const& attributes)
{
    return attributes.is_word_end;
}

// The last boundary of `kind` before `offset`, or the start of the text.
size_t boundary_before(std::string const& text, size_t offset, BoundaryKind is_kind)
{
    // Every call re-derives boundaries from the whole text, so the cost is linear in its length.
    // An offset of 0 skips the loop and yields 0.
    Boundaries b = boundaries_of(text);
    size_t best = 0;
    // The scan stops at the first boundary at or past offset, so the result lies strictly before
    // it. For example, in "ab cd" at offset 4 the word starts 0 and 3 give 3.
    for (size_t i = 0; i < b.offsets.size() && b.offsets[i] < offset; ++i) {
        if (is_kind(b.attributes[i]))
            best = b.offsets[i];
    }
    return best;
}

// The first boundary of `kind` after `offset`, or the end of the text.
size_t boundary_after(std::string const& text, size_t offset, BoundaryKind is_kind)
{
    Boundaries b = boundaries_of(text);
    for (size_t i = 0; i < b.offsets.size(); ++i) {
        // The boundary must be strictly after offset. A caret already at the end therefore falls
        // through to text.size().
        if (b.offsets[i] > offset && is_kind(b.attributes[i]))
            return b.offsets[i];
    }
    return text.size();
}

size_t floor_to_boundary(std::string const& text, size_t offset)
{
    // An offset equal to the size is already a boundary, so the loop only runs inside the text.
    // For example, with "é" (two bytes) offset 1 lands on the continuation byte and steps back to
    // 0.
    offset = std::min(offset, text.size());
    // Step back over UTF-8 continuation bytes.
    while (offset > 0 && offset < text.size() &&
           (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80)
        --offset;
    return offset;
}

// Names and paths drop line breaks and tabs instead of turning them into spaces.
bool is_name_kind(InputKind kind)
{
    return kind == InputKind::Name || kind == InputKind::Path;
}

} // namespace

// All other fields keep their defaults: empty text, caret and anchor at 0, unfocused.
TextInput TextInput::local(std::string label, double font_size)
{
    TextInput input;
    input.m_label = std::move(label);
    input.m_font_size = font_size;
    return input;
}

// The builder setters work only on rvalues and move the whole input out. The object they were
// called on is left moved-from.
TextInput TextInput::with_id(std::string id) &&
{
    m_id = std::move(id);
    return std::move(*this);
}

TextInput TextInput::with_kind(InputKind kind) &&
{
    m_kind = kind;
    return std::move(*this);
}

TextInput TextInput::with_placeholder(std::string placeholder) &&
{
    m_placeholder = std::move(placeholder);
    return std::move(*this);
}

std::string TextInput::clean_insertion(std::string_view text) const
{
    // Repairing invalid UTF-8 first means the byte scan below only ever sees valid sequences.
    // Bytes of multi-byte characters are all 0x80 or above, so they always pass through.
    std::string valid =
        git_client::is_valid_utf8(text) ? std::string(text) : git_client::to_utf8_lossy(text);
    std::string out;
    out.reserve(valid.size());
    for (size_t i = 0; i < valid.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(valid[i]);
        bool line_break = c == '\n' || c == '\r' || c == '\t';
        if (line_break) {
            // In a CRLF pair the CR is skipped and the LF alone becomes the single space. "a\r\nb"
            // gives "a b" as Text and "ab" as a Name or Path.
            if (c == '\r' && i + 1 < valid.size() && valid[i + 1] == '\n')
                continue;
            if (!is_name_kind(m_kind))
                out.push_back(' ');
            continue;
        }
        // Other C0 control characters and DEL are dropped for every kind.
        if (c < 0x20 || c == 0x7F)
            continue;
        out.push_back(static_cast<char>(c));
    }
    return out;
}

void TextInput::set_text(std::string text)
{
    m_text = clean_insertion(text);
    // Caret and anchor both go to the end, so nothing is selected.
    m_caret = m_anchor = m_text.size();
    m_scroll_x = 0;
    // With no stops, offset_at returns the end of the text until the next draw rebuilds them.
    m_stops.clear();
    touch();
}

std::string TextInput::selected_text() const
{
    // The caret may sit before or after the anchor, so the range is ordered first.
    size_t start = std::min(m_caret, m_anchor);
    size_t end = std::max(m_caret, m_anchor);
    return m_text.substr(start, end - start);
}

void TextInput::set_selection(size_t anchor, size_t caret)
{
    m_anchor = floor_to_boundary(m_text, anchor);
    m_caret = floor_to_boundary(m_text, caret);
    touch();
}

void TextInput::set_focused(bool focused)
{
    // Setting the same focus again returns early, leaving the blink phase and any drag untouched.
    if (focused == m_focused)
        return;
    m_focused = focused;
    // A focus change ends any drag, so later pointer moves stop extending the selection.
    m_dragging = false;
    touch();
}

void TextInput::apply_layout_external(Rect const& rect)
{
    // Normalizing keeps the contains and is_empty checks correct whatever corner order the owner
    // passes.
    m_rect = rect.normalized();
}

void TextInput::touch()
{
    // Every edit or caret move restarts the blink phase, so the caret is shown solid right after
    // it.
    m_activity = Clock::now();
}

void TextInput::replace_selection(std::string_view replacement)
{
    size_t start = std::min(m_caret, m_anchor);
    size_t end = std::max(m_caret, m_anchor);
    // The replacement is inserted as given; each shown caller passes cleaned text or "". For
    // example, "hello" with anchor 1 and caret 4, replaced by "X", becomes "hXo" with caret and
    // anchor at 2.
    m_text.replace(start, end - start, replacement);
    m_caret = m_anchor = start + replacement.size();
    touch();
}

void TextInput::move_to(size_t offset, bool extend)
{
    // No clamping happens here, so callers pass offsets that are already character boundaries
    // within the text.
    m_caret = offset;
    if (!extend)
        m_anchor = offset;
    touch();
}

size_t TextInput::previous_cursor(size_t offset) const
{
    return boundary_before(m_text, offset, is_cursor_position);
}

size_t TextInput::next_cursor(size_t offset) const
{
    return boundary_after(m_text, offset, is_cursor_position);
}

// Backward word moves stop at word starts and forward ones at word ends.
size_t TextInput::previous_word_start(size_t offset) const
{
    return boundary_before(m_text, offset, is_word_start);
}

size_t TextInput::next_word_end(size_t offset) const
{
    return boundary_after(m_text, offset, is_word_end);
}

size_t TextInput::offset_at(double x) const
{
    // Before the first draw, or after set_text, there are no stops and a press lands at the end.
    if (m_stops.empty())
        return m_text.size();
    // Converts the window x into the unscrolled text's coordinates: subtract the text's left edge,
    // then add the scroll.
    double local = x - m_text_left + m_scroll_x;
    // The nearest caret position: past the middle of a character the caret goes after it.
    size_t best = m_stops.front().byte_offset;
    double best_distance = std::abs(local - m_stops.front().x);
    for (auto const& stop : m_stops) {
        double distance = std::abs(local - stop.x);
        // The strict comparison sends a tie to the earlier stop. For example, stops at x 0, 7 and
        // 14 with local 10 give distances 10, 3 and 4, so offset_at picks the stop at 7.
        if (distance < best_distance) {
            best = stop.byte_offset;
            best_distance = distance;
        }
    }
    // The stops come from the last frame; the text may have changed since.
    return floor_to_boundary(m_text, best);
}

namespace {

InputResult ignored()
{
    // Neither consumed nor changed, so the owner may act on the event itself.
    return {};
}

// The input used the event and its text stayed as it was.
InputResult kept()
{
    return {true, false};
}

InputResult changed()
{
    // Consumed, and the text changed.
    return {true, true};
}

} // namespace

InputResult TextInput::handle_event(Event const& event)
{
    switch (event.kind) {
    case Event::Kind::KeyDown:
        return m_focused ? handle_key(event) : ignored();
    case Event::Kind::Text:
        return m_focused ? insert_typed(event.text) : ignored();
    case Event::Kind::PointerDown:
        // Presses are handled even while unfocused. press decides whether they hit the input.
        return press(event);
    case Event::Kind::PointerMove:
        if (!m_dragging)
            return ignored();
        // Dragging moves only the caret and keeps the anchor from the press, which extends the
        // selection.
        move_to(offset_at(event.logical_position().x), true);
        return kept();
    case Event::Kind::PointerUp: {
        // The release is claimed when it ends a drag that started here, even if it lands outside
        // the rectangle.
        bool consumed = m_dragging || m_rect.contains(event.logical_position());
        m_dragging = false;
        return {consumed, false};
    }
    // Focus changes reach the input through set_focused, not through these events.
    case Event::Kind::FocusLost:
    case Event::Kind::PointerLeave:
    case Event::Kind::KeyUp:
    case Event::Kind::Wheel:
    case Event::Kind::FocusGained:
        return ignored();
    }
    // Reached only for values outside the listed enumerators.
    return ignored();
}

InputResult TextInput::handle_key(Event const& event)
{
    auto const& mods = event.modifiers;
    // Ctrl switches arrows, Backspace and Delete from characters to words.
    Unit const unit = mods.ctrl ? Unit::Word : Unit::Character;
    switch (event.key) {
    case Key::Left:
        step(Direction::Backward, unit, mods.shift);
        return kept();
    case Key::Right:
        step(Direction::Forward, unit, mods.shift);
        return kept();
    case Key::Home:
        // Home and End jump to the text's ends, since there is only one line. Shift keeps the
        // anchor.
        move_to(0, mods.shift);
        return kept();
    case Key::End:
        move_to(m_text.size(), mods.shift);
        return kept();
    case Key::Backspace:
        return erase(Direction::Backward, unit);
    case Key::Delete:
        // Shift+Delete cuts the selection.
        if (mods.shift)
            copy_selection();
        // After a Shift+Delete copy, erase removes that selection. Without a selection nothing is
        // copied, and erase removes the next character.
        return erase(Direction::Forward, unit);
    case Key::Insert:
        // Ctrl+Insert copies, Shift+Insert pastes.
        if (mods.ctrl && has_selection()) {
            copy_selection();
            return kept();
        }
        // A plain Insert is consumed and does nothing.
        return mods.shift ? paste() : kept();
    case Key::Character:
        // The character itself arrives as a Text event; only the Ctrl shortcuts act on the key.
        if (mods.ctrl && !mods.alt)
            return shortcut(event.character);
        return kept();
    // These keys stay with the owner, for example for submitting, cancelling or moving focus.
    case Key::None:
    case Key::Enter:
    case Key::Escape:
    case Key::Tab:
    case Key::Up:
    case Key::Down:
    case Key::PageUp:
    case Key::PageDown:
        return ignored();
    }
    return ignored();
}

InputResult TextInput::shortcut(char32_t character)
{
    // The character is compared as a lower-case letter. Anything else is ignored so the owner can
    // bind it.
    switch (character) {
    case U'a':
        // Select-all: the anchor goes to the start and the caret to the end.
        m_anchor = 0;
        move_to(m_text.size(), true);
        return kept();
    case U'c':
        copy_selection();
        return kept();
    case U'x':
        // Cutting with nothing selected is consumed but leaves the text and clipboard alone.
        if (!has_selection())
            return kept();
        copy_selection();
        replace_selection("");
        return changed();
    case U'v':
        return paste();
    }
    return ignored();
}

InputResult TextInput::insert_typed(std::string_view text)
{
    std::string inserted = clean_insertion(text);
    // When cleaning leaves nothing, for example a lone control character, the selection survives.
    if (inserted.empty())
        return kept();
    replace_selection(inserted);
    return changed();
}

InputResult TextInput::press(Event const& event)
{
    Point p = event.logical_position();
    // Only primary presses inside the rectangle count.
    if (event.button != event::PointerButton::Primary || !m_rect.contains(p))
        return ignored();
    // The offset comes from the stops of the last frame.
    size_t offset = offset_at(p.x);
    // Three or more clicks select the whole text.
    if (event.clicks >= 3) {
        m_anchor = 0;
        move_to(m_text.size(), true);
        return kept();
    }
    if (event.clicks == 2) {
        // offset_at returns a boundary, so lower_bound normally finds offset exactly and its
        // attributes tell whether it starts a word. For example, in "foo bar" a double click at 5
        // gives start 4 and end 7, selecting "bar". At 3 (before the space) it gives start 0 and
        // end 3, selecting "foo".
        Boundaries b = boundaries_of(m_text);
        auto index = static_cast<size_t>(
            std::lower_bound(b.offsets.begin(), b.offsets.end(), offset) - b.offsets.begin());
        bool at_word_start = index < b.attributes.size() && b.attributes[index].is_word_start;
        size_t word_start = at_word_start ? offset : previous_word_start(offset);
        m_anchor = word_start;
        move_to(next_word_end(word_start), true);
        return kept();
    }
    // Shift extends the selection only when already focused. A first press into an unfocused input
    // always places a collapsed caret.
    move_to(offset, m_focused && event.modifiers.shift);
    // A drag starts even while unfocused, so press-and-drag selects before the owner focuses on
    // release.
    m_dragging = true;
    return kept();
}

size_t TextInput::neighbour(Direction direction, Unit unit) const
{
    // Word moves go forward to the next word end and backward to the previous word start, which
    // suits both caret steps and erasing.
    if (direction == Direction::Forward)
        return unit == Unit::Word ? next_word_end(m_caret) : next_cursor(m_caret);
    return unit == Unit::Word ? previous_word_start(m_caret) : previous_cursor(m_caret);
}

void TextInput::step(Direction direction, Unit unit, bool extend)
{
    // Without shift a selection collapses to the side the caret moves to.
    if (has_selection() && !extend) {
        bool forward = direction == Direction::Forward;
        move_to(forward ? std::max(m_caret, m_anchor) : std::min(m_caret, m_anchor), false);
        return;
    }
    // With a selection and shift held, the caret moves on from its own position and the anchor
    // stays.
    move_to(neighbour(direction, unit), extend);
}

InputResult TextInput::erase(Direction direction, Unit unit)
{
    if (!has_selection()) {
        size_t end = direction == Direction::Forward ? m_text.size() : 0;
        // At the text's edge in the erase direction nothing is removed, and the event still counts
        // as consumed.
        if (m_caret == end)
            return kept();
        // Setting the anchor to the neighbour turns the erase into a selection replacement. For
        // example, in "abcd" with the caret at 2, Backspace sets anchor 1 and removes "b", leaving
        // the caret at 1.
        m_anchor = neighbour(direction, unit);
    }
    replace_selection("");
    return changed();
}

void TextInput::copy_selection() const
{
    // With nothing selected the clipboard keeps its previous content.
    if (has_selection())
        clipboard::set_text(selected_text());
}

InputResult TextInput::paste()
{
    std::string pasted = clean_insertion(clipboard::text());
    // An empty clipboard over a selection still deletes the selection and reports a change.
    if (pasted.empty() && !has_selection())
        return kept();
    replace_selection(pasted);
    return changed();
}

bool TextInput::perform_action(a11y::ActionRequest const& request)
{
    using Kind = a11y::ActionRequest::Kind;
    switch (request.kind) {
    case Kind::Press:
    // Press and Focus both only give focus. Neither moves the caret.
    case Kind::Focus:
        set_focused(true);
        return true;
    case Kind::Blur:
        set_focused(false);
        return true;
    case Kind::SetValue:
        set_text(request.text);
        return true;
    case Kind::ReplaceSelectedText:
        // Unlike set_text, this keeps the rest of the text and puts the caret after the inserted
        // part.
        replace_selection(clean_insertion(request.text));
        return true;
    case Kind::SetSelection:
        set_selection(request.selection_start, request.selection_end);
        return true;
    case Kind::SelectAll:
        // This goes through set_selection, which snaps offsets to boundaries, unlike the Ctrl+A
        // path.
        set_selection(0, m_text.size());
        return true;
    }
    // Reached only for kinds outside the listed ones.
    return false;
}

a11y::AccessNode TextInput::accessibility() const
{
    a11y::AccessNode node(a11y::Role::TextInput, m_id, m_label);
    node.rect = m_rect;
    node.value = m_text;
    // The placeholder doubles as the accessible description.
    node.description = m_placeholder;
    node.focused = m_focused;
    // The selection is reported as an ordered range, so which end holds the caret is not exposed.
    node.text_selection = std::make_pair(std::min(m_anchor, m_caret), std::max(m_anchor, m_caret));
    return node;
}

bool TextInput::caret_visible_at(Clock::time_point now) const
{
    // m_activity starts at the clock's epoch, so before any touch the elapsed time exceeds
    // blink_duration and the caret is solid.
    auto elapsed = now - m_activity;
    if (elapsed < Clock::duration::zero() || elapsed >= blink_duration)
        return true;
    // Even phases show the caret. For example, 600 ms gives phase 1 (hidden) and 1100 ms gives
    // phase 2 (shown).
    return (elapsed / blink_interval) % 2 == 0;
}

bool TextInput::wants_frame(Clock::time_point now) const
{
    // m_drawn_caret_visible is written at the end of each draw. An unfocused input never asks for
    // a frame.
    return m_focused && caret_visible_at(now) != m_drawn_caret_visible;
}

void TextInput::draw(scene::Scene& scene)
{
    if (m_rect.is_empty())
        return;
    auto const& colors = scene.theme().colors;
    auto& text = scene.text();
    auto font = text_render::Font::ui(m_font_size);

    // The focus ring is a 3-pixel translucent band centred 1.5 pixels outside the rectangle, so it
    // sits outside the border.
    if (m_focused)
        scene.stroke_rounded_rect(m_rect.inset(-1.5, -1.5), corner_radius + 1.5,
                                  colors.accent.with_alpha(0.25), 3);
    scene.fill_rounded_rect(m_rect, corner_radius, colors.panel);
    scene.stroke_rounded_rect(m_rect.inset(0.5, 0.5), corner_radius - 0.5,
                              m_focused ? colors.accent : surface::edge_on(colors.panel), 1);

    double line_height = text_render::TextRenderer::line_height_for(m_font_size);
    // Centres one line vertically in the rectangle.
    double text_y = m_rect.y0 + (m_rect.height() - line_height) / 2;
    double available = std::max(0.0, m_rect.width() - 2 * padding);
    m_text_left = m_rect.x0 + padding;
    // The stops are rebuilt every frame and kept for offset_at between frames.
    m_stops = text.caret_stops(m_text, font);

    // Returns the x of the first stop at or after offset. Offsets past every stop take the last
    // stop's x, and an empty list gives 0.
    auto x_of = [&](size_t offset) {
        for (auto const& stop : m_stops) {
            if (stop.byte_offset >= offset)
                return stop.x;
        }
        return m_stops.empty() ? 0.0 : m_stops.back().x;
    };
    double caret_x = x_of(m_caret);
    double text_width = m_stops.empty() ? 0.0 : m_stops.back().x;
    // Keep the caret in view, and never leave empty room after the text while it is scrolled.
    if (caret_x - m_scroll_x > available)
        m_scroll_x = caret_x - available;
    if (caret_x - m_scroll_x < 0)
        m_scroll_x = caret_x;
    // The upper bound keeps 2 pixels for the caret at the end. For example, with text 300 wide,
    // 200 available and the caret at the end, scroll is 100 (at most 102). If the text shrinks to
    // 150 wide, scroll clamps to 0.
    m_scroll_x = std::clamp(m_scroll_x, 0.0, std::max(0.0, text_width - available + 2));

    // The clip reaches 2 pixels into the padding on each side, so a caret at either edge is not
    // cut. It stays 1 pixel inside the top and bottom, so the border is not painted over.
    scene.push_clip(
        Rect{m_rect.x0 + padding - 2, m_rect.y0 + 1, m_rect.x1 - padding + 2, m_rect.y1 - 1});
    if (m_text.empty()) {
        // The placeholder is elided to fit, while real text is scrolled instead.
        if (!m_placeholder.empty())
            text.draw_font(scene, text.elide_font(m_placeholder, font, available),
                           {m_text_left, text_y}, colors.text_muted, font);
    } else {
        if (has_selection()) {
            double x0 = x_of(std::min(m_caret, m_anchor)) - m_scroll_x + m_text_left;
            double x1 = x_of(std::max(m_caret, m_anchor)) - m_scroll_x + m_text_left;
            // An unfocused selection is drawn at half the strength.
            scene.fill_rect({x0, text_y, x1, text_y + line_height},
                            colors.accent.with_alpha(m_focused ? 0.28 : 0.14));
        }
        text.draw_font(scene, m_text, {m_text_left - m_scroll_x, text_y}, colors.text_primary,
                       font);
    }

    bool caret_visible = false;
    if (m_focused) {
        if (scene.mode() == scene::FrameMode::Headless) {
            // Headless frames always show the caret, so their output does not depend on timing.
            caret_visible = true;
        } else {
            auto now = scene.now();
            caret_visible = caret_visible_at(now);
            auto elapsed = now - m_activity;
            if (elapsed >= Clock::duration::zero() && elapsed < blink_duration) {
                // The next frame is requested at the next blink phase boundary, capped at the end
                // of blinking. For example, at 1200 ms elapsed the request is for activity + 3 ×
                // 530 = 1590 ms.
                auto next = m_activity + (elapsed / blink_interval + 1) * blink_interval;
                scene.request_frame_at(std::min(next, m_activity + blink_duration));
            }
        }
        if (caret_visible) {
            double x = m_text_left + caret_x - m_scroll_x;
            scene.fill_rect({x - 0.75, text_y, x + 0.75, text_y + line_height}, colors.accent);
        }
    }
    scene.pop_clip();
    // wants_frame compares the live blink state against this.
    m_drawn_caret_visible = caret_visible;
}

} // namespace zarn_ui::widget::text_input
