/*
 * Tests the TextInput widget. The areas covered are keyboard editing over UTF-8 byte offsets,
 * filtering of typed and pasted text by InputKind, clipboard shortcuts, and accessibility actions
 * and the accessibility node. Further tests check pointer placement and selection against the text
 * renderer's caret stops, then drawing (placeholder, focus border, caret, selection, scrolling)
 * and caret blinking with its frame requests. Anchor and caret are byte offsets into the text and
 * are expected to sit on character boundaries. focused_input builds the focused input with a
 * preset selection that most cases start from. Without focus, key and text events are left
 * unconsumed.
 */
#include "runtime/ui/text_input.h"

#include "base/utf8.h"
#include "runtime/ui/clipboard.h"
#include "runtime/ui/event.h"

#include "tests/runtime/ui/canvas.h"
#include "tests/support/test_support.h"

namespace zarn_ui::widget::text_input {
namespace {

using event::Event;
using event::Key;
using event::Modifiers;
using testing::Canvas;

// Positional Modifiers values used below for shift- and ctrl-chorded keys.
Modifiers const shift{true, false, false, false};
Modifiers const ctrl{false, true, false, false};

Event key(Key k, Modifiers m = {})
{
    return Event::key_down(k, m);
}

// Shortcuts such as ctrl+a, ctrl+c, ctrl+x and ctrl+v arrive as character keys carrying the ctrl
// modifier.
Event ctrl_char(char32_t c)
{
    return Event::character_key(c, ctrl);
}

// The text is set before the selection because set_text leaves the caret at the end of the text,
// as IgnoresKeysAndTextWithoutFocus shows. The selection is then applied to the new text, and
// focus is set last so keyboard events are accepted.
TextInput focused_input(std::string text, size_t anchor, size_t caret,
                        InputKind kind = InputKind::Text)
{
    auto input = TextInput::local("Test", 13).with_id("test.input").with_kind(kind);
    input.set_text(std::move(text));
    input.set_selection(anchor, caret);
    input.set_focused(true);
    return input;
}

// "hello wörld": the ö takes bytes 7 and 8; the text is 12 bytes long.
std::string const hello = "hello w\xC3\xB6rld";

TEST(TextInput, KeyboardEditing)
{
    // Each case gives the start text, anchor and caret as byte offsets, a sequence of events, and
    // the expected text and offsets. kind defaults to plain text.
    struct Case {
        char const* name;
        std::string text;
        size_t anchor;
        size_t caret;
        std::vector<Event> events;
        std::string expected_text;
        size_t expected_anchor;
        size_t expected_caret;
        InputKind kind = InputKind::Text;
    };
    // Worked examples from the cases below. "e\xCC\x81x" is e plus a two-byte combining accent
    // plus x, 4 bytes in all, so two Left presses go 4 → 3 → 0 and never stop inside the accent.
    // Shift+Left twice from 12 gives 11, then 10. A selection with anchor 7 and caret 2 collapses
    // to 2 on Left and to 7 on Right. Ctrl+Left from 12 stops at 6, the start of "wörld". "\r\n"
    // becomes a single space. The byte 0xFF becomes U+FFFD, which is 3 bytes, so the caret lands
    // at 4.
    Case const cases[] = {
        {"left steps over a two-byte letter",
         "w\xC3\xB6",
         3,
         3,
         {key(Key::Left)},
         "w\xC3\xB6",
         1,
         1},
        {"right steps over a two-byte letter",
         "w\xC3\xB6",
         1,
         1,
         {key(Key::Right)},
         "w\xC3\xB6",
         3,
         3},
        {"left keeps a letter and its accent together",
         "e\xCC\x81x",
         4,
         4,
         {key(Key::Left), key(Key::Left)},
         "e\xCC\x81x",
         0,
         0},
        {"left at the start stays", hello, 0, 0, {key(Key::Left)}, hello, 0, 0},
        {"right at the end stays", hello, 12, 12, {key(Key::Right)}, hello, 12, 12},
        {"shift extends the selection",
         hello,
         12,
         12,
         {key(Key::Left, shift), key(Key::Left, shift)},
         hello,
         12,
         10},
        {"left collapses a selection to its start", hello, 8 - 1, 2, {key(Key::Left)}, hello, 2, 2},
        {"right collapses a selection to its end", hello, 7, 2, {key(Key::Right)}, hello, 7, 7},
        {"ctrl+left goes to word starts", hello, 12, 12, {key(Key::Left, ctrl)}, hello, 6, 6},
        {"ctrl+left twice reaches the start",
         hello,
         12,
         12,
         {key(Key::Left, ctrl), key(Key::Left, ctrl)},
         hello,
         0,
         0},
        {"ctrl+right goes to word ends", hello, 0, 0, {key(Key::Right, ctrl)}, hello, 5, 5},
        {"ctrl+right twice reaches the end",
         hello,
         0,
         0,
         {key(Key::Right, ctrl), key(Key::Right, ctrl)},
         hello,
         12,
         12},
        {"shift+end selects to the end", hello, 6, 6, {key(Key::End, shift)}, hello, 6, 12},
        {"home", hello, 6, 6, {key(Key::Home)}, hello, 0, 0},
        {"backspace removes a whole two-byte letter",
         "w\xC3\xB6",
         3,
         3,
         {key(Key::Backspace)},
         "w",
         1,
         1},
        {"backspace at the start does nothing", hello, 0, 0, {key(Key::Backspace)}, hello, 0, 0},
        {"ctrl+backspace removes the word before the caret",
         hello,
         12,
         12,
         {key(Key::Backspace, ctrl)},
         "hello ",
         6,
         6},
        {"backspace removes the selection",
         hello,
         0,
         6,
         {key(Key::Backspace)},
         "w\xC3\xB6rld",
         0,
         0},
        {"delete removes the next letter",
         hello,
         6,
         6,
         {key(Key::Delete)},
         "hello \xC3\xB6rld",
         6,
         6},
        {"delete at the end does nothing", hello, 12, 12, {key(Key::Delete)}, hello, 12, 12},
        {"ctrl+delete removes to the word end",
         hello,
         0,
         0,
         {key(Key::Delete, ctrl)},
         " w\xC3\xB6rld",
         0,
         0},
        {"typing replaces the selection",
         hello,
         0,
         5,
         {Event::typed("howdy")},
         "howdy w\xC3\xB6rld",
         5,
         5},
        {"typing inserts at the caret", "ac", 1, 1, {Event::typed("b")}, "abc", 2, 2},
        {"line breaks and tabs become spaces",
         "",
         0,
         0,
         {Event::typed("a\nb\tc\r\nd")},
         "a b c d",
         7,
         7},
        {"names drop line breaks",
         "",
         0,
         0,
         {Event::typed("feature/x\n")},
         "feature/x",
         9,
         9,
         InputKind::Name},
        {"paths drop line breaks",
         "",
         0,
         0,
         {Event::typed("/srv/repo\r\n")},
         "/srv/repo",
         9,
         9,
         InputKind::Path},
        {"control characters are dropped",
         "",
         0,
         0,
         {Event::typed("a\x01\x7f"
                       "b")},
         "ab",
         2,
         2},
        {"invalid UTF-8 becomes a replacement character",
         "",
         0,
         0,
         {Event::typed("a\xFF")},
         "a\xEF\xBF\xBD",
         4,
         4},
        {"ctrl+a selects everything", hello, 3, 3, {ctrl_char(U'a')}, hello, 0, 12},
    };
    // Each case starts from a fresh input, and every event must be consumed. SCOPED_TRACE puts the
    // case name on any failure.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto input = focused_input(c.text, c.anchor, c.caret, c.kind);
        for (auto const& e : c.events)
            EXPECT_TRUE(input.handle_event(e).consumed);
        EXPECT_EQ(input.text(), c.expected_text);
        EXPECT_EQ(input.anchor(), c.expected_anchor);
        EXPECT_EQ(input.caret(), c.expected_caret);
    }
}

TEST(TextInput, ReportsChangesAndLeavesOtherKeysToItsOwner)
{
    auto input = focused_input("abc", 3, 3);
    // text_changed is reported only when the text actually changes. Left is consumed but changes
    // nothing.
    EXPECT_TRUE(input.handle_event(Event::typed("d")).text_changed);
    EXPECT_FALSE(input.handle_event(key(Key::Left)).text_changed);
    // Enter, Escape, Tab, Up and Down stay unconsumed so the owner can act on them.
    for (Key k : {Key::Enter, Key::Escape, Key::Tab, Key::Up, Key::Down})
        EXPECT_FALSE(input.handle_event(key(k)).consumed) << static_cast<int>(k);
    // A plain character key is the input's (its text follows as a Text event), so a key such as
    // "1" never reaches the owner's shortcuts while the input has focus.
    EXPECT_TRUE(input.handle_event(Event::character_key(U'1')).consumed);
    // Only the typed "d" was inserted. The character key for "1" was consumed but added nothing
    // itself.
    EXPECT_EQ(input.text(), "abcd");
}

TEST(TextInput, IgnoresKeysAndTextWithoutFocus)
{
    // The input is left unfocused, and set_text puts the caret at the end (3). Every event must
    // then be left unconsumed, and the text stays as it was.
    auto input = TextInput::local("Test");
    input.set_text("abc");
    for (auto const& e :
         {key(Key::Backspace), Event::typed("x"), ctrl_char(U'a'), key(Key::Home)}) {
        auto result = input.handle_event(e);
        EXPECT_FALSE(result.consumed);
        EXPECT_FALSE(result.text_changed);
    }
    EXPECT_EQ(input.text(), "abc");
    EXPECT_EQ(input.caret(), 3u);
}

TEST(TextInput, Clipboard)
{
    // The backend is reset to nullptr, and the test then seeds and reads the clipboard through
    // clipboard::set_text and clipboard::text.
    clipboard::install_backend(nullptr);
    // The selection 6–12 is "wörld", a 6-byte string.
    auto input = focused_input(hello, 6, 12);
    input.handle_event(ctrl_char(U'c'));
    EXPECT_EQ(clipboard::text(), "w\xC3\xB6rld");
    EXPECT_EQ(input.text(), hello);

    input.handle_event(ctrl_char(U'x'));
    EXPECT_EQ(input.text(), "hello ");
    EXPECT_EQ(clipboard::text(), "w\xC3\xB6rld");

    // Home collapses the selection to 0. The paste inserts 6 bytes, which leaves the caret at 6.
    input.handle_event(key(Key::Home));
    EXPECT_TRUE(input.handle_event(ctrl_char(U'v')).text_changed);
    EXPECT_EQ(input.text(), "w\xC3\xB6rldhello ");
    EXPECT_EQ(input.caret(), 6u);

    // Copy without a selection keeps what the clipboard holds.
    input.handle_event(ctrl_char(U'c'));
    EXPECT_EQ(clipboard::text(), "w\xC3\xB6rld");

    // Pasted line breaks become spaces in plain text and vanish from paths.
    clipboard::set_text("two\nlines\n");
    auto plain = focused_input("", 0, 0);
    // Shift+Insert pastes here and shift+Delete cuts below. In plain text each newline becomes a
    // space, including the trailing one. A path input drops newlines entirely.
    plain.handle_event(key(Key::Insert, shift));
    EXPECT_EQ(plain.text(), "two lines ");
    auto path = focused_input("", 0, 0, InputKind::Path);
    path.handle_event(ctrl_char(U'v'));
    EXPECT_EQ(path.text(), "twolines");

    auto cut = focused_input("abcdef", 1, 3);
    cut.handle_event(key(Key::Delete, shift));
    EXPECT_EQ(cut.text(), "adef");
    EXPECT_EQ(clipboard::text(), "bc");
}

TEST(TextInput, AutomationActions)
{
    auto input = TextInput::local("Commit message", 13)
                     .with_id("git.commit-message")
                     .with_placeholder("Summary of changes…");
    // The focus action focuses the input. set_value filters its text the same way typing does, so
    // the newline becomes a space.
    EXPECT_TRUE(input.perform_action(a11y::ActionRequest::focus()));
    EXPECT_TRUE(input.is_focused());
    EXPECT_TRUE(input.perform_action(a11y::ActionRequest::set_value("Fix the\nbuild")));
    EXPECT_EQ(input.text(), "Fix the build");
    // An offset inside a multi-byte letter moves back to the letter's start.
    input.set_text("w\xC3\xB6rld");
    // Offset 2 falls inside ö (bytes 1–2) and moves back to 1. Offset 99 is clamped to the text's
    // end, 6. Replacing bytes 1–6 ("örld") with "o" then gives "wo" with the caret at 2.
    EXPECT_TRUE(input.perform_action(a11y::ActionRequest::set_selection(0, 2)));
    EXPECT_EQ(input.caret(), 1u);
    EXPECT_TRUE(input.perform_action(a11y::ActionRequest::set_selection(1, 99)));
    EXPECT_EQ(input.caret(), 6u);
    EXPECT_TRUE(input.perform_action(a11y::ActionRequest::replace_selected_text("o")));
    EXPECT_EQ(input.text(), "wo");

    // The rect given here is reported unchanged as the node's rect. The placeholder appears as the
    // node's description.
    input.apply_layout_external({10, 20, 200, 60});
    auto node = input.accessibility();
    EXPECT_EQ(node.id, "git.commit-message");
    EXPECT_EQ(node.label, "Commit message");
    EXPECT_EQ(node.role, a11y::Role::TextInput);
    EXPECT_EQ(node.value, "wo");
    EXPECT_EQ(node.description, "Summary of changes…");
    EXPECT_EQ(node.rect, (Rect{10, 20, 200, 60}));
    EXPECT_TRUE(node.focused);
    EXPECT_EQ(node.text_selection, std::make_pair(size_t{2}, size_t{2}));
    // The Blur request is built directly as an aggregate, with empty text and zero offsets.
    EXPECT_TRUE(input.perform_action({a11y::ActionRequest::Kind::Blur, {}, 0, 0}));
    EXPECT_FALSE(input.accessibility().focused);
}

// A fixture in which pointer tests call draw first, so the input knows its rect and text layout
// before it receives events.
class DrawnInput : public ::testing::Test {
  protected:
    // Draws the input in a 400 × 80 canvas at (10, 10)–(310, 44).
    void draw(TextInput& input)
    {
        input.apply_layout_external(m_rect);
        input.draw(m_canvas.scene());
    }

