#pragma once

#include <cstdint>
#include <memory>

namespace zarn_ui::persist {
class Store;
}

namespace zarn_ui::state {

// The runtime's state shared by every frame of one window or frame harness: the application's
// state document and the running frame count. Copies share the document.
class State {
  public:
    // A fresh state whose document lives only in memory (headless frames, tests).
    static State create();
    // A state over an opened document (the window: persist::open).
    static State with_document(std::shared_ptr<persist::Store> document);

    persist::Store& document() const { return *m_document; }
    std::shared_ptr<persist::Store> const& shared_document() const { return m_document; }

    uint64_t frame_number() const { return m_frame_number; }
    void advance_frame() { ++m_frame_number; }

  private:
    explicit State(std::shared_ptr<persist::Store> document);

    std::shared_ptr<persist::Store> m_document;
    uint64_t m_frame_number = 0;
};

} // namespace zarn_ui::state
