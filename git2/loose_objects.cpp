#include "git2/loose_objects.h"

#include "base/file_io.h"
#include "git2/git2.h"
#include "git2/lookup.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <git2/sys/odb_backend.h>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <zlib.h>

namespace git_client {

namespace {

// Above libgit2's loose backend (1), so that every loose object is read here first, and level
// with its packed one (2), which libgit2's stable sort keeps ahead of this later one: a packed
// object is found without looking for a loose file first (a failed open per object read made
// a walk over a long history a third slower). Were the tie ever broken the other way, reads
// would only be slower, never unchecked.
constexpr int backend_priority = 2;

// Loose objects larger than this are not read whole into memory for checking; libgit2 reads
// them itself. Objects this large are rare in the loose store (git packs big files).
constexpr size_t max_loose_file = size_t(512) << 20;

// A loose object's header: its type and the size of its content.
struct LooseObject {
    git_object_t type = GIT_OBJECT_INVALID;
    size_t size = 0;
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

// Why a round of inflate() that produced nothing cannot go on.
char const* stalled(int rc, z_stream const& stream)
{
    if (rc == Z_OK || rc == Z_BUF_ERROR)
        return stream.avail_in == 0 ? "file is truncated" : "zlib stream stalls";
    return "zlib stream is corrupt";
}

// Parses "<type> <size>" into `out`. Returns an empty reason on success.
std::string parse_header(std::string_view header, LooseObject& out)
{
    size_t space = header.find(' ');
    if (space == std::string_view::npos)
        return "header is not valid";
    out.type = git_object_string2type(std::string(header.substr(0, space)).c_str());
    if (out.type != GIT_OBJECT_COMMIT && out.type != GIT_OBJECT_TREE &&
        out.type != GIT_OBJECT_BLOB && out.type != GIT_OBJECT_TAG)
        return "unknown object type";
    auto digits = header.substr(space + 1);
    auto [end_digits, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out.size);
    if (ec != std::errc() || end_digits != digits.data() + digits.size() || digits.empty())
        return "header is not valid";
    return {};
}

// Where inflate_object puts an object's content. Content that is kept goes into a buffer of
// libgit2's that grows as the content inflates, so that a header claiming far more than the file
// holds costs no more memory than what is there; content that is only checked passes through a
// scratch buffer.
class ContentSink {
  public:
    // With a null `owner`, the content is only checked.
    explicit ContentSink(git_odb_backend* owner) : m_owner(owner) {}
    ContentSink(ContentSink const&) = delete;
    ContentSink& operator=(ContentSink const&) = delete;
    ~ContentSink()
    {
        if (m_data)
            git_odb_backend_data_free(m_owner, m_data);
    }

    // Called once the header is read: the content is `size` bytes, inflated from `compressed`.
    void expect(size_t size, size_t compressed)
    {
        m_size = size;
        // Most objects fit at once; one whose header lies grows only with what inflates.
        m_first_capacity = std::min(size, std::max(compressed * 4, first_capacity_floor));
    }

    // The room for the content after its first `filled` bytes (fewer than the expected size);
    // empty when out of memory.
    std::span<char> room(size_t filled)
    {
        if (!m_owner) {
            if (!m_scratch)
                m_scratch = std::make_unique<char[]>(scratch_size);
            return {m_scratch.get(), std::min(scratch_size, m_size - filled)};
        }
        if (filled == m_capacity && !grow(filled))
            return {};
        return {m_data + filled, m_capacity - filled};
    }

    bool out_of_memory() const { return m_out_of_memory; }

    // The whole content, now libgit2's to free; null when out of memory.
    void* release()
    {
        if (!m_data)
            m_data = allocate(1);
        return std::exchange(m_data, nullptr);
    }

  private:
    static constexpr size_t scratch_size = 64 * 1024;
    static constexpr size_t first_capacity_floor = 64 * 1024;

    char* allocate(size_t size)
    {
        auto* data = static_cast<char*>(git_odb_backend_data_alloc(m_owner, size));
        if (!data)
            m_out_of_memory = true;
        return data;
    }

    // Makes room past the `filled` bytes held: doubles the buffer, up to the expected size.
    bool grow(size_t filled)
    {
        size_t const capacity = m_capacity == 0
                                    ? m_first_capacity
                                    : m_capacity + std::min(m_capacity, m_size - m_capacity);
        char* data = allocate(capacity);
        if (!data)
            return false;
        if (m_data) {
            std::memcpy(data, m_data, filled);
            git_odb_backend_data_free(m_owner, m_data);
        }
        m_data = data;
        m_capacity = capacity;
        return true;
    }

