/*
 * Keeps received bytes in one buffer and hands out lines from its front. feed appends bytes,
 * dropping the tail of an oversized line while m_skipping is set. next searches for "\n" from
 * m_scanned onward.
 */
#include "runtime/line_framer.h"

namespace zarn_automation {

void LineFramer::feed(std::string_view bytes)
{
    while (m_skipping && !bytes.empty()) {
        size_t end = bytes.find('\n');
        if (end == std::string_view::npos)
            return;
        bytes.remove_prefix(end + 1);
        m_skipping = false;
    }
    m_buffer.append(bytes);
}

std::optional<LineFramer::Frame> LineFramer::next()
{
    size_t end = m_buffer.find('\n', m_scanned);
    if (end == std::string::npos) {
        m_scanned = m_buffer.size();
        if (m_buffer.size() <= m_max_line_bytes)
            return std::nullopt;
        // Past the limit without an end: report it now and skip the rest as it arrives.
        m_buffer.clear();
        m_scanned = 0;
        m_skipping = true;
        return Frame{Frame::Kind::TooLong, {}};
    }
    Frame frame;
    // A line whose "\n" arrives in the same chunk can pass the limit without the no-newline branch
    // ever reporting it. Such a line is reported here and dropped whole, with no skipping
    // afterwards.
    if (end > m_max_line_bytes)
        frame.kind = Frame::Kind::TooLong;
    else
        frame.text.assign(m_buffer, 0, end);
    m_buffer.erase(0, end + 1);
    m_scanned = 0;
    return frame;
}

} // namespace zarn_automation
