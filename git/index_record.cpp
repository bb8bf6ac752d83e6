/*
 * Copies an index's entries into one flat record and compares two such records to list the paths
 * that changed. of() refuses an index where a comparison could miss a change, then stores every
 * path back to back in one string and each entry's compared fields beside an offset into it.
 * changed_paths() walks both records together in path order, like a sorted merge.
 */
#include "git/index_record.h"

#include <algorithm>
#include <cstring>
#include <git2/index.h>

namespace git_client {

std::optional<IndexRecord> IndexRecord::of(git_index* index)
{
    // Case-insensitive order would break the byte-wise merge in changed_paths, so no record is
    // made.
    if ((git_index_caps(index) & GIT_INDEX_CAPABILITY_IGNORE_CASE) != 0)
        return std::nullopt;
    IndexRecord record;
    size_t const count = git_index_entrycount(index);
    record.m_entries.reserve(count);
    size_t path_bytes = 0;
    // The first pass only sums the path lengths, so that m_paths is allocated once.
    for (size_t i = 0; i < count; ++i) {
        if (git_index_entry const* entry = git_index_get_byindex(index, i); entry && entry->path)
            path_bytes += std::strlen(entry->path);
    }
    record.m_paths.reserve(path_bytes);
    for (size_t i = 0; i < count; ++i) {
        git_index_entry const* entry = git_index_get_byindex(index, i);
        // A conflicted path has several stage entries under one path, so the whole record is
        // dropped rather than kept partial.
        if (!entry || !entry->path || GIT_INDEX_ENTRY_STAGE(entry) != 0)
            return std::nullopt;
        Entry copy;
        copy.path_offset = record.m_paths.size();
        copy.path_size = std::strlen(entry->path);
        record.m_paths.append(entry->path, copy.path_size);
        Fields& fields = copy.fields;
        std::copy(std::begin(entry->id.id), std::end(entry->id.id), fields.id.begin());
        fields.mode = entry->mode;
        fields.file_size = entry->file_size;
        fields.mtime_seconds = entry->mtime.seconds;
        fields.mtime_nanoseconds = entry->mtime.nanoseconds;
        fields.ctime_seconds = entry->ctime.seconds;
        fields.ctime_nanoseconds = entry->ctime.nanoseconds;
        fields.dev = entry->dev;
        fields.ino = entry->ino;
        fields.uid = entry->uid;
        fields.gid = entry->gid;
        fields.flags = entry->flags;
        fields.flags_extended = entry->flags_extended;
        record.m_entries.push_back(copy);
    }
    return record;
}

std::optional<std::vector<std::string>>
IndexRecord::changed_paths(IndexRecord const& older, IndexRecord const& newer, size_t limit)
{
    std::vector<std::string> paths;
    // note() returns false once more than `limit` paths are collected. With limit 2, the third
    // path makes the size 3, and the call returns nullopt.
    auto note = [&](std::string_view path) {
        paths.emplace_back(path);
        return paths.size() <= limit;
    };
    // Both lists are in the index's order (by path, byte by byte). Should either not be, a
    // path is merely reported twice, as held by one side only: never missed.
    size_t i = 0;
    size_t j = 0;
    while (i < older.m_entries.size() || j < newer.m_entries.size()) {
        if (i == older.m_entries.size()) {
            if (!note(newer.path(newer.m_entries[j++])))
                return std::nullopt;
            continue;
        }
        if (j == newer.m_entries.size()) {
            if (!note(older.path(older.m_entries[i++])))
                return std::nullopt;
            continue;
        }
        Entry const& before = older.m_entries[i];
        Entry const& after = newer.m_entries[j];
        int const order = older.path(before).compare(newer.path(after));
        if (order < 0) {
            ++i;
            if (!note(older.path(before)))
                return std::nullopt;
        } else if (order > 0) {
            ++j;
            if (!note(newer.path(after)))
                return std::nullopt;
        } else {
            ++i;
            ++j;
            // Both sides hold the same path bytes here, so naming it from `newer` is only a
            // choice. It is reported only when some compared field differs.
            if (!(before.fields == after.fields) && !note(newer.path(after)))
                return std::nullopt;
        }
    }
    return paths;
}

} // namespace git_client
