#pragma once

#include "base/c_handle.h"
#include "base/result.h"

#include <git2.h>
#include <string>

namespace git_client {

using RepositoryPtr = CHandle<git_repository, git_repository_free>;
using IndexPtr = CHandle<git_index, git_index_free>;
using ReferencePtr = CHandle<git_reference, git_reference_free>;
using ObjectPtr = CHandle<git_object, git_object_free>;
using CommitPtr = CHandle<git_commit, git_commit_free>;
using TreePtr = CHandle<git_tree, git_tree_free>;
using BlobPtr = CHandle<git_blob, git_blob_free>;
using TagPtr = CHandle<git_tag, git_tag_free>;
using DiffPtr = CHandle<git_diff, git_diff_free>;
using PatchPtr = CHandle<git_patch, git_patch_free>;
using ConfigPtr = CHandle<git_config, git_config_free>;
using RemotePtr = CHandle<git_remote, git_remote_free>;
using SignaturePtr = CHandle<git_signature, git_signature_free>;
using RevwalkPtr = CHandle<git_revwalk, git_revwalk_free>;
using StatusListPtr = CHandle<git_status_list, git_status_list_free>;
using BranchIteratorPtr = CHandle<git_branch_iterator, git_branch_iterator_free>;
using AnnotatedCommitPtr = CHandle<git_annotated_commit, git_annotated_commit_free>;
using CredentialPtr = CHandle<git_credential, git_credential_free>;
using ConfigIteratorPtr = CHandle<git_config_iterator, git_config_iterator_free>;
using ConfigEntryPtr = CHandle<git_config_entry, git_config_entry_free>;
using OdbPtr = CHandle<git_odb, git_odb_free>;
using ReflogPtr = CHandle<git_reflog, git_reflog_free>;
using TreeEntryPtr = CHandle<git_tree_entry, git_tree_entry_free>;
using FilterListPtr = CHandle<git_filter_list, git_filter_list_free>;
using RefspecPtr = CHandle<git_refspec, git_refspec_free>;

// A git_buf that disposes of itself.
class GitBuf {
  public:
    GitBuf() = default;
    GitBuf(GitBuf const&) = delete;
    GitBuf& operator=(GitBuf const&) = delete;
    ~GitBuf() { git_buf_dispose(&m_buf); }

    git_buf* get() { return &m_buf; }
    std::string_view view() const { return {m_buf.ptr ? m_buf.ptr : "", m_buf.size}; }

  private:
    git_buf m_buf = GIT_BUF_INIT;
};

// Initialises libgit2 once for the process. Safe to call from any thread, any number of times.
void ensure_libgit2_initialized();

// libgit2's error for a call that just failed with `code`, read on the calling thread.
// git_error_last() may be empty after a failure; the code is described then. The error carries
// the code and libgit2's error class as its kind.
Error git_error_for(int code);

// An error whose message is `context` and whose cause is libgit2's error for `code`.
Error git_context_error(std::string context, int code);

} // namespace git_client
