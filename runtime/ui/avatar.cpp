/*
 * Derives up to two initials from a name and paints them in a filled circle. initials_for_name
 * splits the name on separators and takes each word's leading letter or digit through GLib's
 * Unicode calls; draw_at sizes the font to the circle and picks a readable label colour.
 */
#include "runtime/ui/avatar.h"

#include "base/utf8.h"
#include "runtime/ui/scene.h"
#include "runtime/ui/text_render.h"
#include "runtime/ui/theme.h"

#include <glib.h>

#include <algorithm>
#include <vector>

namespace zarn_ui::widget::avatar {

namespace {

// The first character of `word` that is a letter or digit, upper-cased.
std::string leading_letter(std::string_view word)
{
    // Steps by UTF-8 character, so a multibyte letter such as "é" is kept whole and upper-cased as
    // "É".
    for (char const* p = word.data(); p < word.data() + word.size(); p = g_utf8_next_char(p)) {
        gunichar c = g_utf8_get_char(p);
        if (!g_unichar_isalnum(c))
            continue;
        // Eight bytes is more than the six g_unichar_to_utf8 can write.
        char buffer[8] = {};
        int length = g_unichar_to_utf8(g_unichar_toupper(c), buffer);
        return std::string(buffer, static_cast<size_t>(length));
    }
    return {};
}

} // namespace

std::string Avatar::initials_for_name(std::string_view name)
{
    // Invalid UTF-8 is converted first so the character walk only ever sees valid text.
    std::string valid =
        git_client::is_valid_utf8(name) ? std::string(name) : git_client::to_utf8_lossy(name);
    std::vector<std::string> letters;
    size_t start = 0;
    while (start < valid.size()) {
        size_t end = valid.find_first_of(" \t\n-_.@", start);
        if (end == std::string::npos)
            end = valid.size();
        // Consecutive separators leave empty words, which are skipped; a word with no letter or
        // digit adds nothing.
        if (end > start) {
            std::string letter = leading_letter(std::string_view(valid).substr(start, end - start));
            if (!letter.empty())
                letters.push_back(std::move(letter));
        }
        start = end + 1;
        // An e-mail address names its person before the "@".
        if (end < valid.size() && valid[end] == '@')
            break;
    }
    if (letters.empty())
        return "?";
    if (letters.size() == 1)
        return letters.front();
    return letters.front() + letters.back();
}

void Avatar::draw_at(scene::Scene& scene, Rect const& given, std::string_view initials, Color color)
{
    Rect rect = given.normalized();
    double diameter = std::min(rect.width(), rect.height());
    // The negated test also rejects NaN.
    if (!(diameter > 0))
        return;
    Point centre = rect.centre();
    scene.fill_circle(centre, diameter / 2, color);

    Color label = Color::contrast_ratio(Color::white(), color) >= 3.0
                      ? Color::white()
                      : scene.theme().colors.text_primary;
    auto& text = scene.text();
    // The font is 40% of the diameter but never below 6, e.g. a 32-wide circle gets 12.8.
    auto font =
        text_render::Font::ui(std::max(6.0, diameter * 0.4), text_render::FontWeight::Semibold);
    auto metrics = text.measure_font(initials, font);
    text.draw_font(scene, initials, {centre.x - metrics.width / 2, centre.y - metrics.height / 2},
                   label, font);
}

} // namespace zarn_ui::widget::avatar