    git_odb_backend* m_owner;
    size_t m_size = 0;
    size_t m_first_capacity = 0;
    char* m_data = nullptr;
    size_t m_capacity = 0;
    std::unique_ptr<char[]> m_scratch;
    bool m_out_of_memory = false;
};

// Inflates a loose object's whole zlib stream and checks "<type> <size>\0<content>": the
// header is read first, then the content goes into `sink`, and the stream must end exactly
// where the header says. Returns an empty reason on success. Each round either makes output
// or ends, so a stream cut short ends the loop at once.
std::string inflate_object(std::string const& compressed, LooseObject& out, ContentSink& sink)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return "cannot start zlib";
    std::unique_ptr<z_stream, int (*)(z_stream*)> end(&stream, inflateEnd);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());

    // The header ends within its first 64 bytes; what follows it there is content.
    char head[64];
    stream.next_out = reinterpret_cast<Bytef*>(head);
    stream.avail_out = sizeof head;
    int rc = Z_OK;
    char const* nul = nullptr;
    while (!nul) {
        uInt const room = stream.avail_out;
        rc = inflate(&stream, Z_NO_FLUSH);
        size_t const held = sizeof head - stream.avail_out;
        nul = static_cast<char const*>(std::memchr(head, '\0', held));
        if (nul)
            break;
        if (held == sizeof head)
            return "header is not valid";
        if (rc == Z_STREAM_END)
            return "holds less than its header says";
        if (rc != Z_OK || stream.avail_out == room)
            return stalled(rc, stream);
    }
    if (auto reason = parse_header({head, size_t(nul - head)}, out); !reason.empty())
        return reason;
    std::string_view early(nul + 1, sizeof head - stream.avail_out - size_t(nul + 1 - head));
    if (early.size() > out.size)
        return "holds more than its header says";
    sink.expect(out.size, compressed.size());
    size_t filled = 0;
    while (filled < early.size()) {
        std::span<char> room = sink.room(filled);
        if (room.empty())
            return "out of memory";
        size_t const piece = std::min(room.size(), early.size() - filled);
        std::memcpy(room.data(), early.data() + filled, piece);
        filled += piece;
    }

    // One byte of room past the end tells a stream that holds more.
    char past_end;
    while (rc != Z_STREAM_END) {
        std::span<char> room(&past_end, 1);
        if (filled < out.size) {
            room = sink.room(filled);
            if (room.empty())
                return "out of memory";
        }
        stream.next_out = reinterpret_cast<Bytef*>(room.data());
        stream.avail_out = static_cast<uInt>(std::min<size_t>(room.size(), UINT32_MAX));
        size_t const offered = stream.avail_out;
        rc = inflate(&stream, Z_NO_FLUSH);
        size_t const produced = offered - stream.avail_out;
        if (filled >= out.size && produced > 0)
            return "holds more than its header says";
        filled += produced;
        if (rc == Z_STREAM_END)
            break;
        if (rc != Z_OK || produced == 0)
            return stalled(rc, stream);
    }
    if (filled != out.size)
        return "holds less than its header says";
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

// Reads the loose object `id` whole, its content into `sink` (see inflate_object): 0 with the
// object's header, GIT_ENOTFOUND when it is not stored loose (or too large to check here), the
// damaged-object error, or libgit2's out-of-memory error.
int read_loose(std::string const& objects_dir, git_oid const& id, LooseObject& out,
               ContentSink& sink) noexcept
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
        std::string reason = inflate_object(file.value(), out, sink);
        if (sink.out_of_memory()) {
            git_error_set_oom();
            return GIT_ERROR;
        }
        if (!reason.empty())
            return damaged(id, reason);
        return 0;
    } catch (std::bad_alloc const&) {
        git_error_set_oom();
        return GIT_ERROR;
    }
}

// Checks the whole object without keeping its content.
int check_loose(std::string const& objects_dir, git_oid const& id, LooseObject& out) noexcept
{
    ContentSink sink(nullptr);
    return read_loose(objects_dir, id, out, sink);
}

