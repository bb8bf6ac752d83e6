#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zarn_automation {

// Cuts a byte stream into "\n"-terminated lines of at most `max_line_bytes` bytes (the "\n"
// not counted). A longer line is reported once, as soon as it passes the limit, and the rest
// of it is skipped up to its "\n", so one oversized line costs no more memory than the limit
// and the stream stays usable after it.
class LineFramer {
  public:
    explicit LineFramer(size_t max_line_bytes) : m_max_line_bytes(max_line_bytes) {}

    struct Frame {
        enum class Kind : uint8_t {
            Line = 0,
            TooLong = 1,
        };
        Kind kind = Kind::Line;
        // The line without its "\n" (empty for TooLong).
        std::string text;
    };

    void feed(std::string_view bytes);

    // The next complete line or oversize report; none until more bytes arrive.
    std::optional<Frame> next();

    // Bytes of an unfinished line are waiting (a stream that ends here lost them).
    bool has_partial_line() const { return !m_buffer.empty(); }
    // The stream stopped in the middle of a line: bytes of it arrived and its "\n" has not.
    bool inside_line() const
    {
        return m_skipping || (!m_buffer.empty() && m_buffer.back() != '\n');
    }
    // Bytes received and not yet handed out as lines.
    size_t buffered_bytes() const { return m_buffer.size(); }

  private:
    size_t m_max_line_bytes;
    std::string m_buffer;
    // Where the search for "\n" resumes, so a line arriving in small pieces is scanned once.
    size_t m_scanned = 0;
    // An oversized line was reported and its remaining bytes are being skipped.
    bool m_skipping = false;
};

} // namespace zarn_automation
