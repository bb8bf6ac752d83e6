#include "git2/loose_objects.h"

#include "base/file_io.h"
#include "git2/git2.h"
#include "git2/lookup.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <git2/sys/odb_backend.h>
#include <memory>
#include <new>
#include <string>
#include <sys/stat.h>
#include <zlib.h>

namespace git_client {

namespace {

// Above libgit2's packed (2) and loose (1) backends, so that this one is asked first.
constexpr int backend_priority = 3;

// Loose objects larger than this are not read whole into memory for checking; libgit2 reads
// them itself. Objects this large are rare in the loose store (git packs big files).
constexpr size_t max_loose_file = size_t(512) << 20;

struct LooseObject {
    git_object_t type = GIT_OBJECT_INVALID;
    std::string content;
};

std::string hex_of(git_oid const& id)
{
    char hex[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(hex, sizeof hex, &id);
    return hex;
}

// The error libgit2 passes on for a damaged object: the caller sees "object <id> is damaged:
// <reason>" as libgit2's own message.
int damaged(git_oid const& id, std::string const& reason)
{
    std::string const message = "object " + hex_of(id) + " is damaged: " + reason;
    git_error_set_str(GIT_ERROR_ODB, message.c_str());
    return GIT_ERROR;
}

// Inflates a loose object's whole zlib stream and splits "<type> <size>\0<content>".
// Returns an empty reason on success. Each round either fills the output buffer or ends, so
// a stream cut short ends the loop at once.
std::string inflate_object(std::string const& compressed, LooseObject& out)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return "cannot start zlib";
    std::unique_ptr<z_stream, int (*)(z_stream*)> end(&stream, inflateEnd);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());