int backend_read(void** data, size_t* length, git_object_t* type, git_odb_backend* backend,
                 git_oid const* id) noexcept
{
    // The content is inflated straight into the buffer handed to libgit2.
    ContentSink sink(backend);
    LooseObject object;
    if (int rc = read_loose(self(backend).objects_dir, *id, object, sink); rc < 0)
        return rc;
    void* content = sink.release();
    if (!content) {
        git_error_set_oom();
        return GIT_ERROR;
    }
    *data = content;
    *length = object.size;
    *type = object.type;
    return 0;
}

int backend_read_header(size_t* length, git_object_t* type, git_odb_backend* backend,
                        git_oid const* id) noexcept
{
    LooseObject object;
    if (int rc = check_loose(self(backend).objects_dir, *id, object); rc < 0)
        return rc;
    *length = object.size;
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
    int rc = check_loose(dir, id, object);
    if (rc < 0 && rc != GIT_ENOTFOUND)
        return git_error_for(rc);
    return {};
}

namespace {

// A stored deflate block holds at most this many bytes.
constexpr size_t stored_block = 65535;

// The zlib header of a stream without compression: deflate with a 32 KiB window, level 0, and
// the check bits that make the pair a multiple of 31.
constexpr unsigned char zlib_header[2] = {0x78, 0x01};

// A loose object being written as one zlib stream of stored blocks into a temporary file of the
// object folder. libgit2 hashes the bytes on their way in (with its collision detection) and
// asks finalize_write to keep the object under the id; the temporary file goes otherwise.
struct StoredObjectStream {
    git_odb_stream parent; // first, so libgit2's pointer is ours
    FileDescriptor fd;
    std::string temporary;
    std::string objects_dir; // ends in "/"
    git_odb* lookup = nullptr;
    uint64_t total = 0;    // object header and content
    uint64_t position = 0; // of the object header and content, framed so far
    uLong adler = 1;       // adler32 of an empty input
    bool kept = false;

    // Frames `bytes` as the next part of the object and writes it out.
    Result<void> write(std::string_view bytes)
    {
        if (bytes.size() > total - position)
            return Error("the object is larger than declared");
        adler = adler32_z(adler, reinterpret_cast<Bytef const*>(bytes.data()), bytes.size());
        // Each part is at most one block's header and one block's bytes; a full batch goes out
        // in one writev.
        constexpr size_t batch = 32;
        unsigned char headers[batch][5];
        iovec parts[2 * batch];
        size_t count = 0;
        size_t blocks = 0;
        while (!bytes.empty()) {
            if (position % stored_block == 0) {
                size_t const length = std::min<uint64_t>(stored_block, total - position);
                bool const last = position + length == total;
                unsigned char* header = headers[blocks++];
                header[0] = last ? 1 : 0;
                header[1] = static_cast<unsigned char>(length & 0xff);
                header[2] = static_cast<unsigned char>(length >> 8);
                header[3] = static_cast<unsigned char>(~length & 0xff);
                header[4] = static_cast<unsigned char>((~length >> 8) & 0xff);
                parts[count++] = {header, 5};
            }
            size_t const piece = std::min(bytes.size(), stored_block - position % stored_block);
            parts[count++] = {const_cast<char*>(bytes.data()), piece};
            position += piece;
            bytes.remove_prefix(piece);
            if (count + 2 > std::size(parts) || blocks == batch) {
                TRY(write_all(fd.get(), std::span(parts, count)));
                count = 0;
                blocks = 0;
            }
        }
        return write_all(fd.get(), std::span(parts, count));
    }

