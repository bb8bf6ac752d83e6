#pragma once

#include "runtime/ui/application.h"

namespace zarn_ui::bench {

// A frame as busy as the client's fullest screen: a header with tabs, a column of file rows
// with chips and avatars, about 60 lines of code in coloured tokens and about 40 labels.
class BusyFrameApp final : public app::Application {
  public:
    bool layout(Rect const& rect) override;
    void paint(scene::Scene& scene) override;
    bool frame_request() override { return m_frames_wanted > 0; }

    // Asks for this many frames in a row without input.
    void want_frames(int count) { m_frames_wanted = count; }
    int paints() const { return m_paints; }

  private:
    Rect m_rect;
    int m_paints = 0;
    int m_frames_wanted = 0;
};

} // namespace zarn_ui::bench
