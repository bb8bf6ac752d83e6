/*
 * Gives libgit2 a rename-detection metric made of four callbacks. The signature callbacks hash a
 * file's bytes, from a buffer or read from disk, into sorted chunk hashes with byte totals. They
 * hand libgit2 a heap object that it later passes to free_signature. The similarity callback walks
 * two such lists together to count shared bytes and turns that count into a whole percent.
 */
#include "git/rename_similarity.h"

#include "base/file_io.h"

#include <algorithm>
#include <cstring>
#include <git2.h>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

namespace git_client {

namespace {

// How much of a file each chunk hash covers, sorted by hash, with the file's size.
struct ChunkCounts {
    std::vector<std::pair<uint32_t, uint32_t>> counts;
    uint64_t size = 0;
};

// git looks for a NUL in the first 8000 bytes to call a file binary.
bool looks_binary(std::string_view bytes)
{
    return std::memchr(bytes.data(), 0, std::min<size_t>(bytes.size(), 8000)) != nullptr;
}

constexpr uint32_t hash_base = 107927;

ChunkCounts count_chunks(std::string_view bytes)
{
    ChunkCounts result;
    result.size = bytes.size();
    bool const is_text = !looks_binary(bytes);
    std::vector<std::pair<uint32_t, uint32_t>> chunks;
    uint32_t first = 0;
    uint32_t second = 0;
    uint32_t length = 0;
    auto add = [&] {
        // The chunk's hash folds the two rolling words into a value below hash_base and is paired
        // with the chunk's byte count.
        chunks.emplace_back((first + second * 0x61) % hash_base, length);
        length = 0;
        first = second = 0;
    };
    for (size_t i = 0; i < bytes.size(); ++i) {
        auto const c = static_cast<unsigned char>(bytes[i]);
        // In text, a CR just before a LF is neither hashed nor counted, so CRLF and LF line ends
        // score alike.
        if (is_text && c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            continue;
        uint32_t const old_first = first;
        first = (first << 7) ^ (second >> 25);
        second = (second << 7) ^ (old_first >> 25);
        first += c;
        if (++length < 64 && c != '\n')
            continue;
        add();
    }
    if (length > 0)
        add();
    std::sort(chunks.begin(), chunks.end());
    // Sorting puts equal hashes next to each other, so each distinct hash keeps the total bytes of
    // all its chunks.
    for (auto const& [hash, bytes_of_chunk] : chunks) {
        if (!result.counts.empty() && result.counts.back().first == hash)
            result.counts.back().second += bytes_of_chunk;
        else
            result.counts.emplace_back(hash, bytes_of_chunk);
    }
    return result;
}

int buffer_signature(void** out, git_diff_file const*, char const* buffer, size_t size,
                     void*) noexcept
{
    // The callbacks are noexcept, so any exception, such as a failed allocation, is reported to
    // libgit2 as -1.
    try {
        *out = new ChunkCounts(count_chunks(std::string_view(buffer, size)));
        return 0;
    } catch (...) {
        return -1;
    }
}

int file_signature(void** out, git_diff_file const* file, char const* path, void* payload) noexcept
{
    try {
        auto read = read_whole_file(path, size_t(1) << 31);
        if (read.is_error())
            return -1;
        std::string const& bytes = read.value();
        return buffer_signature(out, file, bytes.data(), bytes.size(), payload);
    } catch (...) {
        return -1;
    }
}

void free_signature(void* signature, void*) noexcept
{
    delete static_cast<ChunkCounts*>(signature);
}

// The bytes of the source found again in the destination, scored against the larger size
// in git's units and then as the whole percent git prints.
int similarity(int* score, void* source_signature, void* target_signature, void*) noexcept
{
    auto const& source = *static_cast<ChunkCounts const*>(source_signature);
    auto const& target = *static_cast<ChunkCounts const*>(target_signature);
    uint64_t copied = 0;
    auto s = source.counts.begin();
    auto t = target.counts.begin();
    while (s != source.counts.end() && t != target.counts.end()) {
        if (s->first < t->first) {
            ++s;
        } else if (t->first < s->first) {
            ++t;
        } else {
            // For a hash both files share, only the smaller byte count can have been found again.
            copied += std::min(s->second, t->second);
            ++s;
            ++t;
        }
    }
    uint64_t const max_size = std::max(source.size, target.size);
    constexpr uint64_t max_score = 60000;
    // For example, with 300 shared bytes and sizes 400 and 500, the git score is 300*60000/500 =
    // 36000, and 36000*100/60000 gives 60 percent. An empty target scores 0, which also avoids
    // dividing by zero when both files are empty.
    uint64_t const git_score = target.size == 0 ? 0 : copied * max_score / max_size;
    *score = static_cast<int>(git_score * 100 / max_score);
    return 0;
}

git_diff_similarity_metric const metric = {
    file_signature, buffer_signature, free_signature, similarity, nullptr,
};

} // namespace

git_diff_similarity_metric const* git_rename_metric()
{
    return &metric;
}

} // namespace git_client
