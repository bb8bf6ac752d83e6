#pragma once

#include <filesystem>
#include <linux/capability.h>

namespace git_client::testing {

// While it lives, `folder` and everything below it cannot be written from the calling thread,
// even when the tests run as root: the write bits are taken off, and the capabilities that let
// root pass over permission bits are lowered from this thread's effective set. Writes there
// fail with "Permission denied", as on a read-only object store. The destructor puts both back.
class ReadOnlyFolder {
  public:
    explicit ReadOnlyFolder(std::filesystem::path folder);
    ~ReadOnlyFolder();
    ReadOnlyFolder(ReadOnlyFolder const&) = delete;
    ReadOnlyFolder& operator=(ReadOnlyFolder const&) = delete;

  private:
    std::filesystem::path m_folder;
    __user_cap_header_struct m_header{};
    __user_cap_data_struct m_saved[_LINUX_CAPABILITY_U32S_3]{};
    bool m_lowered = false;
};

} // namespace git_client::testing