    // Ends the stream and keeps it as the object `id`, unless the repository holds it already.
    Result<void> keep_as(git_oid const& id)
    {
        if (git_odb_exists(lookup, &id))
            return {};
        if (position != total)
            return Error("the object is smaller than declared");
        unsigned char const trailer[4] = {
            static_cast<unsigned char>(adler >> 24), static_cast<unsigned char>(adler >> 16),
            static_cast<unsigned char>(adler >> 8), static_cast<unsigned char>(adler)};
        TRY(write_all(fd.get(), {reinterpret_cast<char const*>(trailer), sizeof trailer}));
        // The object is flushed before it gets its name, so that a crash never leaves a
        // truncated object under an id: the discard that follows removes the only other copy.
        // The folder is not flushed, as git flushes none for its loose objects: a journalling
        // file system keeps the rename ahead of the discard's own changes to the working tree.
        if (::fsync(fd.get()) != 0)
            return Error::from_errno("cannot flush " + temporary, errno);
        if (::close(fd.release()) != 0)
            return Error::from_errno("cannot write " + temporary, errno);
        std::string const hex = hex_of(id);
        std::string const folder = objects_dir + hex.substr(0, 2);
        if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
            return Error::from_errno("cannot create " + folder, errno);
        std::string const path = folder + "/" + hex.substr(2);
        if (::rename(temporary.c_str(), path.c_str()) != 0)
            return Error::from_errno("cannot write " + path, errno);
        kept = true;
        return {};
    }
};

// The one backend of a private object database that writes stored loose objects into the
// repository's object folder; lookups go to the repository's own database.
struct StoredObjectWriter {
    git_odb_backend parent; // first, so libgit2's pointer is ours
    std::string objects_dir;
    git_odb* lookup = nullptr;
    // The last failure of a stream, with its kind, for the caller.
    std::optional<Error> failure;
};

StoredObjectWriter& writer_self(git_odb_backend* backend)
{
    return *reinterpret_cast<StoredObjectWriter*>(backend);
}

StoredObjectStream& stream_self(git_odb_stream* stream)
{
    return *reinterpret_cast<StoredObjectStream*>(stream);
}

// Keeps `result`'s error for the caller, who reads it instead of libgit2's.
int failed(StoredObjectStream& stream, Result<void> result)
{
    if (result.is_ok())
        return 0;
    git_error_set_str(GIT_ERROR_ODB, result.error().chain().c_str());
    writer_self(stream.parent.backend).failure = result.release_error();
    return GIT_ERROR;
}

int stream_write(git_odb_stream* stream, char const* buffer, size_t length) noexcept
{
    try {
        auto& self = stream_self(stream);
        return failed(self, self.write({buffer, length}));
    } catch (std::bad_alloc const&) {
        git_error_set_oom();
        return GIT_ERROR;
    }
}

int stream_finalize_write(git_odb_stream* stream, git_oid const* id) noexcept
{
    try {
        auto& self = stream_self(stream);
        return failed(self, self.keep_as(*id));
    } catch (std::bad_alloc const&) {
        git_error_set_oom();
        return GIT_ERROR;
    }
}

void stream_free(git_odb_stream* stream) noexcept
{
    auto* self = &stream_self(stream);
    if (!self->kept && !self->temporary.empty())
        ::unlink(self->temporary.c_str());
    delete self;
}

Result<void> start_stream(StoredObjectStream& stream, git_object_size_t size, git_object_t type)
{
    static std::atomic<unsigned> counter{0};
    // git removes forgotten "tmp_obj_" files from the object folder when it prunes.
    std::string const temporary = stream.objects_dir + "tmp_obj_" + std::to_string(::getpid()) +
                                  "-" + std::to_string(counter++);
    // Loose objects are read-only, as git writes them.
    stream.fd.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444));
    if (!stream.fd.is_open())
        return Error::from_errno("cannot write " + temporary, errno);
    // From here on the file is ours to remove.
    stream.temporary = temporary;
    std::string const header =
        std::string(git_object_type2string(type)) + " " + std::to_string(size) + '\0';
    stream.total = header.size() + size;
    TRY(write_all(stream.fd.get(),
                  {reinterpret_cast<char const*>(zlib_header), sizeof zlib_header}));
    return stream.write(header);
}

int writer_writestream(git_odb_stream** out, git_odb_backend* backend, git_object_size_t size,
                       git_object_t type) noexcept
{
    try {
        auto& writer = writer_self(backend);
        auto stream = std::make_unique<StoredObjectStream>();
        stream->parent.backend = backend;
        stream->parent.mode = GIT_STREAM_WRONLY;
        stream->parent.write = stream_write;
        stream->parent.finalize_write = stream_finalize_write;
        stream->parent.free = stream_free;
        stream->objects_dir = writer.objects_dir;
        stream->lookup = writer.lookup;
        if (int rc = failed(*stream, start_stream(*stream, size, type)); rc < 0) {
            stream_free(&stream.release()->parent);
            return rc;
        }
        *out = &stream.release()->parent;
        return 0;
    } catch (std::bad_alloc const&) {
        git_error_set_oom();
        return GIT_ERROR;
    }
}

void writer_free(git_odb_backend* backend) noexcept
{
    delete &writer_self(backend);
}

using OdbStreamPtr = CHandle<git_odb_stream, git_odb_stream_free>;

