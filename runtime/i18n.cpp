/*
 * Keeps one process-wide message catalogue: install parses every "key = text" resource and chooses
 * the active locale before taking the lock, then swaps the whole catalogue in under an exclusive
 * lock, so a failed install leaves the previous catalogue untouched. lookup reads under a shared
 * lock and tries the active locale, then the fallback, then returns the key itself. Locale tags
 * come from LC_ALL, LC_MESSAGES or LANG, with codeset and modifier cut off and "_" turned into
 * "-".
 */
#include "runtime/i18n.h"

#include "base/text.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <shared_mutex>

namespace zarn_ui::i18n {

using git_client::Error;
using git_client::Result;

namespace {

using Messages = std::map<std::string, std::string, std::less<>>;

struct Catalogue {
    std::shared_mutex lock;
    std::string active;
    std::string fallback;
    std::map<std::string, Messages, std::less<>> locales;
};

Catalogue& catalogue()
{
    // A function-local static is built on first use, and that first construction is thread-safe.
    static Catalogue instance;
    return instance;
}

bool is_key_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
}

// Lines are trimmed; empty ones and those starting with "#" are skipped. The first "=" splits key
// from value, so a value may hold "=" and may be empty. Any bad or duplicate key fails the whole
// resource, with the locale and a line number counted from 1.
Result<Messages> parse_resource(std::string_view locale, std::string_view text)
{
    Messages messages;
    size_t line_number = 0;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without "\n" has end == npos and consumes the rest of the text.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++line_number;
        std::string_view content = git_client::trim_ascii_space(line);
        if (content.empty() || content.front() == '#')
            continue;
        auto where = [&] {
            return "locale " + std::string(locale) + ", line " + std::to_string(line_number);
        };
        size_t equals = content.find('=');
        if (equals == std::string_view::npos)
            return Error(where() + ": expected \"key = text\"");
        std::string_view key = git_client::trim_ascii_space(content.substr(0, equals));
        std::string_view value = git_client::trim_ascii_space(content.substr(equals + 1));
        if (key.empty())
            return Error(where() + ": missing message key");
        for (char c : key) {
            if (!is_key_char(c))
                return Error(where() + ": invalid message key \"" + std::string(key) + "\"");
        }
        // emplace reports false when the key already exists, which is the duplicate case.
        if (!messages.emplace(std::string(key), std::string(value)).second)
            return Error(where() + ": duplicate message key \"" + std::string(key) + "\"");
    }
    return messages;
}

} // namespace

std::string I18nManager::locale_tag_from_posix(std::string_view posix)
{
    // "pt_BR.UTF-8@euro" is cut to "pt_BR" and becomes "pt-BR"; "C.UTF-8" is cut to "C" and gives
    // the empty tag.
    size_t cut = posix.find_first_of(".@");
    if (cut != std::string_view::npos)
        posix = posix.substr(0, cut);
    if (posix.empty() || posix == "C" || posix == "POSIX")
        return {};
    std::string tag(posix);
    for (char& c : tag) {
        if (c == '_')
            c = '-';
    }
    return tag;
}

std::string I18nManager::system_locale_tag()
{
    // The first variable that is set and non-empty decides, even when it maps to the empty tag,
    // such as "C".
    for (char const* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        char const* value = std::getenv(name);
        if (value && *value)
            return locale_tag_from_posix(value);
    }
    return {};
}

Result<void> I18nManager::install_system(std::string_view fallback_locale,
                                         std::span<LocaleResource const> resources)
{
    return install(system_locale_tag(), fallback_locale, resources);
}

Result<void> I18nManager::install(std::string_view locale, std::string_view fallback_locale,
                                  std::span<LocaleResource const> resources)
{
    std::map<std::string, Messages, std::less<>> locales;
    for (auto const& resource : resources) {
        auto messages = TRY(parse_resource(resource.locale, resource.text));
        // Two resources for the same locale: the later one replaces the earlier.
        locales[std::string(resource.locale)] = std::move(messages);
    }
    if (!locales.contains(fallback_locale))
        return Error("no resource for the fallback locale " + std::string(fallback_locale));

    // Prefer the exact tag, then any installed locale of the same language.
    std::string active(fallback_locale);
    if (locales.contains(locale)) {
        active = locale;
    } else if (!locale.empty()) {
        // For "de-AT" with only "de-CH" installed, the language "de" matches "de-CH"; the map is
        // sorted, so a plain "de" would be found before "de-CH". With no match the fallback stays
        // active.
        std::string_view language = locale.substr(0, locale.find('-'));
        for (auto const& [tag, _] : locales) {
            if (std::string_view(tag).substr(0, tag.find('-')) == language) {
                active = tag;
                break;
            }
        }
    }

    auto& c = catalogue();
    std::unique_lock guard(c.lock);
    c.locales = std::move(locales);
    c.fallback = fallback_locale;
    c.active = std::move(active);
    return {};
}

std::string I18nManager::lookup(std::string_view key)
{
    auto& c = catalogue();
    std::shared_lock guard(c.lock);
    for (auto const* tag : {&c.active, &c.fallback}) {
        auto locale = c.locales.find(*tag);
        if (locale == c.locales.end())
            continue;
        auto message = locale->second.find(key);
        if (message != locale->second.end())
            return message->second;
    }
    // A missing message shows its key, so untranslated text stays visible instead of empty.
    return std::string(key);
}

} // namespace zarn_ui::i18n
