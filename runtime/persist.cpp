/*
 * Keeps the application's state as one JSON object inside Store::Impl, guarded by its mutex. Maps
 * are addressed by MapHandle key paths, which resolve walks again on every access. open_file reads
 * the state file; an unreadable or non-object file is moved aside and the document starts empty,
 * and temporaries left by writers that no longer run are removed. Puts mark the document dirty
 * only when a value actually changes. flush rewrites the whole document through git_client's
 * atomic file write and clears dirty only when that write succeeds. xdg_directory derives the
 * state and cache directories from the XDG variables or the home directory.
 */
#include "runtime/persist.h"

#include "base/file_io.h"
#include "base/text.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zarn_ui::persist {

using git_client::Error;
using git_client::Result;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

Error file_error(std::string_view what, fs::path const& path, int error)
{
    return Error(std::string(what) + " " + path.string(), Error::from_errno(error));
}

// A path of {"ui","window"} gives "\"ui/window\"" in the message.
std::string describe_path(MapHandle const& map)
{
    if (map.path().empty())
        return "the root map";
    std::string out;
    for (auto const& key : map.path()) {
        if (!out.empty())
            out += '/';
        out += key;
    }
    return "\"" + out + "\"";
}

// Returns null when any key is missing, when a step is not an object, or when the end is not a
// map. So a handle whose place now holds text fails instead of being read as a map.
json const* resolve(json const& root, MapHandle const& map)
{
    json const* node = &root;
    for (auto const& key : map.path()) {
        if (!node->is_object())
            return nullptr;
        auto it = node->find(key);
        if (it == node->end())
            return nullptr;
        node = &*it;
    }
    return node->is_object() ? node : nullptr;
}

json* resolve(json& root, MapHandle const& map)
{
    // The const walk does the work. Casting the result back is permitted because `root` itself is
    // not const.
    return const_cast<json*>(resolve(static_cast<json const&>(root), map));
}

// The state file's bytes; empty and `missing` when there is none. A FIFO, device or folder in its
// place reads as empty and `not_regular`, so that it is treated like a corrupt file instead of
// blocking or failing every start.
Result<std::string> read_state_file(fs::path const& path, bool& missing, bool& not_regular)
{
    // The flags are reset first so they hold on every return path.
    missing = false;
    not_regular = false;
    auto bytes = git_client::read_whole_file(path);
    if (bytes.is_ok())
        return bytes.release_value();
    Error const& error = bytes.error();
    // Only ENOENT counts as missing. Any other errno, for example EACCES, fails the whole open.
    if (auto code = error.find_code(git_client::ErrorDomain::Errno);
        code && code->value == ENOENT) {
        missing = true;
        return std::string();
    }
    if (error.has_own(git_client::FileRefusal::NotRegular)) {
        not_regular = true;
        return std::string();
    }
    return Error("cannot read state file " + path.string(), bytes.release_error());
}

// The document needs two levels of maps; anything nested far deeper is not ours, and writing it
// back would recurse once per level.
constexpr size_t max_document_depth = 64;

Result<void> ensure_directory(fs::path const& dir)
{
    std::error_code error;
    fs::create_directories(dir, error);
    if (error)
        return Error("cannot create state directory " + dir.string(), Error(error.message()));
    return {};
}

// Replaces `file` with `bytes`, never leaving a truncated file under its name.
Result<void> write_atomically(fs::path const& file, std::string_view bytes)
{
    TRY(ensure_directory(file.parent_path()));
    auto written = git_client::write_file_atomically(file, bytes, 0600);
    if (written.is_error())
        return Error("cannot write state file " + file.string(), written.release_error());
    return {};
}

// Removes temporary files that a writer which no longer runs left behind.
void remove_stale_temporaries(fs::path const& file)
{
    // The name starts with the state file's name plus the marker, and the digits that follow are
    // read as the writer's process id. strtol gives 0 when no digits follow, and such a file is
    // kept.
    std::string prefix = file.filename().string() + std::string(git_client::temporary_file_marker);
    std::error_code error;
    for (auto const& entry : fs::directory_iterator(file.parent_path(), error)) {
        std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix))
            continue;
        long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
        // Signal 0 only checks that the process exists. Only ESRCH removes the file, so EPERM, a
        // live process of another user, keeps it. Errors from iteration and removal land in
        // `error` and are ignored.
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            fs::remove(entry.path(), error);
    }
}

