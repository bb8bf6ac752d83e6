/*
 * The constructor removes the write bits recursively with chmod. Through raw capget and capset it
 * then saves this thread's capability sets and clears three override capabilities from the
 * effective set. The destructor restores the saved sets, but only if lowering succeeded, and then
 * gives the owner write permission back.
 */
#include "tests/support/read_only_folder.h"

#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace git_client::testing {

ReadOnlyFolder::ReadOnlyFolder(std::filesystem::path folder) : m_folder(std::move(folder))
{
    EXPECT_EQ(run_command({"chmod", "-R", "a-w", m_folder.string()}).status, 0);
    // Capabilities belong to the thread, so the raw calls change this thread's alone.
    m_header = {_LINUX_CAPABILITY_VERSION_3, 0};
    if (::syscall(SYS_capget, &m_header, m_saved) != 0) {
        ADD_FAILURE() << "capget failed";
        return;
    }
    __user_cap_data_struct lowered[_LINUX_CAPABILITY_U32S_3];
    std::copy(std::begin(m_saved), std::end(m_saved), std::begin(lowered));
    for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
        lowered[capability / 32].effective &= ~(1u << (capability % 32));
    m_lowered = ::syscall(SYS_capset, &m_header, lowered) == 0;
    EXPECT_TRUE(m_lowered) << "capset failed";
}

ReadOnlyFolder::~ReadOnlyFolder()
{
    if (m_lowered) {
        EXPECT_EQ(::syscall(SYS_capset, &m_header, m_saved), 0) << "capset failed";
    }
    // Only the owner's write bit returns, whatever group and others had before.
    EXPECT_EQ(run_command({"chmod", "-R", "u+w", m_folder.string()}).status, 0);
}

} // namespace git_client::testing
