#pragma once

namespace zarn_ui::scene {
class Scene;
}
namespace zarn_ui::text_render {
class TextRenderer;
}
namespace zarn_ui::tokens::colors {
struct Colors;
}
namespace zarn_ui::theme {
struct Theme;
}

namespace git_client {

struct ViewState;
class HitList;

// What every painter of the window receives: the frame's scene, the view state to draw from
// (painters write only their metrics into it and lay out and draw the inputs they show) and
// the frame's hit list, to which they add every element that takes clicks.
struct PaintContext {
    zarn_ui::scene::Scene& scene;
    ViewState& state;
    HitList& hits;

    zarn_ui::text_render::TextRenderer& text() const;
    zarn_ui::theme::Theme const& theme() const;
    zarn_ui::tokens::colors::Colors const& colors() const;
};

} // namespace git_client