Result<fs::path> set_aside(fs::path const& file)
{
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    // Tries ".corrupt-<UTC stamp>" first, then the same name with "-1", "-2" and so on up to
    // "-999", for when several files are set aside within the same second.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        fs::path aside = file;
        aside += ".corrupt-" + std::string(stamp);
        if (attempt > 0)
            aside += "-" + std::to_string(attempt);
        // link + unlink never replaces an earlier copy kept aside.
        if (::link(file.c_str(), aside.c_str()) == 0) {
            ::unlink(file.c_str());
            return aside;
        }
        // EEXIST means the name is taken, so the next suffix is tried. Any other error stops the
        // search.
        if (errno != EEXIST)
            return file_error("cannot move corrupt state file aside", file, errno);
    }
    return Error("cannot move corrupt state file aside " + file.string());
}

} // namespace

MapHandle MapHandle::child(std::string_view key) const
{
    MapHandle handle = *this;
    handle.m_path.emplace_back(key);
    return handle;
}

std::optional<std::string> Value::as_text() const
{
    if (kind != ValueKind::Text)
        return std::nullopt;
    return text;
}

std::optional<bool> Value::as_bool() const
{
    if (kind != ValueKind::Boolean)
        return std::nullopt;
    return boolean;
}

std::optional<MapHandle> Value::as_map() const
{
    if (kind != ValueKind::Map)
        return std::nullopt;
    return map;
}

// The mutex guards every field. put sets dirty, and a successful flush clears it.
struct Store::Impl {
    mutable std::mutex mutex;
    json root = json::object();
    bool dirty = false;
    std::optional<fs::path> file;
    std::optional<fs::path> set_aside_file;

    std::string serialise() const
    {
        // Indented by 2 with a trailing newline; invalid UTF-8 is written as U+FFFD.
        return root.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    }

    Result<json*> map_for_write(MapHandle const& map)
    {
        json* node = resolve(root, map);
        if (!node)
            return Error("state document has no map at " + describe_path(map));
        return node;
    }

    Result<void> put(MapHandle const& map, std::string_view key, json value)
    {
        std::lock_guard lock(mutex);
        json* node = TRY(map_for_write(map));
        std::string name(key);
        auto it = node->find(name);
        // An equal value leaves dirty untouched, so storing a setting that is already there causes
        // no write.
        if (it != node->end() && *it == value)
            return {};
        (*node)[name] = std::move(value);
        dirty = true;
        return {};
    }
};

