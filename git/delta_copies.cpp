/*
 * Copies diff deltas into heap blocks that own their path strings, so the copies stay usable after
 * their git_diff is freed.
 */
#include "git/delta_copies.h"

namespace git_client {

DeltaCopies DeltaCopies::of(git_diff* diff)
{
    DeltaCopies copies;
    size_t const count = diff ? git_diff_num_deltas(diff) : 0;
    copies.m_copies.reserve(count);
    copies.m_deltas.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        if (git_diff_delta const* delta = git_diff_get_delta(diff, i))
            copies.add(*delta);
    }
    return copies;
}

git_diff_delta const* DeltaCopies::add(git_diff_delta const& delta)
{
    // Each copy lives in its own heap block, so the address that add and deltas() hand out stays
    // put while m_copies grows.
    auto copy = std::make_unique<Copy>();
    copy->delta = delta;
    // A missing path stays missing; libgit2 usually points both sides at one string.
    if (delta.old_file.path) {
        copy->old_path = delta.old_file.path;
        // This points the copy at the owned string; the copied pointer still named the diff's
        // memory.
        copy->delta.old_file.path = copy->old_path.c_str();
    }
    if (delta.new_file.path) {
        copy->new_path = delta.new_file.path;
        copy->delta.new_file.path = copy->new_path.c_str();
    }
    git_diff_delta const* added = &copy->delta;
    m_copies.push_back(std::move(copy));
    m_deltas.push_back(added);
    return added;
}

} // namespace git_client
