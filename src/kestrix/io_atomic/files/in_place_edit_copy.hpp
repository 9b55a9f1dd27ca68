#pragma once
// The steps that the in-place metadata editors (audio tags, EXIF dates) share: a full copy of the
// file beside it to edit, forced to disk, and after the edit the commit that puts the copy in the
// file's place with the file's former permission bits and times.

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrix {

// Block size of the staging copy.
inline constexpr std::size_t STAGING_COPY_BLOCK = 1048576;

// Copies `w_src` to `staging` (created new with mode 0600; an entry already at that name is
// removed first, a symbolic link there is never followed) in STAGING_COPY_BLOCK blocks
// until a read returns nothing, then flushes the copy to the device (fsync_tolerant). When
// `content` is given it receives the bytes copied. Returns the status of `w_src` read before the
// copy. Throws OSError.
struct stat copy_to_staging(const std::string& w_src, const std::string& staging, std::string* content = nullptr);

// Replaces the whole content of `path` with `data` (no flush); a symbolic link at `path` is
// refused. Throws OSError.
void overwrite_file(const std::string& path, const std::string& data);

// The size of the file at `path`. Throws OSError.
long long file_size_of(const std::string& path);

// Opens `path` for reading and writing without truncating it (a symbolic link is refused),
// flushes it to the device and closes it. Throws OSError.
void flush_to_disk(const std::string& path);

// Gives `staging` the owner (where allowed) and permission bits of `original` through its own
// descriptor (so the committed file keeps them) and commits it over `w_target` with
// atomic_replace_with_retry (three attempts). A staging name that is no regular file, or that
// no longer names the file just prepared, is refused. Throws OSError.
void commit_staging(const std::string& staging, const std::string& w_target, const struct stat& original);

// Sets the access and modification times of `path` to those in `original`; errors are ignored.
void restore_file_times(const std::string& path, const struct stat& original) noexcept;

// Deletes `path` when something exists there; errors are ignored.
void remove_staging_leftover(const std::string& path) noexcept;

// The file a staged write-back works on: `filepath` in its extended form, or "" when that form
// cannot be made or nothing exists there (the write-back then leaves everything alone).
std::string existing_write_target(std::string_view filepath);

// The closing steps of a staged write-back once the edited copy sits in `staging`: forces it to
// disk, commits it over `w_target` (commit_staging) and gives the file back the access and
// modification times of `original`. Throws OSError.
void commit_staged_edit(const std::string& staging, const std::string& w_target, const struct stat& original);

// Writes "TAG 'name': error" to stderr: the warning of a write-back that gave up.
void write_back_warning(std::string_view tag, std::string_view name, std::string_view err);

}  // namespace kestrix
