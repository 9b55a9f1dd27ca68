/*
 * Decides link and placeholder questions from a small FileInfo record, which query reads from the
 * file system or a caller builds with file_info_of_entry. The link tests that take a path first
 * ask the platform layer about a symbolic link, and turn to the attribute bits and reparse tag
 * only when that says no.
 */
#include "kestrix/io_atomic/files/links.hpp"

#include <string>

#include "kestrix/io_atomic/paths/errors.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"
#include "kestrix/platform/file_info.hpp"

namespace kestrix {

namespace {

std::string fs_form(std::string_view path) {
  // A NUL would end the C string early, so a system call could examine a shorter path than the one
  // given.
  if (path.find('\0') != std::string_view::npos) throw InvalidArgumentError("embedded null byte in path");
  return win_extended_path(path);
}

FileInfo to_file_info(const platform::EntryStatus& st) { return file_info_of_entry(st.is_symlink, st.is_mount_point); }

std::optional<FileInfo> query(const std::string& w_path) {
  platform::EntryStatus st;
  if (platform::lstat_entry(w_path, st)) return std::nullopt;
  return to_file_info(st);
}

}  // namespace

std::optional<FileInfo> read_file_info(std::string_view path) { return query(fs_form(path)); }

bool _has_symlink_or_reparse_link(std::string_view path, const std::optional<FileInfo>& st_obj) {
  const std::string w_path = fs_form(path);
  if (platform::is_symlink_entry(w_path)) return true;
  // A record passed in saves the query; a query that fails leaves st empty, which the return turns
  // into false.
  std::optional<FileInfo> st = st_obj ? st_obj : query(w_path);
  return st && is_reparse_or_symlink_status(*st);
}

bool is_reparse_or_symlink_status(const FileInfo& st) {
  if (st.is_symlink) return true;
  // Bit and tag must agree: 0x400 with any other tag is no link, and neither is a link tag without
  // the bit.
  return (st.attributes & WIN_FILE_ATTR_REPARSE_POINT) != 0 &&
         (st.reparse_tag == IO_REPARSE_TAG_MOUNT_POINT || st.reparse_tag == IO_REPARSE_TAG_SYMLINK);
}

FileInfo file_info_of_entry(bool is_symlink, bool is_mount_point) {
  FileInfo info;
  info.is_symlink = is_symlink;
  if (is_mount_point) {
    // Set together with the tag, since is_reparse_or_symlink_status ignores a tag whose attribute
    // bit is missing.
    info.attributes |= WIN_FILE_ATTR_REPARSE_POINT;
    info.reparse_tag = IO_REPARSE_TAG_MOUNT_POINT;
  }
  return info;
}

bool is_reparse_or_symlink_dir(std::string_view dirpath, const std::optional<FileInfo>& st_obj) {
  return _has_symlink_or_reparse_link(dirpath, st_obj);
}

bool is_folder_link(std::string_view dirpath, const std::optional<FileInfo>& st_obj) {
  if (platform::is_symlink_entry(fs_form(dirpath))) return true;
  // No query is made here, so without a record only the symbolic link test above decides.
  if (!st_obj) return false;
  return st_obj->is_symlink ||
         ((st_obj->attributes & WIN_FILE_ATTR_REPARSE_POINT) != 0 && st_obj->reparse_tag == IO_REPARSE_TAG_SYMLINK);
}

bool is_reparse_or_symlink_file(std::string_view filepath, const std::optional<FileInfo>& st_obj) {
  return _has_symlink_or_reparse_link(filepath, st_obj);
}

bool is_cloud_only_placeholder(std::string_view filepath, const std::optional<FileInfo>& st_obj) {
  std::optional<FileInfo> st = st_obj ? st_obj : query(fs_form(filepath));
  if (!st) return false;
  if ((st->attributes & (WIN_FILE_ATTR_RECALL_ON_DATA_ACCESS | WIN_FILE_ATTR_RECALL_ON_OPEN)) != 0) return true;
  // Both bits are needed: the mask is 0x1400, so attributes of 0x1000 alone leave 0x1000 and give
  // false.
  constexpr std::uint32_t offline_reparse = WIN_FILE_ATTR_OFFLINE | WIN_FILE_ATTR_REPARSE_POINT;
  return (st->attributes & offline_reparse) == offline_reparse;
}

}  // namespace kestrix
