/*
 * Groups same-named manifest files from several folders and picks one copy of each to read.
 * gather_manifest_copies lists every folder, files the paths under their name, and lets
 * largest_copy choose by size on disk. Nothing is opened for its content here, so size alone
 * decides.
 */
#include "kestrix/ingest/run_journal/manifest_copies.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <map>

#include "kestrix/io_atomic/paths/file_system_ops.hpp"
#include "kestrix/io_atomic/paths/paths.hpp"

namespace kestrix::run_journal {

namespace {

constexpr std::string_view PREFIX = "manifest_";
constexpr std::string_view SUFFIX = ".jsonl";

// Size of the copy in bytes, -1 when it is gone (or cannot be examined).
long long size_key(const std::string& path) {
  struct stat st {};
  if (file_system_ops().stat(win_extended_path(path), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

}  // namespace

bool is_manifest_name(std::string_view name) {
  return name.size() >= PREFIX.size() + SUFFIX.size() && name.substr(0, PREFIX.size()) == PREFIX &&
         name.substr(name.size() - SUFFIX.size()) == SUFFIX;
}

std::size_t largest_copy(const std::vector<std::string>& paths) {
  std::size_t chosen = 0;
  // Starts below size_key's -1, so the first path is taken even when it can't be examined: sizes
  // -1, 0, 40, 40 give index 2.
  long long best = -2;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const long long size = size_key(paths[i]);
    if (size > best) {
      best = size;
      chosen = i;
    }
  }
  return chosen;
}

bool list_manifest_names(const std::string& folder, std::vector<std::string>& names, int& error) {
  error = 0;
  DIR* dir = ::opendir(win_extended_path(folder).c_str());
  if (dir == nullptr) {
    error = errno;
    return false;
  }
  // readdir returns null both at the end and on failure; only an errno zeroed before each call
  // tells them apart.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (is_manifest_name(name)) names.push_back(name);
    errno = 0;
  }
  // Saved before closedir, which may overwrite errno.
  const int err = errno;
  ::closedir(dir);
  if (err != 0) {
    error = err;
    // A partial listing counts as none; this also drops names the caller passed in.
    names.clear();
    return false;
  }
  return true;
}

std::vector<ManifestCopies> gather_manifest_copies(const std::vector<std::string>& folders,
                                                   const std::function<void(const std::string&, int)>& on_list_error) {
  // A name enters the map only with a path, so `chosen` always indexes an existing copy.
  std::map<std::string, std::vector<std::string>> groups;
  for (const std::string& folder : folders) {
    if (folder.empty()) continue;
    std::vector<std::string> names;
    int error = 0;
    if (!list_manifest_names(folder, names, error)) {
      if (on_list_error) on_list_error(folder, error);
      continue;
    }
    for (const std::string& name : names) groups[name].push_back((std::filesystem::path(folder) / name).string());
  }
  std::vector<ManifestCopies> out;
  out.reserve(groups.size());
  for (auto& [name, paths] : groups) {
    ManifestCopies copies;
    copies.name = name;
    // Must run before `paths` is moved from.
    copies.chosen = largest_copy(paths);
    copies.paths = std::move(paths);
    out.push_back(std::move(copies));
  }
  return out;
}

}  // namespace kestrix::run_journal
