#pragma once

#include "runtime/ui/application.h"
#include "runtime/ui/nav_split.h"
#include "runtime/ui/text_input.h"

#include <vector>

namespace zarn_ui::gallery {

// Paints every widget and drawing helper of the runtime on one page: button variants and
// states, inputs (empty, focused, with a selection, scrolled), cards, chips, avatars, both faces
// in every weight, elided and wrapped text, the theme's colours and the scene's shapes. In a
// window it also answers the pointer and the keyboard.
class GalleryApplication final : public app::Application {
  public:
    static constexpr int width = 1200;
    static constexpr int height = 820;

    GalleryApplication();

    std::string_view name() const override { return "Gallery"; }
    bool layout(Rect const& rect) override;
    void paint(scene::Scene& scene) override;
    bool event(event::Event const& event) override;
    a11y::AccessNode accessibility() override;
    bool frame_request() override;

    std::vector<widget::text_input::TextInput>& inputs() { return m_inputs; }
    // Where the interactive button was drawn, and whether the pointer is over it.
    Rect live_button() const { return m_live_button; }
    bool live_button_hovered() const { return m_live_hovered; }
    int live_button_presses() const { return m_presses; }

  private:
    void paint_header(scene::Scene& scene);
    void paint_buttons(scene::Scene& scene, Rect card);
    void paint_inputs(scene::Scene& scene, Rect card);
    void paint_flap(scene::Scene& scene, Rect card);
    void paint_text(scene::Scene& scene, Rect card);
    void paint_people(scene::Scene& scene, Rect card);
    void paint_colours(scene::Scene& scene, Rect card);
    void paint_drawing(scene::Scene& scene, Rect card);

    Rect m_rect;
    std::vector<widget::text_input::TextInput> m_inputs;
    widget::nav_split::FlapState m_flap;
    Rect m_live_button;
    bool m_live_hovered = false;
    int m_presses = 0;
};

} // namespace zarn_ui::gallery
