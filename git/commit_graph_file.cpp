#include "git/commit_graph_file.h"

#include "base/sha1.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace git_client {

namespace {

constexpr size_t header_size = 8;
constexpr size_t chunk_entry_size = 12;
constexpr size_t id_size = 20;
constexpr size_t fanout_size = 256 * 4;
// A commit record: its tree's id, two parent positions, the generation and the commit time.
constexpr size_t record_size = id_size + 16;

constexpr uint32_t no_parent = 0x70000000;
// A second parent position with this bit set points into the extra edge list, where the
// entry with this bit set ends the commit's parents.
constexpr uint32_t edge_bit = 0x80000000;

void put_be32(std::string& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>(value >> shift));
}

uint32_t read_be32(std::string_view bytes, size_t at)
{
    auto byte = [&](size_t i) {
        return static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i]));
    };
    return byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
}

// Splits the body of `file` into its chunks as libgit2 does: each chunk runs to the start of
// the next in the table, the last one to the checksum, and the starts must not go back. libgit2
// refuses a file with chunks other than the four it reads and git's changed-path filters.
std::optional<CommitGraphParts> split_chunks(std::string_view file)
{
    if (file.size() < header_size + id_size || file.substr(0, 4) != "CGPH" || file[4] != 1 ||
        file[5] != 1)
        return std::nullopt;
    size_t const count = static_cast<unsigned char>(file[6]);
    size_t const end = file.size() - id_size;
    size_t previous = header_size + (count + 1) * chunk_entry_size;
    if (count == 0 || previous > end)
        return std::nullopt;
    CommitGraphParts parts;
    std::optional<std::string_view> fanout;
    for (size_t i = 0; i < count; ++i) {
        size_t const entry = header_size + i * chunk_entry_size;
        uint64_t const start =
            uint64_t(read_be32(file, entry + 4)) << 32 | read_be32(file, entry + 8);
        uint64_t const next = i + 1 < count ? uint64_t(read_be32(file, entry + 16)) << 32 |
                                                  read_be32(file, entry + 20)
                                            : end;
        if (start < previous || next < start || next > end)
            return std::nullopt;
        previous = start;
        std::string_view const body = file.substr(start, next - start);
        std::string_view const id = file.substr(entry, 4);
        if (id == "OIDF")
            fanout = body;
        else if (id == "OIDL")
            parts.ids = body;
        else if (id == "CDAT")
            parts.records = body;
        else if (id == "EDGE")
            parts.edges = body;
        else if (id == "BIDX")
            parts.filter_index = body;
        else if (id == "BDAT")
            parts.filter_data = body;
        else
            return std::nullopt;
        parts.chunks.emplace_back(id, body);
    }
    auto has = [&](char const* id) {
        return std::any_of(parts.chunks.begin(), parts.chunks.end(),
                           [&](auto const& chunk) { return chunk.first == id; });
    };
    if (!fanout || !has("OIDL") || !has("CDAT") || fanout->size() != fanout_size)
        return std::nullopt;
    parts.fanout = *fanout;
    parts.count = read_be32(*fanout, 255 * 4);
    return parts;
}

// Whether the fan-out ascends, counts `commits` in all and agrees with the ids, which ascend.
bool ids_sound(std::string_view fanout, std::string_view ids, size_t commits)
{
    uint32_t below = 0;
    for (size_t byte = 0; byte < 256; ++byte) {
        uint32_t const through = read_be32(fanout, byte * 4);
        if (through < below || through > commits)
            return false;
        for (size_t i = below; i < through; ++i) {
            if (static_cast<unsigned char>(ids[i * id_size]) != byte)
                return false;
            if (i > 0 && ids.substr((i - 1) * id_size, id_size) >= ids.substr(i * id_size, id_size))
                return false;
        }
        below = through;
    }
    return below == commits;
}

