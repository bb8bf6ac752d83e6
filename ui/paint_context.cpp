/*
 * Forwards the text renderer, theme and colours to the frame's scene, so painters reach them
 * through the context alone.
 */
#include "ui/paint_context.h"

#include "runtime/ui/scene.h"
#include "runtime/ui/theme.h"

namespace git_client {

zarn_ui::text_render::TextRenderer& PaintContext::text() const
{
    return scene.text();
}

zarn_ui::theme::Theme const& PaintContext::theme() const
{
    return scene.theme();
}

zarn_ui::tokens::colors::Colors const& PaintContext::colors() const
{
    return scene.theme().colors;
}

} // namespace git_client
