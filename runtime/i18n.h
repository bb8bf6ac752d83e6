#pragma once

#include "base/result.h"

#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace zarn_ui::i18n {

// One locale's messages as a resource text: one "key = text" line per message.
struct LocaleResource {
    std::string_view locale;
    std::string_view text;
};

// Process-wide localised messages. Installed once at start on the main thread; lookups are
// safe from any thread afterwards.
class I18nManager {
  public:
    // Parses every resource and picks the system locale from LC_ALL, LC_MESSAGES, LANG.
    // A malformed resource fails the whole installation and installs nothing.
    [[nodiscard]] static git_client::Result<void>
    install_system(std::string_view fallback_locale, std::span<LocaleResource const> resources);

    // Installs with an explicit locale instead of the environment's (tests, tools).
    [[nodiscard]] static git_client::Result<void>
    install(std::string_view locale, std::string_view fallback_locale,
            std::span<LocaleResource const> resources);

    // The message in the active locale, else in the fallback locale, else the key itself.
    static std::string lookup(std::string_view key);

    // "de_DE.UTF-8" -> "de-DE"; "C", "POSIX" and empty give the empty text.
    static std::string locale_tag_from_posix(std::string_view posix_locale);

    // The system locale tag from LC_ALL, LC_MESSAGES, LANG (first one set and not empty).
    static std::string system_locale_tag();
};

} // namespace zarn_ui::i18n
