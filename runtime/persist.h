#pragma once

#include "base/result.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarn_ui::persist {

// A map inside the state document, addressed by the keys that lead to it from the root. A
// handle stays valid while a map sits at that place; reading through a handle whose place now
// holds something else fails.
class MapHandle {
  public:
    MapHandle() = default;

    std::vector<std::string> const& path() const { return m_path; }
    MapHandle child(std::string_view key) const;

    friend bool operator==(MapHandle const&, MapHandle const&) = default;

  private:
    std::vector<std::string> m_path;
};

enum class ValueKind : uint8_t {
    Absent = 0,
    Text = 1,
    Boolean = 2,
    Map = 3,
    // Something another writer stored that this document does not model (a number, a list,
    // null). It is kept as it is and reads as neither text, boolean nor map.
    Other = 4,
};

struct Value {
    ValueKind kind = ValueKind::Absent;
    std::string text;
    bool boolean = false;
    MapHandle map;

    std::optional<std::string> as_text() const;
    std::optional<bool> as_bool() const;
    std::optional<MapHandle> as_map() const;
};

// The per-application state document: maps of maps whose leaves are text or boolean values.
// A document opened from a file writes itself back atomically when it changed (flush): a crash
// in the middle of a write leaves the previous version whole. Safe to use from several threads.
class Store {
  public:
    // A document that lives only in memory; flush does nothing.
    static std::shared_ptr<Store> in_memory();

    // The document stored in `file`. A missing file reads as an empty document; a file that
    // is not a JSON object is moved aside (see set_aside_file) and reads as empty. Fails when
    // the file exists but cannot be read, or a corrupt file cannot be moved aside.
    [[nodiscard]] static git_client::Result<std::shared_ptr<Store>>
    open_file(std::filesystem::path file);

    ~Store();
    Store(Store const&) = delete;
    Store& operator=(Store const&) = delete;

    MapHandle root() const { return {}; }

    // The value under `key` of `map`; Absent when the key is missing. Fails when `map` no
    // longer names a map.
    [[nodiscard]] git_client::Result<Value> get(MapHandle const& map, std::string_view key) const;

    [[nodiscard]] git_client::Result<void> put_text(MapHandle const& map, std::string_view key,
                                                    std::string_view text);
    [[nodiscard]] git_client::Result<void> put_bool(MapHandle const& map, std::string_view key,
                                                    bool value);

    // Replaces whatever is under `key` with a new empty map and returns its handle.
    [[nodiscard]] git_client::Result<MapHandle> put_map(MapHandle const& map, std::string_view key);

    // True when the document changed since it was read or last written.
    bool is_dirty() const;

    // Writes the document to its file when it changed: a temporary file beside it, fsync,
    // rename over the old one. On failure the document stays dirty and the old file whole.
    [[nodiscard]] git_client::Result<void> flush();

    // The file behind the document, if any.
    std::optional<std::filesystem::path> file() const;
    // Where a corrupt file found at open was moved, if that happened.
    std::optional<std::filesystem::path> set_aside_file() const;

    // The document as the JSON text a flush would write.
    std::string to_json_text() const;

  private:
    struct Impl;
    explicit Store(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// The directory of an application's state: $XDG_STATE_HOME/<app id> when XDG_STATE_HOME is an
// absolute path, else ~/.local/state/<app id>. Fails for an identifier that is not a plain
// file name, or when no home directory is known.
[[nodiscard]] git_client::Result<std::filesystem::path> state_directory(std::string_view app_id);

// The directory of an application's caches (files it can always make again): $XDG_CACHE_HOME/
// <app id> when XDG_CACHE_HOME is an absolute path, else ~/.cache/<app id>. Fails as
// state_directory does.
[[nodiscard]] git_client::Result<std::filesystem::path> cache_directory(std::string_view app_id);

// Opens the application's state document, state.json in its state directory.
[[nodiscard]] git_client::Result<std::shared_ptr<Store>> open(std::string_view app_id);

} // namespace zarn_ui::persist
