#pragma once

#include "git/background_loader.h"
#include "git/repository_monitor.h"
#include "git/snapshot_loader.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace git_client {

class SnapshotSource;

// Keeps a window's snapshot true to the disk: the monitor reports bursts of changes, each
// becomes one background load, and the window installs the result at its next tick. The
// window's own operations load synchronously through the same SnapshotSource, so their result
// shows at once; such a load names what the operation touched and every change seen so far,
// and drops any background load it overtook.
class LiveRefresh {
  public:
    // Starts following the repository `source` loads. `wake` is called from other threads when
    // the window should tick soon. Null when the repository cannot be followed (bare, gone).
    static std::unique_ptr<LiveRefresh> start(std::shared_ptr<SnapshotSource> source,
                                              MonitorOptions options, std::function<void()> wake);

    // Once per tick. Starts a load for the changes reported since, and returns a finished
    // load to install. While `writing` (an operation or remote job writes the repository)
    // nothing starts and nothing is installed; the changes wait.
    std::optional<LoadedSnapshot> tick(bool writing);
    // The window gained the focus: check for changes now.
    void window_focused();
    // The window wrote to the repository: loads it at once, on the caller's thread, re-checking
    // `touched_paths` (working-tree paths, as SnapshotLoader::load takes them) and every change
    // seen but not yet loaded. Background loads requested before are dropped, and the changes
    // the write caused bring no background load. Fails as SnapshotSource::load does.
    [[nodiscard]] Result<LoadedSnapshot>
    load_after_own_write(std::span<std::string const> touched_paths, SnapshotLoader::Scope scope);

    // How many automatic loads were started.
    uint64_t loads_started() const { return m_loads_started; }
    MonitorMode mode() const { return m_monitor->mode(); }
    // Whether changes wait for a load or a load runs.
    bool is_pending() const { return m_waiting.has_value() || m_loader.is_busy(); }

  private:
    LiveRefresh(std::shared_ptr<SnapshotSource> source, std::function<void()> wake);

    std::shared_ptr<SnapshotSource> m_source;
    std::optional<WatchedChanges> m_waiting;
    uint64_t m_loads_started = 0;
    BackgroundLoader m_loader;
    // Last, so that it stops first: it is the one that brings new work.
    std::unique_ptr<RepositoryMonitor> m_monitor;
};

} // namespace git_client
