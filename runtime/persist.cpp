#include "runtime/persist.h"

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

constexpr std::string_view temporary_marker = ".tmp-";

std::string errno_text(int error)
{
    return std::strerror(error);
}

Error file_error(std::string_view what, fs::path const& path, int error)
{
    return Error(std::string(what) + " " + path.string(), Error(errno_text(error)));
}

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
    return const_cast<json*>(resolve(static_cast<json const&>(root), map));
}

Result<std::string> read_whole_file(fs::path const& path, bool& missing)
{
    missing = false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            missing = true;
            return std::string();
        }
        return file_error("cannot read state file", path, errno);
    }
    std::string bytes;
    char buffer[16384];
    while (true) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int error = errno;
            ::close(fd);
            return file_error("cannot read state file", path, error);
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return bytes;
}

Result<void> write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Error(errno_text(errno));
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
}

Result<void> ensure_directory(fs::path const& dir)
{
    std::error_code error;
    fs::create_directories(dir, error);
    if (error)
        return Error("cannot create state directory " + dir.string(), Error(error.message()));
    return {};
}

// Replaces `file` with `bytes` so that a crash at any moment leaves either the old or the new
// content under the file's name, never a mixture or a truncated file.
Result<void> write_atomically(fs::path const& file, std::string_view bytes)
{
    static std::atomic<unsigned> counter{0};
    fs::path dir = file.parent_path();
    TRY(ensure_directory(dir));

    fs::path temporary = file;
    temporary += std::string(temporary_marker) + std::to_string(::getpid()) + "-" +
                 std::to_string(counter++);
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return file_error("cannot write state file", temporary, errno);

    auto fail = [&](Error error) -> Result<void> {
        ::unlink(temporary.c_str());
        return error;
    };
    if (auto written = write_all(fd, bytes); written.is_error()) {
        ::close(fd);
        return fail(
            Error("cannot write state file " + temporary.string(), written.release_error()));
    }
    if (::fsync(fd) != 0) {
        int error = errno;
        ::close(fd);
        return fail(file_error("cannot flush state file", temporary, error));
    }
    if (::close(fd) != 0)
        return fail(file_error("cannot write state file", temporary, errno));
    if (::rename(temporary.c_str(), file.c_str()) != 0)
        return fail(file_error("cannot replace state file", file, errno));

    // Make the rename itself durable.
    int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
        ::fsync(dir_fd);
        ::close(dir_fd);
    }
    return {};
}

// Removes temporary files that a writer which no longer runs left behind.
void remove_stale_temporaries(fs::path const& file)
{
    std::string prefix = file.filename().string() + std::string(temporary_marker);
    std::error_code error;
    for (auto const& entry : fs::directory_iterator(file.parent_path(), error)) {
        std::string name = entry.path().filename().string();
        if (!name.starts_with(prefix))
            continue;
        long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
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

struct Store::Impl {
    mutable std::mutex mutex;
    json root = json::object();
    bool dirty = false;
    std::optional<fs::path> file;
    std::optional<fs::path> set_aside_file;

    std::string serialise() const
    {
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
    return std::shared_ptr<Store>(new Store(std::make_unique<Impl>()));
}

Result<std::shared_ptr<Store>> Store::open_file(fs::path file)
{
    auto impl = std::make_unique<Impl>();
    bool missing = false;
    std::string bytes = TRY(read_whole_file(file, missing));
    if (!missing) {
        json parsed = json::parse(bytes, nullptr, false);
        if (!parsed.is_discarded() && parsed.is_object()) {
            impl->root = std::move(parsed);
        } else {
            impl->set_aside_file = TRY(set_aside(file));
        }
    }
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
        value.map = map.child(key);
    } else {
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
    if (!m_impl->dirty || !m_impl->file)
        return {};
    TRY(write_atomically(*m_impl->file, m_impl->serialise()));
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

Result<fs::path> state_directory(std::string_view app_id)
{
    if (app_id.empty() || app_id == "." || app_id == ".." ||
        app_id.find('/') != std::string_view::npos || app_id.find('\0') != std::string_view::npos)
        return Error("invalid application identifier \"" + std::string(app_id) + "\"");

    if (char const* state_home = std::getenv("XDG_STATE_HOME"); state_home && state_home[0] == '/')
        return fs::path(state_home) / std::string(app_id);

    char const* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        struct passwd* entry = ::getpwuid(::getuid());
        home = entry ? entry->pw_dir : nullptr;
    }
    if (!home || home[0] != '/')
        return Error("cannot find the home directory for the state of " + std::string(app_id));
    return fs::path(home) / ".local" / "state" / std::string(app_id);
}

Result<std::shared_ptr<Store>> open(std::string_view app_id)
{
    fs::path dir = TRY(state_directory(app_id));
    return Store::open_file(dir / "state.json");
}

} // namespace zarn_ui::persist