// Calls `visit` with each parent position of the commit at `commit`; false when a position
// names no commit or an extra edge list runs past its chunk.
template<typename Visit>
bool for_each_parent(std::string_view records, std::string_view edges, size_t commits,
                     size_t commit, Visit&& visit)
{
    size_t const record = commit * record_size + id_size;
    uint32_t const first = read_be32(records, record);
    uint32_t const second = read_be32(records, record + 4);
    auto parent = [&](uint32_t position) {
        if (position >= commits)
            return false;
        visit(position);
        return true;
    };
    if (first == no_parent)
        return second == no_parent;
    if (!parent(first))
        return false;
    if (second == no_parent)
        return true;
    if (!(second & edge_bit))
        return parent(second);
    for (size_t edge = second & ~edge_bit; edge < edges.size() / 4; ++edge) {
        uint32_t const entry = read_be32(edges, edge * 4);
        if (!parent(entry & ~edge_bit))
            return false;
        if (entry & edge_bit)
            return true;
    }
    return false;
}

// Whether every parent position names a commit, each extra edge list ends inside its chunk,
// and no commit is its own ancestor: a walk would stop at such a loop. (The generations are no
// help here: libgit2 writes wrong ones for some commits.)
bool parents_sound(std::string_view records, std::string_view edges, size_t commits)
{
    // Kahn's order: a commit is taken once all its children are; all are taken unless
    // there is a loop.
    std::vector<uint32_t> children(commits, 0);
    for (size_t commit = 0; commit < commits; ++commit) {
        if (!for_each_parent(records, edges, commits, commit,
                             [&](uint32_t parent) { ++children[parent]; }))
            return false;
    }
    std::vector<uint32_t> ready;
    for (size_t commit = 0; commit < commits; ++commit) {
        if (children[commit] == 0)
            ready.push_back(static_cast<uint32_t>(commit));
    }
    size_t taken = 0;
    while (!ready.empty()) {
        uint32_t const commit = ready.back();
        ready.pop_back();
        ++taken;
        (void)for_each_parent(records, edges, commits, commit, [&](uint32_t parent) {
            if (--children[parent] == 0)
                ready.push_back(parent);
        });
    }
    return taken == commits;
}

} // namespace

std::optional<CommitGraphParts> sound_commit_graph_parts(std::string_view file)
{
    auto parts = split_chunks(file);
    if (!parts || parts->edges.size() % 4 != 0)
        return std::nullopt;
    size_t const commits = parts->count;
    if (parts->ids.size() != commits * id_size || parts->records.size() != commits * record_size)
        return std::nullopt;
    if (!ids_sound(parts->fanout, parts->ids, commits) ||
        !parents_sound(parts->records, parts->edges, commits))
        return std::nullopt;
    return parts;
}

std::optional<std::string_view> sound_commit_graph_ids(std::string_view file)
{
    auto parts = sound_commit_graph_parts(file);
    if (!parts)
        return std::nullopt;
    return parts->ids;
}

std::string seal_commit_graph(std::span<std::pair<std::string_view, std::string_view> const> chunks)
{
    std::string file = "CGPH";
    file.push_back(1);
    file.push_back(1);
    file.push_back(static_cast<char>(chunks.size()));
    file.push_back(0);
    uint64_t offset = header_size + (chunks.size() + 1) * chunk_entry_size;
    auto put_entry = [&](std::string_view id, uint64_t at) {
        file.append(id);
        put_be32(file, static_cast<uint32_t>(at >> 32));
        put_be32(file, static_cast<uint32_t>(at));
    };
    for (auto const& [id, body] : chunks) {
        put_entry(id, offset);
        offset += body.size();
    }
    put_entry(std::string_view("\0\0\0\0", 4), offset);
    for (auto const& chunk : chunks)
        file.append(chunk.second);
    auto const checksum = sha1(file);
    file.append(reinterpret_cast<char const*>(checksum.data()), checksum.size());
    return file;
}

std::string seal_with_changed_path_filters(CommitGraphParts const& parts,
                                           std::string_view filter_index,
                                           std::string_view filter_data)
{
    std::vector<std::pair<std::string_view, std::string_view>> chunks;
    for (auto const& chunk : parts.chunks) {
        if (chunk.first != "BIDX" && chunk.first != "BDAT")
            chunks.push_back(chunk);
    }
    chunks.emplace_back("BIDX", filter_index);
    chunks.emplace_back("BDAT", filter_data);
    return seal_commit_graph(chunks);
}

} // namespace git_client
