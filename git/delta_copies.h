#pragma once

#include <git2/diff.h>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace git_client {

// Copies of diff deltas that outlive their diff: the paths are owned here, and the deltas
// keep their addresses while the list lives and when it is moved.
class DeltaCopies {
  public:
    DeltaCopies() = default;
    DeltaCopies(DeltaCopies&&) noexcept = default;
    DeltaCopies& operator=(DeltaCopies&&) noexcept = default;
    DeltaCopies(DeltaCopies const&) = delete;
    DeltaCopies& operator=(DeltaCopies const&) = delete;

    // Every delta of `diff` (which may be null), in its order.
    static DeltaCopies of(git_diff* diff);

    // Appends a copy of `delta`; returns the copy.
    git_diff_delta const* add(git_diff_delta const& delta);

    std::span<git_diff_delta const* const> deltas() const { return m_deltas; }

  private:
    struct Copy {
        git_diff_delta delta{};
        std::string old_path;
        std::string new_path;
    };

    std::vector<std::unique_ptr<Copy>> m_copies;
    std::vector<git_diff_delta const*> m_deltas;
};

} // namespace git_client
