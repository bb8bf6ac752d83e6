#include "ui/commit_details.h"

#include "runtime/ui/colors.h"
#include "runtime/ui/scene.h"
#include "runtime/ui/surface.h"
#include "runtime/ui/text_render.h"
#include "ui/draw.h"
#include "ui/paint_context.h"
#include "ui/view_state.h"

#include <algorithm>

namespace git_client {

using zarn_ui::text_render::FontWeight;

using zarn_ui::Rect;

namespace {

constexpr auto monospace = zarn_ui::text_render::FontStyle::Monospace;
constexpr double key_value_row = 22;
constexpr double value_offset = 70;

std::string join(std::vector<std::string> const& parts, std::string_view separator)
{
    std::string out;
    for (auto const& part : parts) {
        if (!out.empty())
            out += separator;
        out += part;
    }
    return out;
}

// One "key  value" row; `code` sets the value in the code face.
void paint_key_value(PaintContext& paint, double x, double y, double width, std::string_view key,
                     std::string_view value, bool code)
{
    auto& text = paint.text();
    auto const& colors = paint.colors();
    text.draw_text(paint.scene, key, {x, y}, colors.text_muted, 12);
    double const room = std::max(width - value_offset, 12.0);
    if (code) {
        text.draw_text_styled(paint.scene, elide_monospace(text, value, 12, room),
                              {x + value_offset, y}, colors.text_primary, 12, monospace);
        return;
    }
    text.draw_text(paint.scene, text.elide_to_width(value, 12, room), {x + value_offset, y},
                   colors.text_primary, 12);
}

void paint_changed_files(PaintContext& paint, CommitEntry const& commit, double x, double y,
                         double width, double right)
{
    auto& text = paint.text();
    auto const& colors = paint.colors();
    text.draw_text_weighted(paint.scene, "Changed files", {x, y}, colors.text_muted, 12,
                            FontWeight::Semibold);
    for (size_t i = 0; i < commit.files.size(); ++i) {
        FileEntry const& file = commit.files[i];
        double const line = y + 24 * static_cast<double>(i + 1);
        text.draw_text_styled(paint.scene, change_letter(file.kind), {x, line},
                              status_colour(colors, file.kind), 12, monospace);
        text.draw_text(paint.scene, text.elide_to_width(file.path, 12, std::max(width - 80, 12.0)),
                       {x + 18, line}, colors.text_primary, 12);
        std::string const counts =
            "+" + std::to_string(file.additions) + " -" + std::to_string(file.deletions);
        double const counts_width = text.measure_styled(counts, 11.5, monospace).width;
        text.draw_text_styled(paint.scene, counts, {right - counts_width, line + 1},
                              colors.text_muted, 11.5, monospace);
    }
}

} // namespace

void paint_commit_details(PaintContext& paint, Rect const& pane)
{
    auto& text = paint.text();
    auto const& colors = paint.colors();
    paint.scene.fill_rect(pane, colors.panel);
    vline(paint.scene, pane.x0 + 0.5, pane.y0, pane.y1, zarn_ui::surface::edge_on(colors.panel));
    CommitEntry const* commit = selected_commit_entry(paint.state);
    if (!commit || pane.is_empty())
        return;

    paint.scene.push_clip(pane);
    double const x = pane.x0 + 20;
    double const width = pane.width() - 40;
    double y = pane.y0 + 20 - paint.state.detail_scroll;

    text.draw_text_weighted(paint.scene, commit->summary, {x, y}, colors.text_primary, 16,
                            FontWeight::Semibold, width);
    y += text.measure_weighted(commit->summary, 16, FontWeight::Semibold, width).height + 14;

    draw_avatar(paint.scene, {x, y}, 32, commit->author_name,
                categorical_colour(colors, commit->author_email));
    double const identity_room = std::max(width - 42, 12.0);
    text.draw_text(paint.scene, text.elide_to_width(commit->author_name, 13, identity_room),
                   {x + 42, y}, colors.text_primary, 13);
    text.draw_text(paint.scene, text.elide_to_width(commit->author_email, 12, identity_room),
                   {x + 42, y + 17}, colors.text_muted, 12);
    y += 44;

    paint_key_value(paint, x, y, width, "commit", std::string_view(commit->id).substr(0, 12), true);
    y += key_value_row;
    paint_key_value(paint, x, y, width, "date", commit->relative_time, false);
    y += key_value_row;
    if (!commit->parents.empty()) {
        std::vector<std::string> short_ids;
        for (auto const& parent : commit->parents)
            short_ids.push_back(parent.substr(0, 7));
        paint_key_value(paint, x, y, width, "parents", join(short_ids, ", "), true);
        y += key_value_row;
    }
    if (!commit->refs.empty()) {
        std::vector<std::string> names;
        for (auto const& ref : commit->refs)
            names.push_back(ref.name);
        paint_key_value(paint, x, y, width, "refs", join(names, ", "), false);
        y += key_value_row;
    }

    y += 8;
    hline(paint.scene, x, pane.x1 - 20, y, colors.divider);
    if (!commit->body.empty()) {
        y += 14;
        text.draw_text(paint.scene, commit->body, {x, y}, colors.text_secondary, 13, width);
        y += text.measure(commit->body, 13, width).height + 18;
    } else {
        y += 14;
    }
    if (!commit->files.empty())
        paint_changed_files(paint, *commit, x, y, width, pane.x1 - 20);
    paint.scene.pop_clip();
}

} // namespace git_client
