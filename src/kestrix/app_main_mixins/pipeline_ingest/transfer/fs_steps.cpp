#include "kestrix/app_main_mixins/pipeline_ingest/transfer/fs_steps.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "kestrix/io_atomic/file_system_ops.hpp"

namespace kestrix::transfer {

bool name_taken(const std::string& w_path) {
  struct stat st {};
  return file_system_ops().lstat(w_path, &st) == 0;
}

std::string parent_folder(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return "";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

int make_folders(const std::string& w_folder) {
  if (w_folder.empty()) return 0;
  const FileSystemOps& ops = file_system_ops();
  struct stat st {};
  if (ops.stat(w_folder, &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  std::string parent = parent_folder(w_folder);
  if (!parent.empty() && parent != w_folder) {
    if (int err = make_folders(parent)) return err;
  }
  int err = ops.mkdir(w_folder, 0777);
  if (err == EEXIST) {
    // Made by someone else meanwhile, or a file of that name.
    if (ops.stat(w_folder, &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return ENOTDIR;
  }
  return err;
}

}  // namespace kestrix::transfer
