#pragma once

// A FIFO where a file is expected, for the tests of readers that must refuse one instead of
// waiting for a writer.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace git_client::testing {

// Makes a FIFO at `path`. A reader that blocks on it anyway is let go after `patience`:
// the FIFO is then opened and closed at the other end, so that the reader sees an empty file
// and the test fails on its result instead of hanging.
class FifoInPlaceOfFile {
  public:
    explicit FifoInPlaceOfFile(std::filesystem::path path,
                               std::chrono::milliseconds patience = std::chrono::seconds(5));
    ~FifoInPlaceOfFile();
    FifoInPlaceOfFile(FifoInPlaceOfFile const&) = delete;
    FifoInPlaceOfFile& operator=(FifoInPlaceOfFile const&) = delete;

  private:
    std::filesystem::path m_path;
    std::mutex m_lock;
    std::condition_variable m_stop_signal;
    bool m_stopped = false;
    std::thread m_rescuer;
};

} // namespace git_client::testing
