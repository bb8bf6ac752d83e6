#pragma once

#include "runtime/ui/geometry.h"

#include <cstddef>
#include <string>
#include <utility>

namespace zarn_ui::text_render {
class TextRenderer;
}

namespace git_client {

struct CommitEntry;
struct PaintContext;

// Where the rows of the commit list fall for one frame.
struct HistoryGeometry {
    double chip_height = 18;
    double summary_height = 16;
    double meta_height = 15;
    double row_height = 68;
    double row_gap = 4;
    // The top of row 0 (the list's top less the scroll offset).
    double first_top = 0;
    // Where the chips, summary and meta line start.
    double text_column = 0;

    double row_top(size_t row) const
    {
        return first_top + static_cast<double>(row) * (row_height + row_gap);
    }
    double row_centre_y(size_t row) const { return row_top(row) + row_height / 2; }
    // The rows [first, last) that reach into `list`.
    std::pair<size_t, size_t> visible_rows(zarn_ui::Rect const& list, size_t count) const;
};

// The row metrics of the commit list in `list`, scrolled by `scroll`, for a graph `graph_width`
// lanes wide.
HistoryGeometry measure_history(zarn_ui::text_render::TextRenderer& text, double inset,
                                zarn_ui::Rect const& list, double scroll, size_t graph_width);

// The label of a commit's row as published: summary " by " author ", " relative time.
std::string commit_node_label(CommitEntry const& commit);

// The History screen's commit list with its lane graph, drawn into `list` and scrolled by
// `history_scroll`. Records the visible rows in the hit list and the row metrics.
void paint_history_list(PaintContext& paint, zarn_ui::Rect const& list);

} // namespace git_client
