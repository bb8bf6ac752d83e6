/*
 * Builds the light and dark themes from their colour sets and default spacing, and picks one by
 * name.
 */
#include "runtime/ui/theme.h"

namespace zarn_ui::theme {

Theme Theme::light()
{
    return {ThemeKind::Light, tokens::colors::Colors::light(), Spacing{}};
}

Theme Theme::dark()
{
    return {ThemeKind::Dark, tokens::colors::Colors::dark(), Spacing{}};
}

Theme Theme::named(std::string_view name)
{
    return name == "dark" ? dark() : light();
}

} // namespace zarn_ui::theme