    std::string inflated;
    size_t expected_total = std::string::npos;
    char chunk[64 * 1024];
    while (true) {
        stream.next_out = reinterpret_cast<Bytef*>(chunk);
        stream.avail_out = sizeof chunk;
        int rc = inflate(&stream, Z_NO_FLUSH);
        size_t produced = sizeof chunk - stream.avail_out;
        inflated.append(chunk, produced);
        if (expected_total == std::string::npos) {
            size_t nul = inflated.find('\0');
            if (nul == std::string::npos && inflated.size() > 64)
                return "header is not valid";
            if (nul != std::string::npos) {
                std::string_view header(inflated.data(), nul);
                size_t space = header.find(' ');
                if (space == std::string_view::npos)
                    return "header is not valid";
                out.type = git_object_string2type(std::string(header.substr(0, space)).c_str());
                if (out.type != GIT_OBJECT_COMMIT && out.type != GIT_OBJECT_TREE &&
                    out.type != GIT_OBJECT_BLOB && out.type != GIT_OBJECT_TAG)
                    return "unknown object type";
                size_t size = 0;
                auto digits = header.substr(space + 1);
                auto [end_digits, ec] =
                    std::from_chars(digits.data(), digits.data() + digits.size(), size);
                if (ec != std::errc() || end_digits != digits.data() + digits.size() ||
                    digits.empty())
                    return "header is not valid";
                expected_total = nul + 1 + size;
                inflated.reserve(expected_total);
            }
        }
        if (expected_total != std::string::npos && inflated.size() > expected_total)
            return "holds more than its header says";
        if (rc == Z_STREAM_END)
            break;
        if (rc == Z_OK && produced > 0)
            continue;
        if (rc == Z_OK || rc == Z_BUF_ERROR)
            return stream.avail_in == 0 ? "file is truncated" : "zlib stream stalls";
        return "zlib stream is corrupt";
    }
    if (expected_total == std::string::npos || inflated.size() != expected_total)
        return "holds less than its header says";
    out.content = inflated.substr(inflated.find('\0') + 1);
    return {};
}

struct CheckedLooseBackend {
    git_odb_backend parent;  // first, so libgit2's pointer is ours
    std::string objects_dir; // ends in "/"
};

CheckedLooseBackend& self(git_odb_backend* backend)
{
    return *reinterpret_cast<CheckedLooseBackend*>(backend);
}

std::string object_path(std::string const& objects_dir, std::string const& hex)
{
    return objects_dir + hex.substr(0, 2) + "/" + hex.substr(2);
}

// Reads the loose object `id`: 0 with the object, GIT_ENOTFOUND when it is not stored loose
// (or too large to check here), or the damaged-object error.
int read_loose(std::string const& objects_dir, git_oid const& id, LooseObject& out) noexcept
{
    try {
        auto file = read_whole_file(object_path(objects_dir, hex_of(id)), max_loose_file);
        if (file.is_error()) {
            auto const& code = file.error().code();
            bool const absent = code && code->domain == ErrorDomain::Errno &&
                                (code->value == ENOENT || code->value == ENOTDIR);
            bool const too_large = file.error().has_own(FileRefusal::TooLarge);
            if (absent || too_large)
                return GIT_ENOTFOUND;
            return damaged(id, file.error().chain());
        }
        std::string reason = inflate_object(file.value(), out);
        if (!reason.empty())
            return damaged(id, reason);
        return 0;
    } catch (std::bad_alloc const&) {
        git_error_set_oom();
        return GIT_ERROR;
    }
}

int backend_read(void** data, size_t* length, git_object_t* type, git_odb_backend* backend,
                 git_oid const* id) noexcept
{
    LooseObject object;
    if (int rc = read_loose(self(backend).objects_dir, *id, object); rc < 0)
        return rc;
    void* buffer = git_odb_backend_data_alloc(backend, object.content.size());
    if (!buffer) {
        git_error_set_oom();
        return GIT_ERROR;
    }
    std::copy(object.content.begin(), object.content.end(), static_cast<char*>(buffer));
    *data = buffer;
    *length = object.content.size();
    *type = object.type;
    return 0;
}

int backend_read_header(size_t* length, git_object_t* type, git_odb_backend* backend,
                        git_oid const* id) noexcept
{
    LooseObject object;
    if (int rc = read_loose(self(backend).objects_dir, *id, object); rc < 0)
        return rc;
    *length = object.content.size();
    *type = object.type;
    return 0;
}

// The one loose object whose id starts with the first `hex_length` digits of `prefix`.
int backend_read_prefix(git_oid* out, void** data, size_t* length, git_object_t* type,
                        git_odb_backend* backend, git_oid const* prefix, size_t hex_length) noexcept
{
    if (hex_length >= GIT_OID_HEXSZ) {
        int rc = backend_read(data, length, type, backend, prefix);
        if (rc == 0)
            git_oid_cpy(out, prefix);
        return rc;
    }
    if (hex_length < 2)
        return GIT_ENOTFOUND;
    try {
        std::string const hex = hex_of(*prefix).substr(0, hex_length);
        std::string const dir = self(backend).objects_dir + hex.substr(0, 2);
        std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(dir.c_str()), ::closedir);
        if (!listing)
            return GIT_ENOTFOUND;
        std::string match;
        while (dirent* entry = ::readdir(listing.get())) {
            std::string_view name = entry->d_name;
            if (name.size() != GIT_OID_HEXSZ - 2 || !name.starts_with(hex.substr(2)))
                continue;
            if (!match.empty()) {
                git_error_set_str(GIT_ERROR_ODB, "ambiguous short object id");
                return GIT_EAMBIGUOUS;
            }
            match = hex.substr(0, 2) + std::string(name);
        }
        if (match.empty())
            return GIT_ENOTFOUND;
        git_oid id;
        if (git_oid_fromstr(&id, match.c_str()) < 0)
            return GIT_ENOTFOUND;
        int rc = backend_read(data, length, type, backend, &id);
        if (rc == 0)
            git_oid_cpy(out, &id);
        return rc;
    } catch (std::bad_alloc const&) {
        git_error_set_oom();
        return GIT_ERROR;
    }
}

void backend_free(git_odb_backend* backend) noexcept
{
    delete &self(backend);
}

} // namespace

