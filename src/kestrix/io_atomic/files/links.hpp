#pragma once
// Two dangers in every folder the user hands over: links (symbolic links, junctions, folders
// with another volume mounted on them) that lead a walk out of the folder or into a loop, and
// cloud placeholders whose data would be downloaded by reading them. These tests decide both
// from the entry's own file information, never following a link and never opening its data.
//
// The decisions are made on Windows-style attribute bits and reparse tags. On Linux the
// platform layer supplies them: a symbolic link is a link, a mount point carries the
// mount-point reparse tag, and there are no placeholders.

#include <cstdint>
#include <optional>
#include <string_view>

namespace kestrix {

inline constexpr std::uint32_t WIN_FILE_ATTR_REPARSE_POINT = 0x400;
inline constexpr std::uint32_t WIN_FILE_ATTR_OFFLINE = 0x1000;
inline constexpr std::uint32_t WIN_FILE_ATTR_RECALL_ON_OPEN = 0x40000;
inline constexpr std::uint32_t WIN_FILE_ATTR_RECALL_ON_DATA_ACCESS = 0x400000;
inline constexpr std::uint32_t IO_REPARSE_TAG_MOUNT_POINT = 0xA0000003;
inline constexpr std::uint32_t IO_REPARSE_TAG_SYMLINK = 0xA000000C;

// File information of an entry itself.
struct FileInfo {
  bool is_symlink = false;
  std::uint32_t attributes = 0;  // Windows attribute bits; 0 where the platform has none
  std::uint32_t reparse_tag = 0;
};

// The information of `path` (through its file-system form), read without following a link;
// nullopt when the file system refuses (missing, access denied). Throws InvalidArgumentError
// for a path with a NUL byte.
std::optional<FileInfo> read_file_info(std::string_view path);

// True for a symbolic link, a junction or a mount point. The path itself is always asked
// whether it is a symbolic link, even when `st_obj` is given. Other reparse points (cloud
// files and folders) are no links. False on any file-system error.
bool _has_symlink_or_reparse_link(std::string_view path, const std::optional<FileInfo>& st_obj = std::nullopt);
bool is_reparse_or_symlink_dir(std::string_view dirpath, const std::optional<FileInfo>& st_obj = std::nullopt);
bool is_reparse_or_symlink_file(std::string_view filepath, const std::optional<FileInfo>& st_obj = std::nullopt);

// True for a symbolic link, the one kind of link a folder path can be here (a link reparse tag
// where `st_obj` carries one). A folder with another volume mounted on it is no link: it is the
// top of that volume, the usual place of a library on an external drive, and a search that is
// handed it or meets it looks into it like any folder. (The predicates above count it as a link,
// for walks that must never leave the volume they were handed.) False on any file-system error.
bool is_folder_link(std::string_view dirpath, const std::optional<FileInfo>& st_obj = std::nullopt);

// The link decision from a status record alone, without asking the file system again: for a
// walk that has just read the entry's status relative to its open folder (the status already
// says whether the entry itself is a link).
bool is_reparse_or_symlink_status(const FileInfo& st);
// The file information of an entry from what a walk's status query found.
FileInfo file_info_of_entry(bool is_symlink, bool is_mount_point);

// True when the file's data is not on the local disk: a recall bit, or offline together with
// reparse point. With `st_obj` given no file-system call is made. False on any error.
bool is_cloud_only_placeholder(std::string_view filepath, const std::optional<FileInfo>& st_obj = std::nullopt);

}  // namespace kestrix
