/*
 * Turns commit text into UTF-8. names_utf8 decides whether the declared encoding already is UTF-8;
 * otherwise decode_commit_text converts through an iconv handle owned by Converter, which closes
 * it when it goes out of scope.
 */
#include "git/snapshot_text.h"

#include "base/utf8.h"

#include <cerrno>
#include <iconv.h>
#include <strings.h>

namespace git_client {

bool names_utf8(char const* encoding)
{
    // Case is ignored, so "utf-8" and "Utf8" also count as UTF-8.
    return !encoding || !*encoding || strcasecmp(encoding, "UTF-8") == 0 ||
           strcasecmp(encoding, "UTF8") == 0;
}

namespace {

class Converter {
  public:
    explicit Converter(char const* encoding) : m_handle(iconv_open("UTF-8", encoding)) {}
    ~Converter()
    {
        if (valid())
            iconv_close(m_handle);
    }
    Converter(Converter const&) = delete;
    Converter& operator=(Converter const&) = delete;

    // iconv_open reports failure as (iconv_t)-1, so the destructor never closes a failed handle.
    bool valid() const { return m_handle != reinterpret_cast<iconv_t>(-1); }

    std::string convert(std::string_view bytes)
    {
        std::string out;
        out.reserve(bytes.size() + bytes.size() / 2);
        char* in = const_cast<char*>(bytes.data());
        size_t in_left = bytes.size();
        char buffer[1024];
        while (in_left > 0) {
            char* to = buffer;
            size_t to_left = sizeof buffer;
            size_t rc = iconv(m_handle, &in, &in_left, &to, &to_left);
            // Whatever iconv wrote before it stopped is kept, whether it finished, filled the
            // buffer or hit a bad sequence.
            out.append(buffer, static_cast<size_t>(to - buffer));
            if (rc != static_cast<size_t>(-1))
                continue;
            // The buffer is full: the next pass starts with an empty buffer.
            if (errno == E2BIG)
                continue;
            // An invalid or truncated sequence: replace one byte and go on.
            out += "\xEF\xBF\xBD";
            ++in;
            --in_left;
            // The all-null call resets the converter's shift state before the next byte.
            iconv(m_handle, nullptr, nullptr, nullptr, nullptr);
        }
        return out;
    }

  private:
    iconv_t m_handle;
};

} // namespace

std::string decode_commit_text(std::string_view bytes, char const* encoding)
{
    if (names_utf8(encoding))
        return to_utf8_lossy(bytes);
    Converter converter(encoding);
    if (!converter.valid())
        return to_utf8_lossy(bytes);
    // The converter's output is UTF-8 already; the lossy pass only guards against a broken one.
    return to_utf8_lossy(converter.convert(bytes));
}

} // namespace git_client