Result<void> install_loose_object_checks(git_repository* repository)
{
    GitBuf objects_dir;
    if (int rc =
            git_repository_item_path(objects_dir.get(), repository, GIT_REPOSITORY_ITEM_OBJECTS);
        rc < 0)
        return git_context_error("find the object store", rc);
    auto odb = TRY(with_context("open the object store", repository_odb(repository)));

    auto backend = std::make_unique<CheckedLooseBackend>();
    if (int rc = git_odb_init_backend(&backend->parent, GIT_ODB_BACKEND_VERSION); rc < 0)
        return git_context_error("set up the loose object reader", rc);
    backend->objects_dir = std::string(objects_dir.view());
    if (!backend->objects_dir.ends_with('/'))
        backend->objects_dir += '/';
    backend->parent.read = backend_read;
    backend->parent.read_header = backend_read_header;
    backend->parent.read_prefix = backend_read_prefix;
    backend->parent.free = backend_free;
    if (int rc = git_odb_add_backend(odb.get(), &backend->parent, backend_priority); rc < 0)
        return git_context_error("add the loose object reader", rc);
    // The object database owns the backend from here on and frees it through backend_free.
    (void)backend.release();
    return {};
}

Result<void> check_loose_object(git_repository* repository, git_oid const& id)
{
    GitBuf objects_dir;
    if (int rc =
            git_repository_item_path(objects_dir.get(), repository, GIT_REPOSITORY_ITEM_OBJECTS);
        rc < 0)
        return git_context_error("find the object store", rc);
    std::string dir(objects_dir.view());
    if (!dir.ends_with('/'))
        dir += '/';
    LooseObject object;
    int rc = read_loose(dir, id, object);
    if (rc < 0 && rc != GIT_ENOTFOUND)
        return git_error_for(rc);
    return {};
}

namespace {

// The zlib stream of `parts` one after the other, as stored (uncompressed) blocks.
Result<std::string> stored_zlib_stream(std::initializer_list<std::string_view> parts)
{
    z_stream stream{};
    if (deflateInit(&stream, Z_NO_COMPRESSION) != Z_OK)
        return Error("cannot start zlib");
    std::unique_ptr<z_stream, int (*)(z_stream*)> end(&stream, deflateEnd);
    size_t total = 0;
    for (auto part : parts)
        total += part.size();
    std::string out(deflateBound(&stream, total), '\0');
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    size_t fed = 0;
    bool ended = false;
    for (auto part : parts) {
        // zlib counts in 32 bits: a large part goes in pieces.
        for (size_t at = 0; at < part.size();) {
            size_t const piece = std::min<size_t>(part.size() - at, size_t(1) << 30);
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(part.data() + at));
            stream.avail_in = static_cast<uInt>(piece);
            stream.avail_out =
                static_cast<uInt>(std::min<size_t>(out.size() - stream.total_out, UINT32_MAX));
            at += piece;
            fed += piece;
            int rc = deflate(&stream, fed == total ? Z_FINISH : Z_NO_FLUSH);
            if ((rc != Z_OK && rc != Z_STREAM_END) || stream.avail_in != 0)
                return Error("zlib cannot store the object");
            ended = rc == Z_STREAM_END;
        }
    }
    if (!ended)
        return Error("zlib cannot store the object");
    out.resize(stream.total_out);
    return out;
}

} // namespace

Result<git_oid> write_blob_uncompressed(git_repository* repository, std::string_view bytes)
{
    git_oid id;
    if (int rc = git_odb_hash(&id, bytes.data(), bytes.size(), GIT_OBJECT_BLOB); rc < 0)
        return git_error_for(rc);
    git_odb* raw_odb = nullptr;
    if (int rc = git_repository_odb(&raw_odb, repository); rc < 0)
        return git_context_error("open the object store", rc);
    CHandle<git_odb, git_odb_free> odb(raw_odb);
    if (git_odb_exists(odb.get(), &id))
        return id;

    std::string const header = "blob " + std::to_string(bytes.size()) + std::string(1, '\0');
    auto stream = TRY(stored_zlib_stream({header, bytes}));
    GitBuf objects_dir;
    if (int rc =
            git_repository_item_path(objects_dir.get(), repository, GIT_REPOSITORY_ITEM_OBJECTS);
        rc < 0)
        return git_context_error("find the object store", rc);
    std::string const hex = hex_of(id);
    std::string folder(objects_dir.view());
    if (!folder.ends_with('/'))
        folder += '/';
    folder += hex.substr(0, 2);
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
        return Error::from_errno("create " + folder, errno);
    // Loose objects are read-only, as git writes them.
    TRY(write_file_atomically(folder + "/" + hex.substr(2), stream, 0444));
    return id;
}

} // namespace git_client