    // The x where the text's byte `offset` starts, from the renderer the input used.
    double x_of(std::string const& text, size_t offset)
    {
        // The input's text starts 10 px inside the rect's left edge. If no caret stop has the
        // given byte offset, -1 is returned.
        for (auto const& stop : m_canvas.text().caret_stops(text, text_render::Font::ui(13)))
            if (stop.byte_offset == offset)
                return m_rect.x0 + 10 + stop.x;
        return -1;
    }

    Event press(double x, int clicks = 1, Modifiers m = {})
    {
        // y = 27 is the vertical middle of the rect (10–44). The click count selects single,
        // double or triple click behaviour.
        Event e = Event::pointer_down({x, 27}, event::PointerButton::Primary, clicks);
        e.modifiers = m;
        return e;
    }

    Rect m_rect{10, 10, 310, 44};
    Canvas m_canvas{400, 80};
};

TEST_F(DrawnInput, PointerPlacesTheCaretAndSelects)
{
    auto input = TextInput::local("Test", 13);
    input.set_text("hello world");
    draw(input);

    struct Case {
        char const* name;
        double x;
        size_t caret;
    };
    // A click goes to the nearest caret stop, so points 1 px either side of the stop at offset 5
    // both give 5. Points beyond the text clamp to 0 or 11.
    Case const cases[] = {
        {"left of the text", m_rect.x0 + 2, 0},
        {"far right of the text", m_rect.x1 - 2, 11},
        {"just after hello", x_of("hello world", 5) + 1, 5},
        {"just before hello's end", x_of("hello world", 5) - 1, 5},
        {"inside the second l, nearer its start", x_of("hello world", 3) + 1, 3},
    };
    for (auto const& c : cases) {
        auto result = input.handle_event(press(c.x));
        input.handle_event(Event::pointer_up({c.x, 27}));
        EXPECT_TRUE(result.consumed) << c.name;
        EXPECT_EQ(input.caret(), c.caret) << c.name;
        EXPECT_FALSE(input.has_selection()) << c.name;
    }

    // Dragging selects from the press to the pointer.
    input.handle_event(press(x_of("hello world", 0) + 1));
    input.handle_event(Event::pointer_move({x_of("hello world", 5) + 1, 27}));
    input.handle_event(Event::pointer_up({x_of("hello world", 5) + 1, 27}));
    EXPECT_EQ(input.selected_text(), "hello");
    // Moving without a press selects nothing more.
    input.handle_event(Event::pointer_move({m_rect.x1 - 2, 27}));
    EXPECT_EQ(input.selected_text(), "hello");

    // A double click at offset 8 selects the word "world", and a triple click selects the whole
    // text.
    input.handle_event(press(x_of("hello world", 8), 2));
    EXPECT_EQ(input.selected_text(), "world");
    input.handle_event(press(x_of("hello world", 8), 3));
    EXPECT_EQ(input.selected_text(), "hello world");

    // Shift extends from the selection's anchor once the input has focus.
    input.set_focused(true);
    input.handle_event(press(x_of("hello world", 2)));
    input.handle_event(Event::pointer_up({x_of("hello world", 2), 27}));
    input.handle_event(press(x_of("hello world", 7) + 1, 1, shift));
    EXPECT_EQ(input.selected_text(), "llo w");

    // x = 350 is past the rect's right edge (310). A secondary-button press is left unconsumed as
    // well.
    EXPECT_FALSE(input.handle_event(Event::pointer_down({350, 27})).consumed)
        << "outside the input";
    EXPECT_FALSE(input.handle_event(Event::pointer_down({50, 27}, event::PointerButton::Secondary))
                     .consumed);
}

TEST_F(DrawnInput, ClickAfterAnEditBeforeTheNextFrameStaysOnACharacterBoundary)
{
    // The x of "b" is recorded before the edit. Typing é (2 bytes) replaces the whole selection,
    // so clicking at the old x must place the caret at 0 or 2, never at 1 inside é.
    auto input = focused_input("abc", 0, 3);
    draw(input);
    double x_of_b = x_of("abc", 1);
    // The text changes within the same batch of input, before anything is drawn again.
    input.handle_event(Event::typed("\xC3\xA9"));
    input.handle_event(Event::pointer_down({x_of_b, 27}));
    EXPECT_TRUE(input.caret() == 0 || input.caret() == 2) << input.caret();
    input.handle_event(Event::typed("x"));
    EXPECT_TRUE(git_client::is_valid_utf8(input.text())) << input.text();
}

TEST_F(DrawnInput, PointerPositionsAreDividedByTheScale)
{
    auto input = TextInput::local("Test", 13);
    input.set_text("hello world");
    draw(input);
    double x = x_of("hello world", 5) + 1;
    // The last argument gives the event a scale of 2.0. The click must still hit the stop at
    // offset 5.
    input.handle_event(Event::pointer_down({x, 27}, event::PointerButton::Primary, 1, 2.0));
    EXPECT_EQ(input.caret(), 5u);
}

TEST_F(DrawnInput, DrawsFocusCaretSelectionAndPlaceholder)
{
    auto const& colors = m_canvas.theme().colors;
    // Treats a colour as accent when it is nearly opaque and clearly bluer than red. The focus
    // border and the caret are detected this way.
    auto accent_like = [&](Color c) { return c.b > c.r + 0.2 && c.a > 0.9; };

    // Unfocused and empty: the placeholder, no focus ring and no caret.
    auto input = TextInput::local("Test", 13).with_placeholder("Summary of changes…");
    draw(input);
    bool placeholder_ink = false;
    // Any pixel along y = 27 from x = 20 to 149 that differs from the panel colour by more than
    // 0.1 counts as placeholder ink.
    for (int x = 20; x < 150; ++x)
        placeholder_ink =
            placeholder_ink || !testing::near(m_canvas.pixel(x, 27), colors.panel, 0.1);
    EXPECT_TRUE(placeholder_ink);
    // (160, 10) lies on the rect's top edge, where a focus border would be drawn.
    EXPECT_FALSE(accent_like(m_canvas.pixel(160, 10)))
        << "no focus border " << m_canvas.pixel(160, 10);

    // Focused with text: an accent border and, in a headless frame, a visible caret.
    Canvas focused_canvas(400, 80);
    auto focused = focused_input("abc", 3, 3);
    focused.apply_layout_external(m_rect);
    focused.draw(focused_canvas.scene());
    EXPECT_TRUE(accent_like(focused_canvas.pixel(160, 10))) << focused_canvas.pixel(160, 10);
    double caret_x = m_rect.x0 + 10 + focused_canvas.text().measure("abc", 13).width;
    EXPECT_TRUE(accent_like(focused_canvas.pixel(static_cast<int>(caret_x), 27)))
        << focused_canvas.pixel(static_cast<int>(caret_x), 27);

    // A selection tints the background behind the selected letters only.
    Canvas selection_canvas(400, 80);
    // The selection 5–9 is the second "mmmm". It is sampled in the middle of that word and, for
    // contrast, 2 px after the first word, at the space.
    auto selected = focused_input("mmmm mmmm", 5, 9);
    selected.apply_layout_external(m_rect);
    selected.draw(selection_canvas.scene());
    double middle_of_second_word =
        m_rect.x0 + 10 + selection_canvas.text().measure("mmmm mm", 13).width;
    double before_it = m_rect.x0 + 10 + selection_canvas.text().measure("mmmm", 13).width + 2;
    Color inside = selection_canvas.pixel(static_cast<int>(middle_of_second_word), 21);
    Color outside = selection_canvas.pixel(static_cast<int>(before_it), 21);
    EXPECT_TRUE(testing::near(outside, colors.panel, 0.02)) << outside;
    EXPECT_FALSE(testing::near(inside, colors.panel, 0.05)) << inside;
}

TEST_F(DrawnInput, LongTextScrollsToKeepTheCaretVisible)
{
    // 200 "w" characters with the caret at the end. The text must scroll so that the caret is
    // drawn within x 200–309.
    auto input = focused_input(std::string(200, 'w'), 200, 200);
    draw(input);
    // The caret at the end of the text is inside the input.
    bool caret_seen = false;
    for (int x = 200; x < 310; ++x) {
        Color c = m_canvas.pixel(x, 27);
        caret_seen = caret_seen || (c.b > c.r + 0.2);
    }
    EXPECT_TRUE(caret_seen);
    // Nothing of the text is drawn outside the input.
    for (int x = 312; x < 400; ++x)
        ASSERT_FALSE(m_canvas.painted(x, 27)) << x;
}

TEST(TextInputBlink, CaretBlinksAndAsksForFramesOnlyForAWhile)
{
    using std::chrono::milliseconds;
    auto input = focused_input("abc", 3, 3);
    auto t0 = Clock::now();
    Rect rect{10, 10, 310, 44};
    input.apply_layout_external(rect);
    int caret_column = -1;

    // Paints a live frame at `now`; returns when the input asked for the next one, and whether
    // the caret showed.
    auto frame_at = [&](Clock::time_point now) {
        // Each call paints a fresh live canvas at `now`. The caret column is measured once and
        // reused, and a pixel that is bluer than red counts as the caret being shown.
        Canvas canvas(400, 80, 1, theme::Theme::light(), scene::FrameMode::Live, now);
        input.draw(canvas.scene());
        if (caret_column < 0)
            caret_column = static_cast<int>(rect.x0 + 10 + canvas.text().measure("abc", 13).width);
        Color c = canvas.pixel(caret_column, 27);
        return std::make_pair(canvas.scene().requested_frame_time(), c.b > c.r + 0.2);
    };

    auto [wake, caret_shown] = frame_at(t0);
    EXPECT_TRUE(caret_shown);
    ASSERT_TRUE(wake);
    EXPECT_GT(*wake, t0);
    EXPECT_LE(*wake, t0 + milliseconds(530));
    // At 100 ms the caret is still in its first blink phase, so no frame is needed. At 600 ms the
    // caret is hidden and a frame is wanted.
    EXPECT_FALSE(input.wants_frame(t0 + milliseconds(100)))
        << "nothing changes within a blink phase";
    EXPECT_TRUE(input.wants_frame(t0 + milliseconds(600)));

    std::tie(wake, caret_shown) = frame_at(t0 + milliseconds(600));
    EXPECT_FALSE(caret_shown);
    ASSERT_TRUE(wake);
    EXPECT_GT(*wake, t0 + milliseconds(600));
    EXPECT_TRUE(input.wants_frame(t0 + milliseconds(1100)));

    // After ten seconds without typing the caret stays on and nothing asks for frames: an
    // idle window paints nothing.
    std::tie(wake, caret_shown) = frame_at(t0 + milliseconds(10'600));
    EXPECT_TRUE(caret_shown);
    EXPECT_FALSE(wake);
    EXPECT_FALSE(input.wants_frame(t0 + milliseconds(60'000)));

    // Typing starts the blinking again.
    input.handle_event(Event::typed("d"));
    // t1 is read after the typed event, so 600 ms later falls within the restarted blink period.
    auto t1 = Clock::now();
    EXPECT_TRUE(input.wants_frame(t1 + milliseconds(600)));

    // Removing focus stops the frame requests, and a live frame then asks for no wake.
    input.set_focused(false);
    EXPECT_FALSE(input.wants_frame(t1 + milliseconds(600)));
    std::tie(wake, caret_shown) = frame_at(t1 + milliseconds(100));
    EXPECT_FALSE(wake);
}

} // namespace
} // namespace zarn_ui::widget::text_input