// A blob of known size written as stored loose object, piece by piece.
class StoredBlobWriter {
  public:
    static Result<StoredBlobWriter> open(git_repository* repository, uint64_t size)
    {
        StoredBlobWriter out;
        GitBuf objects_dir;
        if (int rc = git_repository_item_path(objects_dir.get(), repository,
                                              GIT_REPOSITORY_ITEM_OBJECTS);
            rc < 0)
            return git_context_error("find the object store", rc);
        out.m_lookup = TRY(with_context("open the object store", repository_odb(repository)));
        git_odb* raw = nullptr;
        if (int rc = git_odb_new(&raw); rc < 0)
            return git_error_for(rc);
        out.m_odb.reset(raw);
        auto writer = std::make_unique<StoredObjectWriter>();
        if (int rc = git_odb_init_backend(&writer->parent, GIT_ODB_BACKEND_VERSION); rc < 0)
            return git_error_for(rc);
        writer->objects_dir = std::string(objects_dir.view());
        if (!writer->objects_dir.ends_with('/'))
            writer->objects_dir += '/';
        writer->lookup = out.m_lookup.get();
        writer->parent.writestream = writer_writestream;
        writer->parent.free = writer_free;
        if (int rc = git_odb_add_backend(out.m_odb.get(), &writer->parent, 1); rc < 0)
            return git_error_for(rc);
        // The private database owns the writer from here on.
        out.m_writer = writer.release();
        git_odb_stream* stream = nullptr;
        if (int rc = git_odb_open_wstream(&stream, out.m_odb.get(), size, GIT_OBJECT_BLOB); rc < 0)
            return out.error_for(rc);
        out.m_stream.reset(stream);
        return out;
    }

    Result<void> write(std::string_view bytes)
    {
        if (int rc = git_odb_stream_write(m_stream.get(), bytes.data(), bytes.size()); rc < 0)
            return error_for(rc);
        return {};
    }

    // Fails when fewer bytes came than declared.
    Result<git_oid> finish()
    {
        git_oid id;
        if (int rc = git_odb_stream_finalize_write(&id, m_stream.get()); rc < 0)
            return error_for(rc);
        return id;
    }

  private:
    Error error_for(int rc)
    {
        if (m_writer && m_writer->failure)
            return *m_writer->failure;
        return git_error_for(rc);
    }

    // Destroyed in reverse: the stream before the database that owns its writer.
    OdbPtr m_lookup;
    OdbPtr m_odb;
    StoredObjectWriter* m_writer = nullptr;
    OdbStreamPtr m_stream;
};

} // namespace

Result<git_oid> write_blob_uncompressed(git_repository* repository, std::string_view bytes)
{
    auto writer = TRY(StoredBlobWriter::open(repository, bytes.size()));
    TRY(writer.write(bytes));
    return writer.finish();
}

Result<git_oid> write_file_blob_uncompressed(git_repository* repository,
                                             std::filesystem::path const& file)
{
    struct stat before {};
    auto fd = TRY(open_regular_file(file, before, O_NOFOLLOW));
    auto const size = static_cast<uint64_t>(before.st_size);
    auto writer = TRY(StoredBlobWriter::open(repository, size));
    auto changed = [] {
        return Error::own("the file changed while it was read", BlobWriteError::ChangedWhileRead);
    };
    // Below the allocator's threshold for mapping fresh pages, so the buffer is reused.
    constexpr size_t buffer_size = 2 * stored_block;
    auto buffer = std::make_unique<char[]>(buffer_size);
    for (uint64_t left = size; left > 0;) {
        ssize_t n = ::read(fd.get(), buffer.get(), std::min<uint64_t>(left, buffer_size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Error::from_errno(errno);
        if (n == 0)
            return changed();
        TRY(writer.write({buffer.get(), static_cast<size_t>(n)}));
        left -= static_cast<uint64_t>(n);
    }
    // A file that grew, or was written to while it was read, is not what the id names.
    char extra;
    ssize_t n;
    do
        n = ::read(fd.get(), &extra, 1);
    while (n < 0 && errno == EINTR);
    struct stat after {};
    if (n != 0 || ::fstat(fd.get(), &after) != 0 || after.st_size != before.st_size ||
        after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
        after.st_mtim.tv_nsec != before.st_mtim.tv_nsec ||
        after.st_ctim.tv_sec != before.st_ctim.tv_sec ||
        after.st_ctim.tv_nsec != before.st_ctim.tv_nsec)
        return changed();
    return writer.finish();
}

} // namespace git_client