Store::Store(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Store::~Store() = default;

std::shared_ptr<Store> Store::in_memory()
{
    // make_shared cannot reach the private constructor, hence the plain new.
    return std::shared_ptr<Store>(new Store(std::make_unique<Impl>()));
}

Result<std::shared_ptr<Store>> Store::open_file(fs::path file)
{
    auto impl = std::make_unique<Impl>();
    bool missing = false;
    bool not_regular = false;
    std::string bytes = TRY(read_state_file(file, missing, not_regular));
    if (!missing) {
        // A file that is not regular, or is nested too deeply, counts as corrupt without being
        // parsed. Parsing with exceptions off gives a discarded value on a syntax error.
        json parsed = not_regular || git_client::json_nesting_exceeds(bytes, max_document_depth)
                          ? json(json::value_t::discarded)
                          : json::parse(bytes, nullptr, false);
        if (!parsed.is_discarded() && parsed.is_object()) {
            impl->root = std::move(parsed);
        } else {
            // If the file cannot be moved aside, the whole open fails and the file stays where it
            // is.
            impl->set_aside_file = TRY(set_aside(file));
        }
    }
    // The directory may not exist yet; write_atomically creates it at the first flush.
    if (fs::is_directory(file.parent_path()))
        remove_stale_temporaries(file);
    impl->file = std::move(file);
    return std::shared_ptr<Store>(new Store(std::move(impl)));
}

Result<Value> Store::get(MapHandle const& map, std::string_view key) const
{
    std::lock_guard lock(m_impl->mutex);
    json const* node = resolve(m_impl->root, map);
    if (!node)
        return Error("state document has no map at " + describe_path(map));
    auto it = node->find(std::string(key));
    Value value;
    if (it == node->end())
        return value;
    if (it->is_string()) {
        value.kind = ValueKind::Text;
        value.text = it->get<std::string>();
    } else if (it->is_boolean()) {
        value.kind = ValueKind::Boolean;
        value.boolean = it->get<bool>();
    } else if (it->is_object()) {
        value.kind = ValueKind::Map;
        // A map is returned as a handle to its place, not as a copy; its contents are read with
        // further gets.
        value.map = map.child(key);
    } else {
        // Numbers, arrays and null are left in the document as they are; only a put on the same
        // key replaces them.
        value.kind = ValueKind::Other;
    }
    return value;
}

Result<void> Store::put_text(MapHandle const& map, std::string_view key, std::string_view text)
{
    return m_impl->put(map, key, json(std::string(text)));
}

Result<void> Store::put_bool(MapHandle const& map, std::string_view key, bool value)
{
    return m_impl->put(map, key, json(value));
}

Result<MapHandle> Store::put_map(MapHandle const& map, std::string_view key)
{
    // Putting an empty object replaces a non-empty map, but an existing empty map compares equal
    // and stays, so dirty is not set.
    TRY(m_impl->put(map, key, json::object()));
    return map.child(key);
}

bool Store::is_dirty() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->dirty;
}

Result<void> Store::flush()
{
    std::lock_guard lock(m_impl->mutex);
    // An in-memory store has no file, so its dirty flag is never cleared.
    if (!m_impl->dirty || !m_impl->file)
        return {};
    TRY(write_atomically(*m_impl->file, m_impl->serialise()));
    // Cleared only after the write succeeds, so a failed flush is tried again by the next one.
    m_impl->dirty = false;
    return {};
}

std::optional<fs::path> Store::file() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->file;
}

std::optional<fs::path> Store::set_aside_file() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->set_aside_file;
}

std::string Store::to_json_text() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->serialise();
}

namespace {

// $<variable>/<app id> when the variable holds an absolute path, else ~/<fallback>/<app id>,
// as the XDG base directory rules have it.
Result<fs::path> xdg_directory(std::string_view app_id, char const* variable,
                               fs::path const& fallback, std::string_view purpose)
{
    // Rejects identifiers that are not a single path component: empty, ".", "..", or containing
    // "/" or NUL.
    if (app_id.empty() || app_id == "." || app_id == ".." ||
        app_id.find('/') != std::string_view::npos || app_id.find('\0') != std::string_view::npos)
        return Error("invalid application identifier \"" + std::string(app_id) + "\"");

    // A relative value is ignored, as the XDG rules require.
    if (char const* base = std::getenv(variable); base && base[0] == '/')
        return fs::path(base) / std::string(app_id);

    char const* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        // When HOME is unset or relative, the home directory comes from the password database
        // entry of the real user.
        struct passwd* entry = ::getpwuid(::getuid());
        home = entry ? entry->pw_dir : nullptr;
    }
    if (!home || home[0] != '/')
        return Error("cannot find the home directory for the " + std::string(purpose) + " of " +
                     std::string(app_id));
    return fs::path(home) / fallback / std::string(app_id);
}

} // namespace

Result<fs::path> state_directory(std::string_view app_id)
{
    return xdg_directory(app_id, "XDG_STATE_HOME", fs::path(".local") / "state", "state");
}

Result<fs::path> cache_directory(std::string_view app_id)
{
    return xdg_directory(app_id, "XDG_CACHE_HOME", ".cache", "caches");
}

Result<std::shared_ptr<Store>> open(std::string_view app_id)
{
    fs::path dir = TRY(state_directory(app_id));
    return Store::open_file(dir / "state.json");
}

} // namespace zarn_ui::persist
